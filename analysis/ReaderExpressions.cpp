// The expressions the readers share (Reader.h): binary operators by binding strength, unary
// forms, casts and brackets, literals and lists, postfixes (calls, indexes, members) and "new",
// each written as nodes of the common form.
#include <string>
#include <vector>

#include "analysis/LanguageRules.h"
#include "analysis/Reader.h"

namespace webward::analysis::detail {

// Copies the children into one run at the end of block_.Children and stores where it starts and
// how long it is: with 5 entries there, two children give First 5 and Count 2. Children must
// therefore be complete before their parent is added, and a child has a lower index than its
// parent. A child may be kNoNode, which keeps the positions of the others fixed.
TNodeRef TReader::Add(TNode node, const std::vector<TNodeRef>& children) {
    node.First = static_cast<std::uint32_t>(block_.Children.size());
    node.Count = static_cast<std::uint32_t>(children.size());
    block_.Children.insert(block_.Children.end(), children.begin(), children.end());
    block_.Nodes.push_back(std::move(node));
    return static_cast<TNodeRef>(block_.Nodes.size() - 1);
}

TNodeRef TReader::Leaf(TNodeKind kind, std::uint32_t line, std::string text) {
    TNode node;
    node.Kind = kind;
    node.Line = line;
    node.Text = std::move(text);
    return Add(std::move(node));
}

// Needs out_ to be set, which ReadStatements does for the list it fills. Callers fill in the
// returned statement at once, before they emit another.
TStatement& TReader::Emit(TStatementKind kind, TNodeRef node) {
    TStatement& statement = out_->emplace_back();
    statement.Kind = kind;
    statement.Node = node;
    return statement;
}

bool TReader::MayBeProcedure(TNodeRef ref) const {
    const TNode& node = At(ref);
    // An assignment is judged by its target, which Binary writes as child 0. A Call node answers
    // false, so a procedure already called with brackets is not called again.
    if (node.Kind == TNodeKind::Assign) return MayBeProcedure(block_.Child(node, 0));
    return node.Kind == TNodeKind::Name || node.Kind == TNodeKind::Member;
}

// Skips to the bracket closing the one just opened (or the statement's end), without recursion.
void TReader::SkipBalanced(std::string_view close) {
    // The cursor must already be past the opening bracket, hence the depth of 1. In "a[1])" the
    // depth goes 2, 1, 0, and the last bracket is the one sought.
    int depth = 1;
    while (const TToken* t = Peek()) {
        if (t->Kind == TTokenKind::Punct) {
            if (t->Text == "(" || t->Text == "[" || t->Text == "{") ++depth;
            if (t->Text == ")" || t->Text == "]" || t->Text == "}") --depth;
            if (depth == 0) {
                // All three kinds of bracket share one count. When the one that brings it to zero
                // is of another kind, it is left for the caller to read.
                if (t->Text == close) ++pos_;
                return;
            }
        }
        ++pos_;
    }
}

// Stops on the End token without passing it, so the loops further up still see where the statement
// ends.
void TReader::SkipStatement() {
    while (!AtEnd()) ++pos_;
}

// Binding strength, weakest first: assignment 1, ternary 2, "??" 3, "||" 4, "&&" 5, "|" 6,
// "^" 7, "&" 8, comparison 9, PHP's "." and Basic's "&" 10, shifts 11, "+" "-" 12 (the
// concatenating "+" of the other languages too), "*" "/" "%" 13, "**" 14.
TReader::TOperator TReader::BinaryOf(const TToken& t, bool assignAllowed) const {
    const bool php = Php();
    const bool basic = Basic();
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
        // Basic writes assignment and comparison alike, so the position decides: in "a = b = c"
        // the first "=" assigns, and the second, read with assignAllowed false, compares.
        if (basic && !assignAllowed) return {9, TOperator::Compare};
        return {1, TOperator::Assign};
    }
    // PHP's "+=" only adds numbers, so it falls through to Compound below. The same goes for "&="
    // outside Basic, where it is a bitwise operator.
    if ((php && p == ".=") || (!php && p == "+=") || (basic && p == "&=")) return {1, TOperator::CompoundConcat};
    if (p == "-=" || p == "*=" || p == "/=" || p == "%=" || p == "|=" || p == "^=" || p == "<<=" || p == ">>=" ||
        p == "**=" || (!basic && p == "&=") || (php && p == "+=")) {
        return {1, TOperator::Compound};
    }
    // The backslash keeps the three characters from being taken for a trigraph, which would turn
    // them into "#".
    if (p == "?\?=") return {1, TOperator::Assign};
    if (p == "?") return {2, TOperator::Ternary};
    if (p == "??") return {3, TOperator::Union};
    // In JScript the result of these two operators is one of the operands, so either may be the
    // value. The other languages yield a truth value or a number.
    if (p == "||") return {4, block_.Dialect == TDialect::JScript ? TOperator::Union : TOperator::Compare};
    if (p == "&&") return {5, block_.Dialect == TDialect::JScript ? TOperator::Union : TOperator::Compare};
    if (p == "|" || p == "^" || (p == "&" && !basic)) {
        const int precedence = p == "|" ? 6 : p == "^" ? 7 : 8;
        // PHP applies these operators byte by byte when both operands are strings, which can build
        // new text, so the operator's character is kept with the node.
        return {precedence, php ? TOperator::Bitwise : TOperator::Compare, p[0]};
    }
    if (p == "==" || p == "!=" || p == "===" || p == "!==" || p == "<>" || p == "<" || p == ">" || p == "<=" ||
        p == ">=" || p == "<=>") {
        return {9, TOperator::Compare};
    }
    // Basic's "&" gets here because the bitwise test above excludes that dialect.
    if ((php && p == ".") || (basic && p == "&")) return {10, TOperator::Concat};
    if (p == "<<" || p == ">>" || p == ">>>") return {11, TOperator::Compare};
    if (p == "+" && !php) return {12, TOperator::Concat};
    if (p == "+" || p == "-") return {12, TOperator::Compare};
    if (p == "*" || p == "/" || p == "%" || p == "\\") return {13, TOperator::Compare};
    if (p == "**") return {14, TOperator::Compare};
    return {};
}

// Takes operators of at least minPrecedence and leaves a weaker one to the caller. For "1 + 2 *
// 3", "+" (12) reads its right side with Binary(13), which takes "*" (13) as well, so the product
// becomes the right child of the sum.
TNodeRef TReader::Binary(int minPrecedence, bool assignAllowed) {
    if (depth_ >= kMaxReadDepth) {
        // Past the depth limit the rest of the statement is dropped, so the recursion unwinds on
        // the End token and deep nesting cannot exhaust the stack.
        SkipStatement();
        return Leaf(TNodeKind::Nothing);
    }
    ++depth_;
    TNodeRef left = Unary();
    while (const TToken* t = Peek()) {
        const TOperator op = BinaryOf(*t, assignAllowed);
        if (op.Precedence == 0 || op.Precedence < minPrecedence) break;
        TNode node;
        node.Line = t->Line;
        ++pos_;
        if (op.Kind == TOperator::Assign || op.Kind == TOperator::CompoundConcat || op.Kind == TOperator::Compound) {
            // The same precedence is passed on, not one more, so "a = b = c" groups to the right.
            // Basic gets false here, which makes a second "=" a comparison.
            const TNodeRef right = Binary(op.Precedence, !Basic());
            node.Kind = TNodeKind::Assign;
            node.Assignment = op.Kind == TOperator::Assign ? TAssignment::Plain
                              : op.Kind == TOperator::CompoundConcat ? TAssignment::Concat : TAssignment::Other;
            node.Option = Php();  // an array takes a list literal's elements as its own
            left = Add(std::move(node), {left, right});
            continue;
        }
        if (op.Kind == TOperator::Ternary) {
            // PHP's short form "a ?: b" has no middle operand. It is written as kNoNode, so that a
            // Ternary always has three children and the last is the alternative.
            TNodeRef first = kNoNode;
            if (!PeekPunct(":")) first = Binary(2, assignAllowed);
            Accept(":");
            // Precedence 2 lets a branch hold a ternary of its own: "a ? b : c ? d : e" is read as
            // a, b and the whole of "c ? d : e".
            const TNodeRef second = Binary(2, assignAllowed);
            node.Kind = TNodeKind::Ternary;
            left = Add(std::move(node), {left, first, second});
            continue;
        }
        // One more than the operator's own strength makes equal operators group to the left: in "a
        // - b - c" the right side is read with Binary(13), stops after b, and the loop then joins
        // c to that result.
        const TNodeRef right = Binary(op.Precedence + 1, false);
        node.Kind = op.Kind == TOperator::Concat ? TNodeKind::Concat
                    : op.Kind == TOperator::Union ? TNodeKind::Union
                    : op.Kind == TOperator::Bitwise ? TNodeKind::Bitwise : TNodeKind::Compare;
        node.Byte = op.Byte;
        left = Add(std::move(node), {left, right});
    }
    --depth_;
    return left;
}

TNodeRef TReader::Unary() {
    const TToken* t = Peek();
    if (!t || t->Kind == TTokenKind::End) return Leaf(TNodeKind::Nothing);
    // Checked here as well as in Binary, because a chain of prefixes such as "- - - x" recurses
    // through Operand and Unary alone.
    if (depth_ >= kMaxReadDepth) {
        SkipStatement();
        return Leaf(TNodeKind::Nothing);
    }
    if (t->Kind == TTokenKind::Punct) {
        const std::string_view p = t->Text;
        if (p == "@" || p == "&" || p == "+" || p == "...") {
            // These prefixes leave the operand's value as it is, so no node is written for them.
            ++pos_;
            return Operand();
        }
        if (p == "~" && Php()) {
            // Inverting a PHP string flips its bytes and gives another string, so it gets a node
            // of its own. This test must come before the next one, which also accepts "~".
            ++pos_;
            return Prefixed(TNodeKind::Invert);
        }
        if (p == "!" || p == "-" || p == "~" || p == "++" || p == "--") {
            ++pos_;
            // The result is a number or a truth value. The operand stays as a child, so the calls
            // inside it remain in the tree.
            return Prefixed(TNodeKind::Discard);
        }
        if (p == "(") return Parenthesised();
        if (p == "[") {
            ++pos_;
            return Postfix(ListLiteral("]"));
        }
        if (p == "{" && !Php()) {  // an object or array initializer
            ++pos_;
            return ListLiteral("}");
        }
        if (p == "$" && Php()) return Postfix(VariableVariable());
        // The cursor does not move when a token begins no operand. Loops that read expressions
        // must compare positions and step on by themselves, or they would never end.
        return Leaf(TNodeKind::Nothing);
    }
    if (t->Kind == TTokenKind::Name) {
        const std::string lowered = LowerText(t->Text);
        const std::string_view word = lowered;
        if (word == "new") {
            ++pos_;
            return Postfix(New());
        }
        if (Basic() && word == "not") {
            ++pos_;
            return Prefixed(TNodeKind::Discard);
        }
        if (Php()) {
            // kNoNode means the word is none of PHP's own prefix forms, and it is then read as a
            // plain name by Primary.
            if (const TNodeRef php = PhpUnary(word, *t); php != kNoNode) return php;
        }
        if (block_.Dialect == TDialect::JScript && word == "function") return Closure();
    }
    return Postfix(Primary());
}

TNodeRef TReader::Operand() {
    // Calls Unary and not Binary, so a prefix takes just the next operand with its postfixes: in
    // "-$a . $b" the "-" covers $a alone. The depth is counted here because Unary only tests it.
    ++depth_;
    const TNodeRef operand = Unary();
    --depth_;
    return operand;
}

TNodeRef TReader::Prefixed(TNodeKind kind) {
    TNode node;
    node.Kind = kind;
    const TNodeRef operand = Operand();
    return Add(std::move(node), {operand});
}

// A closure: its parameters, and its body read as statements of their own, which the evaluator
// runs in the closure's scope where the closure stands.
TNodeRef TReader::Closure() {
    if (PeekName("static")) ++pos_;
    ++pos_;  // "function" or "fn"
    TNode node;
    node.Kind = TNodeKind::Closure;
    std::vector<std::string> params;
    if (Accept("(")) params = Parameters();
    // Passes whatever stands before the body, such as a return type or PHP's "use (...)", without
    // writing nodes for it.
    while (!AtEnd() && !PeekPunct("{") && !PeekPunct("=>")) {
        if (PeekPunct("(")) {
            ++pos_;
            SkipBalanced(")");
            continue;
        }
        ++pos_;
    }
    // The entry is claimed before the body is read, because closures nested in it append entries
    // of their own. It is reached again by its index, since a reference could be left dangling
    // when the list grows.
    node.Aux = static_cast<std::uint32_t>(block_.Bodies.size());
    block_.Bodies.push_back(TBody{std::move(params), {}});
    if (Accept("=>")) {
        // Flag marks the arrow form, whose value is the only child. Option, set below, marks a
        // body in braces, held in Bodies.
        node.Flag = true;
        const TNodeRef value = Expression(true);
        return Add(std::move(node), {value});
    }
    if (Accept("{")) {
        node.Option = true;
        // The body's tokens, up to the brace that closes it, over the statements it holds.
        const std::size_t start = pos_;
        // Finds the closing brace first, so the body can be read within a fixed end. If the body
        // starts at token 10 and its "}" is token 12, the scan stops at 13 and the statements end
        // at 12. Without a closing brace they run to the end of the current range.
        int open = 1;
        while (Peek() && open > 0) {
            if (PeekPunct("{")) ++open;
            if (PeekPunct("}")) --open;
            ++pos_;
        }
        const std::size_t after = pos_;
        pos_ = start;
        // ReadStatements sends the statements here and then restores the outer list and end, so
        // the statement around the closure goes on where it was.
        TStatements body;
        ReadStatements(body, open == 0 ? after - 1 : after);
        pos_ = after;
        block_.Bodies[node.Aux].Statements = std::move(body);
    }
    return Add(std::move(node));
}

TNodeRef TReader::Parenthesised() {
    // A cast: "(int) $x", "(char) 101", "(String) x".
    const TToken* name = Peek(1);
    if (name && name->Kind == TTokenKind::Name) {
        // The offset from "(" at which ")" must stand: 2 for "(int)", 4 for "(String[])" and 6 for
        // "(java.lang.String)".
        std::size_t close = 2;
        while (PeekPunct("[", close) && PeekPunct("]", close + 1)) close += 2;
        while (PeekPunct(".", close) && Peek(close + 1) && Peek(close + 1)->Kind == TTokenKind::Name) close += 2;
        const TToken* after = Peek(close + 1);
        // Tells a cast from a bracketed name by what follows: "(a) + b" is no cast, since "+" is
        // not an operand, nor is "(a) instanceof B", where the next name is an operator.
        const bool operandFollows = after && (after->Kind == TTokenKind::Variable || after->Kind == TTokenKind::String ||
                                              after->Kind == TTokenKind::Number || after->IsPunct("(") ||
                                              (after->Kind == TTokenKind::Name && !BinaryOf(*after, false).Precedence));
        if (PeekPunct(")", close) && operandFollows && !Basic()) {
            const std::string type = LowerText(name->Text);
            pos_ += close + 1;
            // The operand brings its postfixes with it, so "(String) a.b" casts the whole of "a.b"
            // and no Postfix call is needed after the cast.
            const TNodeRef operand = Operand();
            TNode node;
            // Any other cast is written like plain brackets, while one to a number or a truth
            // value becomes Discard.
            node.Kind = TNodeKind::Bracketed;
            if (type == "int" || type == "integer" || type == "float" || type == "double" || type == "bool" ||
                type == "boolean" || type == "long" || type == "short" || type == "unset") {
                node.Kind = TNodeKind::Discard;
            } else if (type == "char" && close == 2) {
                // An offset of 2 means the type is the bare word, so "(char[]) x" does not count
                // as a cast to one character.
                node.Kind = TNodeKind::CharCast;
                node.Line = Line();
            }
            return Add(std::move(node), {operand});
        }
    }
    ++pos_;
    const TNodeRef inner = Binary(1, true);
    // When the expression ends before the bracket, the rest is skipped up to it, so that reading
    // goes on after the whole pair.
    if (!Accept(")")) SkipBalanced(")");
    TNode node;
    node.Kind = TNodeKind::Bracketed;
    return Postfix(Add(std::move(node), {inner}));
}

// "[a, b]", "array(a, k => b)", "{a, b}": the items, each its value or its key and value.
TNodeRef TReader::ListLiteral(std::string_view close) {
    std::vector<TNodeRef> items;
    while (const TToken* t = Peek()) {
        if (t->IsPunct(close)) {
            ++pos_;
            break;
        }
        // A list in braces may run across End tokens, which the next test passes. The other lists
        // stop at one and leave it for the caller.
        if (t->Kind == TTokenKind::End && close != "}") break;
        if (t->Kind == TTokenKind::End || t->IsPunct(",")) {
            ++pos_;
            continue;
        }
        const std::size_t before = pos_;
        TNode item;
        item.Kind = TNodeKind::ListItem;
        // Strength 2 stops before an assignment, so that outside Basic the "=" of "Name = value"
        // is still there for the test below.
        std::vector<TNodeRef> parts = {Binary(2, false)};
        if (Accept("=>") || (close == "}" && Accept(":"))) {
            // Option tells that child 0 is a key and child 1 its value. Without Option or Flag the
            // only child is the value.
            item.Option = true;
            parts.push_back(Binary(2, false));
        }
        if (Accept("=")) {  // C# initializer "Name = value"
            item.Flag = true;
            parts.push_back(Binary(2, false));
        }
        // A token that begins no operand leaves the cursor in place. Without this step the loop
        // would never end.
        if (pos_ == before) ++pos_;
        items.push_back(Add(std::move(item), parts));
    }
    TNode list;
    list.Kind = TNodeKind::List;
    return Add(std::move(list), items);
}

TNodeRef TReader::Primary() {
    const TToken* t = Peek();
    if (!t) return Leaf(TNodeKind::Nothing);
    switch (t->Kind) {
        case TTokenKind::String:
            ++pos_;
            return Leaf(TNodeKind::Text, t->Line, t->Text);
        case TTokenKind::Number:
            ++pos_;
            return Leaf(TNodeKind::Number, t->Line, t->Text);
        case TTokenKind::Variable:
            ++pos_;
            return Leaf(TNodeKind::Variable, t->Line, t->Text);
        case TTokenKind::Name: {
            ++pos_;
            if (Php()) return PhpName(*t);
            TNode node;
            node.Kind = TNodeKind::Name;
            node.Line = t->Line;
            // Basic names are stored in lower case, which lets later comparisons such as the one
            // with "execute" be exact.
            node.Text = Key(t->Text);
            // The cursor is already past the name, so its own index is one less.
            node.Token = static_cast<std::uint32_t>(pos_ - 1);
            node.Object = KnownObject(block_.Dialect, LowerText(t->Text));
            return Add(std::move(node));
        }
        default:
            return Leaf(TNodeKind::Nothing);
    }
}

// Each round wraps what was read so far as child 0 of a new node: "$a->b(1)[0]" becomes a Member
// of the variable, a Call of that member, then an Index of the call.
TNodeRef TReader::Postfix(TNodeRef operand) {
    while (const TToken* t = Peek()) {
        if (t->Kind != TTokenKind::Punct) break;
        const std::string_view p = t->Text;
        if (p == "(") {
            ++pos_;
            // The callee is child 0, so the first argument is child 1.
            std::vector<TNodeRef> children = {operand};
            const std::vector<TNodeRef> args = Arguments(")");
            children.insert(children.end(), args.begin(), args.end());
            TNode call;
            call.Kind = TNodeKind::Call;
            call.Line = Line();
            // Basic's Execute is a statement: one whose value is used is the application's own
            // function (one that runs SQL, most often).
            const TNode& callee = At(operand);
            // The callee is a reference into block_.Nodes and must be read before Add, which can
            // move the nodes.
            call.Option = Basic() && !executeStatement_ && callee.Kind == TNodeKind::Name &&
                          (callee.Text == "execute" || callee.Text == "executeglobal");
            operand = Add(std::move(call), children);
        } else if (p == "{" && Php() && [&] {
                       // "$s{0}": PHP's old spelling of a string offset, after a variable.
                       const TNode& base = At(operand);
                       // An indexed value counts only when its array is an input superglobal.
                       // After other operands the "{" is left unread, as it may open a block.
                       if (base.Kind == TNodeKind::Index) {
                           const TNode& array = At(block_.Child(base, 0));
                           return array.Kind == TNodeKind::Variable && IsInputSuperglobal(array.Text);
                       }
                       return base.Kind == TNodeKind::Variable || base.Kind == TNodeKind::VariableVariable;
                   }()) {
            ++pos_;
            const TNodeRef index = Expression(true);
            if (!Accept("}")) SkipBalanced("}");
            TNode node;
            node.Kind = TNodeKind::Index;
            node.Line = Line();
            operand = Add(std::move(node), {operand, index});
        } else if (p == "[" && !Basic()) {
            ++pos_;
            // "$a[]" appends in PHP. The index is then kNoNode, and Option is set for PHP alone,
            // since empty brackets in the other languages can belong to a type such as "int[]".
            const bool append = PeekPunct("]");
            const TNodeRef index = append ? kNoNode : Expression(true);
            if (!Accept("]")) SkipBalanced("]");
            TNode node;
            node.Kind = TNodeKind::Index;
            node.Option = append && Php();
            node.Line = Line();
            operand = Add(std::move(node), {operand, index});
        } else if (((p == "->" || p == "?->" || p == "::") && Php()) || ((p == "." || p == "?." || p == "::") && !Php())) {
            const TToken* member = Peek(1);
            if (!member) break;
            TNode node;
            if (member->Kind == TTokenKind::Name) {
                node.Kind = TNodeKind::Member;
            } else if (member->Kind == TTokenKind::Variable && Php()) {
                node.Kind = TNodeKind::MemberByValue;  // $obj->$name: a member chosen by a value
            } else {
                break;
            }
            // Moves only once a member is known to follow. Otherwise the cursor stays on the
            // operator and the operand ends there.
            pos_ += 2;
            // Kept in its written letter case even in Basic, unlike a plain name, so comparisons
            // must allow for that.
            node.Text = member->Text;
            node.Option = Php();
            node.Line = Line();
            operand = Add(std::move(node), {operand});
        } else if (p == "++" || p == "--") {
            // The value of the expression is the operand before the change, so no node is needed.
            ++pos_;
        } else {
            break;
        }
    }
    return operand;
}

std::vector<TNodeRef> TReader::Arguments(std::string_view close) {
    std::vector<TNodeRef> args;
    while (const TToken* t = Peek()) {
        if (t->IsPunct(close)) {
            ++pos_;
            break;
        }
        if (t->Kind == TTokenKind::End) {
            // Basic and broken code: an unclosed call ends with its statement.
            if (Basic() || Php()) break;
            // In the other dialects an End inside the brackets is passed, and the arguments go on
            // after it.
            ++pos_;
            continue;
        }
        if (t->IsPunct(",")) {
            ++pos_;
            // An omitted first argument, as in "f(, x)", gets an empty node, which keeps x in
            // second place.
            if (args.empty()) args.push_back(Leaf(TNodeKind::Nothing));
            continue;
        }
        const std::size_t before = pos_;
        // A named argument "name: value" or "name := value".
        if (t->Kind == TTokenKind::Name && (PeekPunct(":", 1) || PeekPunct(":=", 1)) && !PeekPunct("::", 1)) pos_ += 2;
        args.push_back(Expression(true));
        if (pos_ == before) ++pos_;
        // Stops once a 65th argument is stored and skips to the closing bracket, which bounds the
        // children a single call can get.
        if (args.size() > 64) {
            SkipBalanced(close);
            break;
        }
    }
    return args;
}

// "new X(args)", "new X[] {...}", C# "new X { A = b }".
TNodeRef TReader::New() {
    TNode node;
    node.Kind = TNodeKind::New;
    if (const TToken* t = Peek(); t && t->Kind == TTokenKind::Variable) {
        ++pos_;  // "new $class": a class the analyser cannot name
        node.Flag = true;
        const std::vector<TNodeRef> args = Accept("(") ? Arguments(")") : std::vector<TNodeRef>{};
        // The number of constructor arguments, which come first among the children.
        node.Aux = static_cast<std::uint32_t>(args.size());
        return Add(std::move(node), args);
    }
    while (const TToken* t = Peek()) {
        if (t->Kind == TTokenKind::Name) {
            // Each part of a qualified name replaces the one before it, so "System.IO.File" leaves
            // "File".
            node.Text = t->Text;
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
            // An unmatched "<" ends at "(" or the statement's end, neither of them passed, so the
            // constructor's arguments are still read.
            if (t->Kind == TTokenKind::End || t->IsPunct("(")) break;
            ++pos_;
        }
    }
    node.Line = Line();
    if (Accept("[")) {  // an array: its initializer holds the values
        // The size and any further dimensions are skipped. The array node holds the initializer's
        // List as its only child, or nothing when there is none.
        SkipBalanced("]");
        while (Accept("[")) SkipBalanced("]");
        TNode array;
        array.Kind = TNodeKind::NewList;
        if (Accept("{")) return Add(std::move(array), {ListLiteral("}")});
        return Add(std::move(array));
    }
    std::vector<TNodeRef> children = Accept("(") ? Arguments(")") : std::vector<TNodeRef>{};
    // Taken before the initializers are appended: "new P(a, b) { X = c }" has Aux 2 and three
    // children, so those from index 2 on are initializers.
    node.Aux = static_cast<std::uint32_t>(children.size());
    // Only C# has initializers here. In Java the brace opens the body of an anonymous class and is
    // left for the statement reader.
    if (PeekPunct("{") && block_.Dialect == TDialect::CSharp) {
        ++pos_;
        while (const TToken* t = Peek()) {
            if (t->IsPunct("}")) {
                ++pos_;
                break;
            }
            if (t->Kind == TTokenKind::End) break;
            TNode initializer;
            initializer.Kind = TNodeKind::Initializer;
            if (t->Kind == TTokenKind::Name && PeekPunct("=", 1)) {
                initializer.Text = t->Text;
                initializer.Line = t->Line;
                // The name and "=" are passed here, since Expression would otherwise read the pair
                // as an assignment. An element without a name keeps an empty Text.
                pos_ += 2;
                children.push_back(Add(std::move(initializer), {Expression(false)}));
            } else {
                const std::size_t before = pos_;
                children.push_back(Add(std::move(initializer), {Expression(false)}));
                if (pos_ == before) ++pos_;
            }
            Accept(",");
        }
    }
    return Add(std::move(node), children);
}

}  // namespace webward::analysis::detail
