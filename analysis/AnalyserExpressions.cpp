// The expressions of the analyser (Analyser.h): binary operators by binding strength, unary
// forms, casts and brackets, literals and lists, postfixes (calls, indexes, members) and "new".
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "analysis/Analyser.h"
#include "analysis/Decoders.h"

namespace webward::analysis::detail {

// Binding strength, weakest first: assignment 1, ternary 2, "??" 3, "||" 4, "&&" 5, "|" 6,
// "^" 7, "&" 8, comparison 9, PHP's "." and Basic's "&" 10, shifts 11, "+" "-" 12 (the
// concatenating "+" of the other languages too), "*" "/" "%" 13, "**" 14.
TAnalyser::TOperator TAnalyser::BinaryOf(const TToken& t, bool assignAllowed) const {
    const bool php = dialect_ == TDialect::Php;
    const bool basic = IsBasic(dialect_);
    if (t.Kind == TTokenKind::Name) {
        const std::string lowered = LowerText(t.Text);
        const std::string_view w = lowered;
        // PHP's "and", "or" and "xor" bind more loosely than assignment: they end the expression.
        if (basic && (w == "or" || w == "orelse" || w == "xor")) return {4, TOperator::Compare};
        if (basic && (w == "and" || w == "andalso")) return {5, TOperator::Compare};
        if (basic && (w == "is" || w == "isnot" || w == "like")) return {9, TOperator::Compare};
        if (basic && w == "mod") return {13, TOperator::Compare};
        if (!basic && w == "instanceof") return {9, TOperator::Compare};
        return {};
    }
    if (t.Kind != TTokenKind::Punct) return {};
    const std::string_view p = t.Text;
    if (p == "=") {
        if (basic && !assignAllowed) return {9, TOperator::Compare};
        return {1, TOperator::Assign};
    }
    if ((php && p == ".=") || (!php && p == "+=") || (basic && p == "&=")) return {1, TOperator::CompoundConcat};
    if (p == "-=" || p == "*=" || p == "/=" || p == "%=" || p == "|=" || p == "^=" || p == "<<=" || p == ">>=" ||
        p == "**=" || (!basic && p == "&=") || (php && p == "+=")) {
        return {1, TOperator::Compound};
    }
    if (p == "?\?=") return {1, TOperator::Assign};
    if (p == "?") return {2, TOperator::Ternary};
    if (p == "??") return {3, TOperator::Union};
    if (p == "||") return {4, dialect_ == TDialect::JScript ? TOperator::Union : TOperator::Compare};
    if (p == "&&") return {5, dialect_ == TDialect::JScript ? TOperator::Union : TOperator::Compare};
    if (p == "|" || p == "^" || (p == "&" && !basic)) {
        const int precedence = p == "|" ? 6 : p == "^" ? 7 : 8;
        return {precedence, php ? TOperator::Bitwise : TOperator::Compare, p[0]};
    }
    if (p == "==" || p == "!=" || p == "===" || p == "!==" || p == "<>" || p == "<" || p == ">" || p == "<=" ||
        p == ">=" || p == "<=>") {
        return {9, TOperator::Compare};
    }
    if ((php && p == ".") || (basic && p == "&")) return {10, TOperator::Concat};
    if (p == "<<" || p == ">>" || p == ">>>") return {11, TOperator::Compare};
    if (p == "+" && !php) return {12, TOperator::Concat};
    if (p == "+" || p == "-") return {12, TOperator::Compare};
    if (p == "*" || p == "/" || p == "%" || p == "\\") return {13, TOperator::Compare};
    if (p == "**") return {14, TOperator::Compare};
    return {};
}

TOperand TAnalyser::Expression(bool assignAllowed) { return Binary(1, assignAllowed); }

TOperand TAnalyser::Binary(int minPrecedence, bool assignAllowed) {
    if (depth_ >= kMaxDepth || !Budget()) {
        SkipStatement();
        return {};
    }
    ++depth_;
    TOperand left = Unary();
    while (const TToken* t = Peek()) {
        if (!Budget()) break;
        const TOperator op = BinaryOf(*t, assignAllowed);
        if (op.Precedence == 0 || op.Precedence < minPrecedence) break;
        const std::uint32_t line = t->Line;
        ++pos_;
        if (op.Kind == TOperator::Assign || op.Kind == TOperator::CompoundConcat || op.Kind == TOperator::Compound) {
            const TOperand right = Binary(op.Precedence, dialect_ != TDialect::VBScript && dialect_ != TDialect::VBNet);
            TValue value = right.Value;
            if (op.Kind == TOperator::CompoundConcat) value = Concat(left.Value, right.Value);
            if (op.Kind == TOperator::Compound) value = TValue{};
            Assign(left, value, line);
            if (op.Kind == TOperator::Assign && !right.Place.empty() && !left.Place.empty()) CopyElements(right.Place, left.Place);
            if (op.Kind == TOperator::Assign && right.Elements && !left.Place.empty() && dialect_ == TDialect::Php) {
                for (const auto& [key, element] : *right.Elements) Store(left.Place + '\x1F' + key, element);
                if (arrays_.size() < 4096) arrays_.insert(left.Place);
            }
            left.Value = value;
            left.Called = false;
            continue;
        }
        if (op.Kind == TOperator::Ternary) {
            TValue first = left.Value;
            if (!PeekPunct(":")) first = Binary(2, assignAllowed).Value;
            Accept(":");
            const TValue second = Binary(2, assignAllowed).Value;
            left = TOperand{};
            left.Value = Union(first, second);
            // One known text against a value nothing is known of: the text may be what is used
            // (an obfuscator's payload behind a check of the file's own digest).
            if (!first.Tainted() && !second.Tainted() && !first.Params && !second.Params) {
                if ((first.Text != std::nullopt) != (second.Text != std::nullopt)) {
                    left.Value = first.Text ? first : second;
                } else if (first.Text && *first.Text != *second.Text) {
                    left.Value.Either = std::make_shared<const std::pair<std::string, std::string>>(*first.Text, *second.Text);
                    left.Value.Decoded = first.Decoded || second.Decoded;
                    left.Value.Trail = first.Trail ? first.Trail : second.Trail;
                }
            }
            continue;
        }
        const TOperand right = Binary(op.Precedence + 1, false);
        TValue value;
        if (op.Kind == TOperator::Concat) value = Concat(left.Value, right.Value);
        if (op.Kind == TOperator::Union) value = Union(left.Value, right.Value);
        if (op.Kind == TOperator::Bitwise) value = Bitwise(op.Byte, left.Value, right.Value);
        left = TOperand{};
        left.Value = std::move(value);
    }
    --depth_;
    return left;
}

TValue TAnalyser::Concat(const TValue& a, const TValue& b) {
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
    out.Trail = a.Tainted() ? a.Trail : b.Tainted() ? b.Trail : a.Trail ? a.Trail : b.Trail;
    return out;
}

// PHP's bitwise operators on two strings work byte by byte ("|" to the longer length, "&" and
// "^" to the shorter): a way to spell a name without writing it.
TValue TAnalyser::Bitwise(char op, const TValue& a, const TValue& b) {
    if (!a.Text || !b.Text || a.Numeric || b.Numeric) {
        // Input combined byte by byte (a XOR "decryption") is still input, a step removed.
        TValue out;
        if (a.Tainted()) out = Carried(a, TTaint::Derived);
        if (b.Tainted()) out = Union(out, Carried(b, TTaint::Derived));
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

TOperand TAnalyser::Unary() {
    const TToken* t = Peek();
    if (!t || t->Kind == TTokenKind::End) return {};
    if (t->Kind == TTokenKind::Punct) {
        const std::string_view p = t->Text;
        if (p == "@" || p == "&" || p == "+" || p == "...") {
            ++pos_;
            return Unary();
        }
        if (p == "~" && dialect_ == TDialect::Php) {
            ++pos_;
            const TValue operand = Unary().Value;
            if (!operand.Text || operand.Numeric) return {};
            std::string flipped = *operand.Text;
            for (char& c : flipped) c = static_cast<char>(~static_cast<unsigned char>(c));
            TValue value = Constant(std::move(flipped));
            value.Folded = true;
            value.Decoded = true;
            return Value(std::move(value));
        }
        if (p == "!" || p == "-" || p == "~" || p == "++" || p == "--") {
            ++pos_;
            Unary();
            return {};
        }
        if (p == "(") return Parenthesised();
        if (p == "[") {
            ++pos_;
            return Postfix(ListLiteral("]"));
        }
        if (p == "{" && dialect_ != TDialect::Php) {  // an object or array initializer
            ++pos_;
            return ListLiteral("}");
        }
        if (p == "$" && dialect_ == TDialect::Php) return Postfix(VariableVariable());
        return {};
    }
    if (t->Kind == TTokenKind::Name) {
        const std::string lowered = LowerText(t->Text);
        const std::string_view word = lowered;
        if (word == "new") {
            ++pos_;
            return Postfix(New());
        }
        if (IsBasic(dialect_) && word == "not") {
            ++pos_;
            Unary();
            return {};
        }
        if (dialect_ == TDialect::Php) {
            if (word == "include" || word == "require" || word == "include_once" || word == "require_once") {
                const std::uint32_t line = t->Line;
                ++pos_;
                const TValue target = Binary(2, true).Value;
                Include(std::string(word), target, line);
                return {};
            }
            if (word == "print" || word == "clone" || word == "yield" || word == "throw" || word == "await") {
                ++pos_;
                return Unary();
            }
            if ((word == "array" || word == "list") && PeekPunct("(", 1)) {
                pos_ += 2;
                TOperand list = ListLiteral(")");
                return Postfix(std::move(list));
            }
            if ((word == "isset" || word == "empty") && PeekPunct("(", 1)) {
                pos_ += 2;
                // isset($allowed[$name]): $name is checked against a list.
                int depth = 1;
                while (const TToken* t = Peek()) {
                    if (t->IsPunct("(") || t->IsPunct("[")) ++depth;
                    if ((t->IsPunct(")") || t->IsPunct("]")) && --depth == 0) break;
                    if (t->Kind == TTokenKind::Variable && depth > 1) Checked(t->Text);
                    ++pos_;
                }
                Accept(")");
                return {};
            }
            // in_array($name, $list) and its kin check their first argument against a list.
            if ((word == "in_array" || word == "array_key_exists" || word == "key_exists" || word == "array_search") &&
                PeekPunct("(", 1) && Peek(2) && Peek(2)->Kind == TTokenKind::Variable && (PeekPunct(",", 3))) {
                Checked(Peek(2)->Text);
            }
            if (word == "function" || word == "fn" || (word == "static" && (PeekName("function", 1) || PeekName("fn", 1)))) {
                return Closure();
            }
        }
        if (dialect_ == TDialect::JScript && word == "function") return Closure();
    }
    return Postfix(Primary());
}

// A closure: its parameters skipped; its body is read by the statements that follow, in the
// scope it stands in, as it runs with the variables it captures.
TOperand TAnalyser::Closure() {
    // "function (params) use (vars) { body }", "fn (params) => expr": read as a function of the
    // file's own, under a name no code can write, so that calling the value it makes (from a
    // variable, an array, a callback) follows what the body does.
    if (PeekName("static")) ++pos_;
    ++pos_;  // "function" or "fn"
    std::vector<std::string> params;
    if (Accept("(")) params = Parameters();
    while (!AtEnd() && !PeekPunct("{") && !PeekPunct("=>")) {
        if (PeekPunct("(")) {
            ++pos_;
            SkipBalanced(")");
            continue;
        }
        ++pos_;
    }
    TOperand closure;
    closure.Value.Object = "closure";
    if (scopes_.size() > 8 || closures_ >= 256) {
        if (Accept("=>")) Expression(true);
        return closure;
    }
    const std::string name = "{closure " + std::to_string(closures_++) + "}";
    const std::size_t scopes = scopes_.size();
    const int depth = braceDepth_;
    if (Accept("=>")) {
        BeginFunction(name, params, -1);
        const TValue value = Expression(true).Value;
        if (scopes_.size() > scopes) Return(value);
    } else if (Accept("{")) {
        // The body's tokens, up to the brace that closes it, read in the closure's own scope.
        const std::size_t start = pos_;
        int open = 1;
        while (!AtEnd() && open > 0) {
            if (PeekPunct("{")) ++open;
            if (PeekPunct("}")) --open;
            ++pos_;
        }
        const std::vector<TToken> body(tokens_->begin() + static_cast<std::ptrdiff_t>(start),
                                       tokens_->begin() + static_cast<std::ptrdiff_t>(open == 0 ? pos_ - 1 : pos_));
        BeginFunction(name, params, -1);
        RunTokens(body);
        braceDepth_ = depth;
    }
    while (scopes_.size() > scopes) EndFunction();
    if (OwnFunction(name).empty()) return closure;
    closure.Value.Object = "function:" + OwnFunction(name);
    return closure;
}

TOperand TAnalyser::Parenthesised() {
    // A cast: "(int) $x", "(char) 101", "(String) x".
    const TToken* name = Peek(1);
    if (name && name->Kind == TTokenKind::Name) {
        std::size_t close = 2;
        while (PeekPunct("[", close) && PeekPunct("]", close + 1)) close += 2;
        while (PeekPunct(".", close) && Peek(close + 1) && Peek(close + 1)->Kind == TTokenKind::Name) close += 2;
        const TToken* after = Peek(close + 1);
        const bool operandFollows = after && (after->Kind == TTokenKind::Variable || after->Kind == TTokenKind::String ||
                                              after->Kind == TTokenKind::Number || after->IsPunct("(") ||
                                              (after->Kind == TTokenKind::Name && !BinaryOf(*after, false).Precedence));
        if (PeekPunct(")", close) && operandFollows && !IsBasic(dialect_)) {
            const std::string type = LowerText(name->Text);
            pos_ += close + 1;
            const TOperand operand = Unary();
            if (type == "int" || type == "integer" || type == "float" || type == "double" || type == "bool" ||
                type == "boolean" || type == "long" || type == "short" || type == "unset") {
                return {};
            }
            if (type == "char" && close == 2) return Value(Fold(TAction::FoldChr, {operand.Value}, nullptr, Line()));
            return Value(operand.Value);
        }
    }
    ++pos_;
    TOperand inner = Binary(1, true);
    if (!Accept(")")) SkipBalanced(")");
    TOperand out;
    out.Value = inner.Value;
    return Postfix(std::move(out));
}

TOperand TAnalyser::Value(TValue value) {
    TOperand operand;
    operand.Value = std::move(value);
    return operand;
}

// "[a, b]", "array(a, k => b)", "{a, b}": what the elements may hold.
TOperand TAnalyser::ListLiteral(std::string_view close) {
    TValue all;
    auto list = std::make_shared<std::vector<std::string>>();
    bool known = true, mixed = false, shell = true, firstLeads = false, constantSecond = false;
    int count = 0;
    long long index = 0;
    auto elements = std::make_shared<std::vector<std::pair<std::string, TValue>>>();
    while (const TToken* t = Peek()) {
        if (t->IsPunct(close)) {
            ++pos_;
            break;
        }
        if (t->Kind == TTokenKind::End && close != "}") break;
        if (t->Kind == TTokenKind::End || t->IsPunct(",")) {
            ++pos_;
            continue;
        }
        const std::size_t before = pos_;
        TValue element = Binary(2, false).Value;
        std::optional<std::string> key = std::to_string(index);
        if (Accept("=>") || (close == "}" && Accept(":"))) {
            // A key from the request is data of the array too (array_intersect_ukey calls with keys).
            const TValue written = std::move(element);
            element = Binary(2, false).Value;
            if (written.Tainted()) element = Union(element, written);
            key = written.Text;
            if (const std::optional<long long> number = NumberOf(written)) index = *number + 1;
        } else {
            ++index;
        }
        if (key && elements->size() < kMaxList) elements->emplace_back(*key, element);
        if (Accept("=")) element = Binary(2, false).Value;  // C# initializer "Name = value"
        if (pos_ == before) ++pos_;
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

TOperand TAnalyser::Primary() {
    const TToken* t = Peek();
    if (!t) return {};
    const std::uint32_t line = t->Line;
    switch (t->Kind) {
        case TTokenKind::String: {
            ++pos_;
            return Value(Constant(t->Text));
        }
        case TTokenKind::Number: {
            ++pos_;
            TValue number = Constant(t->Text);
            number.Numeric = true;
            return Value(std::move(number));
        }
        case TTokenKind::Variable: {
            ++pos_;
            return ReadVariable(t->Text, line, false);
        }
        case TTokenKind::Name: {
            ++pos_;
            TOperand out;
            out.Name = t->Text;
            if (dialect_ == TDialect::Php) {
                const std::string lowered = LowerText(t->Text);
                const std::string_view lower = lowered;
                if (lower == "true" || lower == "false" || lower == "null") return Value(Constant(lower == "true" ? "1" : ""));
                // The page's own file (its name as text too, which encoders fold) and folder.
                if (t->Text == "__FILE__") {
                    out.Value = Constant(t->Text);
                    out.Value.Object = "thisfile";
                    return out;
                }
                if (t->Text == "__DIR__") {
                    out.Value = PageFolder();
                    return out;
                }
                if (const TValue* constant = FindVar("const:" + t->Text)) {
                    out.Value = *constant;
                } else if (const TValue* global = Lookup(Global(), "const:" + t->Text)) {
                    out.Value = *global;
                } else if (!PeekPunct("(") && !PeekPunct("::") && !PeekPunct("\\")) {
                    // An undefined constant is its own name as a string (PHP before 8).
                    out.Value = Constant(t->Text);
                }
                return out;
            }
            const std::string key = Key(t->Text);
            out.Place = key;
            if (const TValue* value = FindVar(key)) {
                out.Value = *value;
            } else {
                out.Value.Object = std::string(KnownObject(dialect_, LowerText(t->Text)));
            }
            return out;
        }
        default:
            return {};
    }
}

TOperand TAnalyser::Postfix(TOperand operand) {
    while (const TToken* t = Peek()) {
        if (!Budget()) break;
        if (t->Kind != TTokenKind::Punct) break;
        const std::string_view p = t->Text;
        if (p == "(") {
            ++pos_;
            std::vector<std::string> places;
            std::vector<TValue> args = Arguments(")", &places);
            argumentPlaces_ = std::move(places);
            operand = Call(operand, args);
        } else if (p == "{" && dialect_ == TDialect::Php && operand.Name.starts_with('$')) {
            // "$s{0}": PHP's old spelling of a string offset.
            ++pos_;
            const TValue index = Expression(true).Value;
            if (!Accept("}")) SkipBalanced("}");
            operand = Index(operand, index, false);
        } else if (p == "[" && !IsBasic(dialect_)) {
            ++pos_;
            TValue index;
            const bool append = PeekPunct("]");
            if (!append) index = Expression(true).Value;
            if (!Accept("]")) SkipBalanced("]");
            if (append && dialect_ == TDialect::Php && !operand.Place.empty()) {
                index = Constant(std::to_string(NextIndex(operand.Place)));
            }
            operand = Index(operand, index, false);
        } else if (((p == "->" || p == "?->" || p == "::") && dialect_ == TDialect::Php) ||
                   ((p == "." || p == "?." || p == "::") && dialect_ != TDialect::Php)) {
            const TToken* member = Peek(1);
            if (!member) break;
            if (member->Kind == TTokenKind::Name) {
                pos_ += 2;
                operand = Member(operand, member->Text);
            } else if (member->Kind == TTokenKind::Variable && dialect_ == TDialect::Php) {
                // $obj->$name: a member chosen by a value.
                pos_ += 2;
                const TValue* chosen = FindVar(member->Text);
                operand = Member(operand, chosen && chosen->Text ? *chosen->Text : member->Text);
                if (chosen && chosen->Tainted()) operand.Value = Carried(*chosen, TTaint::Derived);
            } else {
                break;
            }
        } else if (p == "++" || p == "--") {
            ++pos_;
        } else {
            break;
        }
    }
    return operand;
}

std::vector<TValue> TAnalyser::Arguments(std::string_view close, std::vector<std::string>* places) {
    std::vector<TValue> args;
    while (const TToken* t = Peek()) {
        if (t->IsPunct(close)) {
            ++pos_;
            break;
        }
        if (t->Kind == TTokenKind::End) {
            // Basic and broken code: an unclosed call ends with its statement.
            if (IsBasic(dialect_) || dialect_ == TDialect::Php) break;
            ++pos_;
            continue;
        }
        if (t->IsPunct(",")) {
            ++pos_;
            if (args.empty()) args.emplace_back();
            continue;
        }
        const std::size_t before = pos_;
        // A named argument "name: value" or "name := value".
        if (t->Kind == TTokenKind::Name && (PeekPunct(":", 1) || PeekPunct(":=", 1)) && !PeekPunct("::", 1)) pos_ += 2;
        TOperand arg = Expression(true);
        if (places) {
            places->resize(args.size());
            places->push_back(arg.Place);
        }
        args.push_back(std::move(arg.Value));
        if (pos_ == before) ++pos_;
        if (args.size() > 64 || !Budget()) {
            SkipBalanced(close);
            break;
        }
    }
    return args;
}

// "new X(args)", "new X[] {...}", C# "new X { A = b }".
TOperand TAnalyser::New() {
    std::string name;
    if (const TToken* t = Peek(); t && t->Kind == TTokenKind::Variable) {
        ++pos_;  // "new $class": a class the analyser cannot name
        if (Accept("(")) Arguments(")");
        return {};
    }
    while (const TToken* t = Peek()) {
        if (t->Kind == TTokenKind::Name) {
            name = t->Text;
            ++pos_;
        } else if (t->IsPunct(".") || t->IsPunct("\\") || t->IsPunct("::")) {
            ++pos_;
        } else {
            break;
        }
    }
    if (PeekPunct("<")) {  // generic arguments
        int depth = 0;
        while (const TToken* t = Peek()) {
            if (t->IsPunct("<")) ++depth;
            if (t->IsPunct(">") && --depth == 0) {
                ++pos_;
                break;
            }
            if (t->Kind == TTokenKind::End || t->IsPunct("(")) break;
            ++pos_;
        }
    }
    const std::uint32_t line = Line();
    TOperand out;
    if (Accept("[")) {  // an array: its initializer holds the values
        SkipBalanced("]");
        while (Accept("[")) SkipBalanced("]");
        if (Accept("{")) out = ListLiteral("}");
        return out;
    }
    std::vector<TValue> args;
    if (Accept("(")) args = Arguments(")");
    out = Construct(name, args, line);
    if (PeekPunct("{") && dialect_ == TDialect::CSharp) {
        ++pos_;
        const std::shared_ptr<TValue> receiver = std::make_shared<TValue>(out.Value);
        while (const TToken* t = Peek()) {
            if (t->IsPunct("}")) {
                ++pos_;
                break;
            }
            if (t->Kind == TTokenKind::Name && PeekPunct("=", 1)) {
                TOperand field;
                field.Member = t->Text;
                field.Receiver = receiver;
                const std::uint32_t at = t->Line;
                pos_ += 2;
                Assign(field, Expression(false).Value, at);
            } else if (t->Kind == TTokenKind::End) {
                break;
            } else {
                const std::size_t before = pos_;
                Expression(false);
                if (pos_ == before) ++pos_;
            }
            Accept(",");
            if (!Budget()) break;
        }
    }
    return out;
}

}  // namespace webward::analysis::detail
