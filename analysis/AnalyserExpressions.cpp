// The expressions of the analyser (Analyser.h): each node of the common form evaluated to an
// operand: its value, where it can be stored, and how it was named.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "analysis/Analyser.h"
#include "analysis/Decoders.h"

namespace webward::analysis::detail {

TOperand TAnalyser::Evaluate(TNodeRef ref) {
    if (ref == kNoNode || !Budget()) return {};
    const TNode& node = At(ref);
    switch (node.Kind) {
        case TNodeKind::Nothing:
        case TNodeKind::ListItem:
        case TNodeKind::Initializer:
            return {};
        case TNodeKind::Text:
            return Value(Constant(node.Text));
        case TNodeKind::Number: {
            TValue number = Constant(node.Text);
            number.Numeric = true;
            return Value(std::move(number));
        }
        case TNodeKind::Variable:
            return ReadVariable(node.Text, node.Line, false);
        case TNodeKind::Name:
            return NameOperand(node);
        case TNodeKind::Constant:
            return ConstantName(node);
        case TNodeKind::True:
            return Value(Constant("1"));
        case TNodeKind::False:
            return Value(Constant(""));
        case TNodeKind::ThisFile: {
            // The page's own file: its name as text too, which encoders fold.
            TOperand out;
            out.Name = std::string(block_->Written(node));
            out.Value = Constant(out.Name);
            out.Value.Object = "thisfile";
            return out;
        }
        case TNodeKind::PageFolder: {
            TOperand out;
            out.Name = std::string(block_->Written(node));
            out.Value = PageFolder();
            return out;
        }
        case TNodeKind::VariableVariable:
            return VariableVariable(node);
        case TNodeKind::Concat:
        case TNodeKind::Union:
        case TNodeKind::Bitwise:
        case TNodeKind::Compare: {
            const TValue left = ValueOf(Child(node, 0));
            const TValue right = ValueOf(Child(node, 1));
            if (node.Kind == TNodeKind::Concat) return Value(Concat(left, right));
            if (node.Kind == TNodeKind::Union) return Value(Union(left, right));
            if (node.Kind == TNodeKind::Bitwise) return Value(Bitwise(node.Byte, left, right));
            return {};
        }
        case TNodeKind::Invert:
            return Value(Inverted(ValueOf(Child(node, 0))));
        case TNodeKind::Discard:
            Evaluate(Child(node, 0));
            return {};
        case TNodeKind::Bracketed:
            return Value(ValueOf(Child(node, 0)));
        case TNodeKind::CharCast: {
            const TValue operand = ValueOf(Child(node, 0));
            return Value(Fold(TAction::FoldChr, {operand}, nullptr, node.Line));
        }
        case TNodeKind::Ternary:
            return Ternary(node);
        case TNodeKind::Assign:
            return Assignment(node);
        case TNodeKind::List:
            return ListLiteral(node);
        case TNodeKind::Call:
            return CallNode(node);
        case TNodeKind::Index:
            return IndexNode(node);
        case TNodeKind::Member: {
            const TOperand base = Evaluate(Child(node, 0));
            line_ = node.Line;
            return Member(base, node.Text, node.Option);
        }
        case TNodeKind::MemberByValue:
            return MemberByValue(node);
        case TNodeKind::New:
            return New(node);
        case TNodeKind::NewList:
            return node.Count ? Evaluate(Child(node, 0)) : TOperand{};
        case TNodeKind::Closure:
            return Closure(node);
        case TNodeKind::Include: {
            const TValue target = ValueOf(Child(node, 0));
            Include(node.Text, target, node.Line);
            return {};
        }
        case TNodeKind::Checks:
            for (const std::string& name : block_->Lists[node.Aux]) Checked(name);
            return node.Count ? Evaluate(Child(node, 0)) : TOperand{};
    }
    return {};
}

TOperand TAnalyser::Assignment(const TNode& node) {
    TOperand left = Evaluate(Child(node, 0));
    const TOperand right = Evaluate(Child(node, 1));
    TValue value = right.Value;
    if (node.Assignment == TAssignment::Concat) value = Concat(left.Value, right.Value);
    if (node.Assignment == TAssignment::Other) value = TValue{};
    Assign(left, value, node.Line);
    if (node.Assignment == TAssignment::Plain && !right.Place.empty() && !left.Place.empty()) CopyElements(right.Place, left.Place);
    if (node.Assignment == TAssignment::Plain && node.Option && right.Elements && !left.Place.empty()) {
        for (const auto& [key, element] : *right.Elements) Store(left.Place + '\x1F' + key, element);
        if (arrays_.size() < 4096) arrays_.insert(left.Place);
    }
    left.Value = value;
    left.Called = false;
    return left;
}

TOperand TAnalyser::Ternary(const TNode& node) {
    const TValue condition = ValueOf(Child(node, 0));
    const TNodeRef firstRef = Child(node, 1);
    const TValue first = firstRef == kNoNode ? condition : ValueOf(firstRef);
    const TValue second = ValueOf(Child(node, 2));
    TOperand out;
    out.Value = Union(first, second);
    // One known text against a value nothing is known of: the text may be what is used
    // (an obfuscator's payload behind a check of the file's own digest).
    if (!first.Tainted() && !second.Tainted() && !first.Params && !second.Params) {
        if ((first.Text != std::nullopt) != (second.Text != std::nullopt)) {
            out.Value = first.Text ? first : second;
        } else if (first.Text && *first.Text != *second.Text) {
            out.Value.Either = std::make_shared<const std::pair<std::string, std::string>>(*first.Text, *second.Text);
            out.Value.Decoded = first.Decoded || second.Decoded;
            out.Value.Trail = first.Trail ? first.Trail : second.Trail;
        }
    }
    return out;
}

TValue TAnalyser::Concat(const TValue& a, const TValue& b) {
    if (a.Empty && b.Text) return Concat(Constant(""), b);
    if (b.Empty && a.Text) return Concat(a, Constant(""));
    TValue out;
    if (a.Text && b.Text && a.Text->size() + b.Text->size() <= kMaxDecodedText) {
        out.Text = *a.Text + *b.Text;
        out.Folded = true;
        out.Decoded = a.Decoded || b.Decoded;
        out.Trail = a.Trail ? a.Trail : b.Trail;
        return out;
    }
    // Input mixed with other text is partial, unless the text only starts a shell with it.
    const auto degree = [](const TValue& input, const TValue& other, bool otherFirst) {
        if (!input.Tainted()) return TTaint::None;
        if (other.Tainted()) return input.Taint;
        if (other.Text && (other.Text->empty() || IsCodeFraming(*other.Text) ||
                           (otherFirst ? IsShellPrefix(*other.Text) : IsShellSuffix(*other.Text)))) {
            return input.Taint;
        }
        return std::min(input.Taint, TTaint::Partial);
    };
    out.Taint = std::max(degree(a, b, false), degree(b, a, true));
    out.Input = (a.Input || b.Input) && out.Tainted();
    out.Leads = a.Leads || (b.Leads && a.Text && (a.Text->empty() || IsShellPrefix(*a.Text) || IsCodeFraming(*a.Text)));
    // A parameter as a whole is what the caller passes: input as the request gave it, for all the
    // function knows.
    const bool whole = b.Taint == TTaint::Direct && a.Text && (b.Leads || (b.Params && !b.Input));
    out.Unquoted = a.Unquoted || ((whole || b.Unquoted) && a.Text && EndsOutsideLiterals(*a.Text));
    out.Separated = a.Separated || ((whole || b.Separated) && a.Text && EndsACommand(*a.Text));
    // A path stays in the page's folder while the text after the folder writes one separator
    // at most ("/", PHP's DIRECTORY_SEPARATOR): a second one names a folder below it.
    const auto separators = [](std::string_view text) {
        if (text == "DIRECTORY_SEPARATOR") return std::size_t{1};
        return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return c == '/' || c == '\\'; }));
    };
    const bool hereText = !a.Here && a.Text && IsHereText(*a.Text);
    if ((a.Here || hereText) && (b.Tainted() || b.Text)) {
        const bool separated = a.HereSeparated || (hereText && a.Text->size() == 2);
        const std::size_t more = b.Tainted() ? 0 : separators(*b.Text);
        out.Here = more <= (separated ? 0u : 1u);
        out.HereSeparated = separated || more == 1;
    } else if (b.Here && a.Text && a.Text->empty()) {
        out.Here = true;
        out.HereSeparated = b.HereSeparated;
    }
    // Text not known before the input may be empty.
    out.Completes = a.Completes || (!out.Leads && b.Leads && (!a.Text || BeginsDangerousCallee(LowerText(*a.Text))));
    out.Params = a.Params | b.Params;
    out.Decoded = a.Decoded || b.Decoded;
    out.Metadata = a.Metadata || b.Metadata;
    out.Trail = a.Tainted() ? a.Trail : b.Tainted() ? b.Trail : a.Trail ? a.Trail : b.Trail;
    return out;
}

// PHP's bitwise operators on two strings work byte by byte ("|" to the longer length, "&" and
// "^" to the shorter): a way to spell a name without writing it.
TValue TAnalyser::Bitwise(char op, const TValue& a, const TValue& b) {
    if (!a.Text || !b.Text || a.Numeric || b.Numeric) {
        // Input combined byte by byte with a key the page writes is deciphered: input as the
        // request gave it. With anything else, it is still input, a step removed.
        const auto key = [](const TValue& other) { return other.Text && !other.Numeric && !other.Tainted(); };
        TValue out;
        if (a.Tainted()) out = Carried(a, key(b) ? a.Taint : TTaint::Derived);
        if (b.Tainted()) out = Union(out, Carried(b, key(a) ? b.Taint : TTaint::Derived));
        out.Decoded = a.Decoded || b.Decoded;
        return out;
    }
    const std::string& x = *a.Text;
    const std::string& y = *b.Text;
    std::string out(op == '|' ? std::max(x.size(), y.size()) : std::min(x.size(), y.size()), '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        const unsigned char p = i < x.size() ? static_cast<unsigned char>(x[i]) : 0;
        const unsigned char q = i < y.size() ? static_cast<unsigned char>(y[i]) : 0;
        out[i] = static_cast<char>(op == '|' ? (p | q) : op == '&' ? (p & q) : (p ^ q));
    }
    TValue value = Constant(std::move(out));
    value.Folded = true;
    value.Decoded = true;
    return value;
}

TValue TAnalyser::Inverted(const TValue& operand) {
    if (!operand.Text || operand.Numeric) return {};
    std::string flipped = *operand.Text;
    for (char& c : flipped) c = static_cast<char>(~static_cast<unsigned char>(c));
    TValue value = Constant(std::move(flipped));
    value.Folded = true;
    value.Decoded = true;
    return value;
}

// A closure is read as a function of the file's own, under a name no code can write, so that
// calling the value it makes (from a variable, an array, a callback) follows what the body
// does; the body runs where the closure stands, with the variables it captures.
TOperand TAnalyser::Closure(const TNode& node) {
    TOperand closure;
    closure.Value.Object = "closure";
    const TBody& body = block_->Bodies[node.Aux];
    if (scopes_.size() > 8 || closures_ >= 256) {
        if (node.Flag) {
            Evaluate(Child(node, 0));
        } else if (node.Option) {
            ++braceDepth_;
            RunStatements(body.Statements);
            CloseBrace(0);
        }
        return closure;
    }
    const std::string name = "{closure " + std::to_string(closures_++) + "}";
    const std::size_t scopes = scopes_.size();
    const int depth = braceDepth_;
    if (node.Flag) {
        BeginFunction(name, body.Params, -1);
        const TValue value = ValueOf(Child(node, 0));
        if (scopes_.size() > scopes) Return(value);
    } else if (node.Option) {
        BeginFunction(name, body.Params, -1);
        RunStatements(body.Statements);
        braceDepth_ = depth;
    }
    while (scopes_.size() > scopes) EndFunction(0);
    if (OwnFunction(name).empty()) return closure;
    closure.Value.Object = "function:" + OwnFunction(name);
    return closure;
}

TOperand TAnalyser::Value(TValue value) {
    TOperand operand;
    operand.Value = std::move(value);
    return operand;
}

// "[a, b]", "array(a, k => b)", "{a, b}": what the elements may hold.
TOperand TAnalyser::ListLiteral(const TNode& node) {
    TValue all;
    auto list = std::make_shared<std::vector<std::string>>();
    bool known = true, mixed = false, shell = true, firstLeads = false, constantSecond = false;
    int count = 0;
    long long index = 0;
    auto elements = std::make_shared<std::vector<std::pair<std::string, TValue>>>();
    for (std::uint32_t i = 0; i < node.Count; ++i) {
        const TNode& item = At(Child(node, i));
        std::uint32_t part = 0;
        TValue element = ValueOf(Child(item, part++));
        std::optional<std::string> key = std::to_string(index);
        if (item.Option) {
            // A key from the request is data of the array too (array_intersect_ukey calls with keys).
            const TValue written = std::move(element);
            element = ValueOf(Child(item, part++));
            if (written.Tainted()) element = Union(element, written);
            key = written.Text;
            if (const std::optional<long long> number = NumberOf(written)) index = *number + 1;
        } else {
            ++index;
        }
        if (key && elements->size() < kMaxList) elements->emplace_back(*key, element);
        if (item.Flag) element = ValueOf(Child(item, part));  // C# initializer "Name = value"
        if (element.Text && list->size() < kMaxList) list->push_back(*element.Text);
        else known = false;
        if (!element.Tainted()) {
            mixed = true;
            if (!element.Text || !IsShellPrefix(*element.Text)) shell = false;
        }
        if (count == 0) firstLeads = element.Leads;
        if (count == 1) constantSecond = element.Text && !element.Tainted();
        all = count++ == 0 ? element : Union(all, element);
        if (!Budget()) break;
    }
    TOperand out;
    out.Value = all;
    out.Value.Text.reset();
    out.Value.Folded = false;
    // A list whose first element is the input names the program it runs.
    out.Value.Leads = firstLeads;
    // An object or class and a method name written in the code: as a callable, a fixed method.
    out.Value.Method = count == 2 && constantSecond;
    // Input among other elements is part of the list, unless the others only start a shell.
    if (mixed && !shell && out.Value.Tainted()) out.Value.Taint = std::min(out.Value.Taint, TTaint::Partial);
    if (known) out.Value.List = std::move(list);
    if (!elements->empty()) out.Elements = std::move(elements);
    return out;
}

// A named constant: what const or define() gave it, or (an undefined one) its own name.
TOperand TAnalyser::ConstantName(const TNode& node) {
    TOperand out;
    out.Name = node.Text;
    const std::string key = "const:" + node.Text;
    if (const TValue* constant = FindVar(key)) {
        out.Value = *constant;
    } else if (const TValue* global = Lookup(Global(), key)) {
        out.Value = *global;
    } else if (node.Flag) {
        out.Value = Constant(node.Text);
    }
    return out;
}

// A bare name: a variable, else the library object it names (or nothing known).
TOperand TAnalyser::NameOperand(const TNode& node) {
    TOperand out;
    out.Name = std::string(block_->Written(node));
    out.Place = node.Text;
    if (const TValue* value = FindVar(node.Text)) {
        out.Value = *value;
    } else {
        out.Value.Object = std::string(node.Object);
        // Not a library object nor a function of the file (which Basic calls without brackets).
        out.Value.Empty = block_->Semantics.UnsetIsEmpty && node.Object.empty() && OwnFunction(node.Text).empty();
    }
    return out;
}

std::vector<TValue> TAnalyser::Arguments(const TNode& node, std::uint32_t first, std::uint32_t count,
                                         std::vector<std::string>* places) {
    std::vector<TValue> args;
    args.reserve(count);
    for (std::uint32_t i = first; i < first + count; ++i) {
        TOperand arg = Evaluate(Child(node, i));
        if (places) places->push_back(arg.Place);
        args.push_back(std::move(arg.Value));
    }
    return args;
}

TOperand TAnalyser::CallNode(const TNode& node) {
    const TOperand callee = Evaluate(Child(node, 0));
    std::vector<std::string> places;
    const std::vector<TValue> args = Arguments(node, 1, node.Count - 1, &places);
    argumentPlaces_ = std::move(places);
    line_ = node.Line;
    const bool saved = executeValue_;
    executeValue_ = node.Option;
    TOperand out = Call(callee, args);
    executeValue_ = saved;
    return out;
}

TOperand TAnalyser::IndexNode(const TNode& node) {
    const TOperand base = Evaluate(Child(node, 0));
    TValue index = ValueOf(Child(node, 1));
    if (node.Option && !base.Place.empty()) index = Constant(std::to_string(NextIndex(base.Place)));
    line_ = node.Line;
    return Index(base, index, false);
}

// $obj->$name: a member chosen by a value.
TOperand TAnalyser::MemberByValue(const TNode& node) {
    const TOperand base = Evaluate(Child(node, 0));
    line_ = node.Line;
    const TValue* found = FindVar(node.Text);
    const std::optional<TValue> chosen = found ? std::optional<TValue>(*found) : std::nullopt;
    TOperand out = Member(base, chosen && chosen->Text ? *chosen->Text : node.Text, node.Option);
    if (chosen && chosen->Tainted()) out.Value = Carried(*chosen, TTaint::Derived);
    return out;
}

// "new X(args)", C# "new X { A = b }"; "new $class(...)" makes nothing the analyser can name.
TOperand TAnalyser::New(const TNode& node) {
    const std::vector<TValue> args = Arguments(node, 0, node.Aux);
    if (node.Flag) return {};
    TOperand out = Construct(node.Text, args, node.Line);
    if (node.Count == node.Aux) return out;
    const std::shared_ptr<TValue> receiver = std::make_shared<TValue>(out.Value);
    for (std::uint32_t i = node.Aux; i < node.Count; ++i) {
        const TNode& initializer = At(Child(node, i));
        const TValue value = ValueOf(Child(initializer, 0));
        if (!initializer.Text.empty()) {
            TOperand field;
            field.Member = initializer.Text;
            field.Receiver = receiver;
            Assign(field, value, initializer.Line);
        }
        if (!Budget()) break;
    }
    return out;
}

}  // namespace webward::analysis::detail
