// PHP as the common form (Reader.h): its statements, and the expressions only PHP writes:
// include, isset and its kin, array(), closures, named constants and variable variables.
#include <string>
#include <vector>

#include "analysis/Reader.h"

namespace webward::analysis::detail {

// A word that begins a PHP expression of its own; kNoNode for any other.
TNodeRef TReader::PhpUnary(std::string_view word, const TToken& t) {
    // PHP's include needs no parentheses and binds looser than ".", so the operand goes through
    // Binary and not Operand: in include $dir . "/a.php" the whole joined path belongs to the
    // include.
    if (word == "include" || word == "require" || word == "include_once" || word == "require_once") {
        TNode node;
        node.Kind = TNodeKind::Include;
        node.Text = std::string(word);
        node.Line = t.Line;
        ++pos_;
        return Add(std::move(node), {Binary(2, true)});
    }
    // These words add no node: the operand's node is returned in their place, so whatever it
    // carries is still seen by the expression around it.
    if (word == "print" || word == "clone" || word == "yield" || word == "throw" || word == "await") {
        ++pos_;
        return Operand();
    }
    // The "(" is required because the two tokens are skipped together. Postfix then takes what may
    // follow the list, as in array("a", "b")[0].
    if ((word == "array" || word == "list") && PeekPunct("(", 1)) {
        pos_ += 2;
        return Postfix(ListLiteral(")"));
    }
    if ((word == "isset" || word == "empty") && PeekPunct("(", 1)) {
        pos_ += 2;
        // isset($allowed[$name]): $name is checked against a list.
        TNode node;
        node.Kind = TNodeKind::Checks;
        // The index is taken before the list is added, so it is the new list's own. The loop below
        // adds no other list while it holds the reference.
        node.Aux = static_cast<std::uint32_t>(block_.Lists.size());
        std::vector<std::string>& checked = block_.Lists.emplace_back();
        // Depth 1 is the call's own parenthesis, and only variables deeper than that are recorded.
        // In isset($allowed[$name]), $allowed stands at depth 1 and is passed over, "[" makes it 2
        // and $name is kept, "]" brings it back to 1, and ")" reaches 0 and ends the loop, still
        // unread. A plain isset($x) gives an empty list.
        int depth = 1;
        while (const TToken* inner = Peek()) {
            if (inner->IsPunct("(") || inner->IsPunct("[")) ++depth;
            if ((inner->IsPunct(")") || inner->IsPunct("]")) && --depth == 0) break;
            if (inner->Kind == TTokenKind::Variable && depth > 1) checked.push_back(inner->Text);
            ++pos_;
        }
        Accept(")");
        return Add(std::move(node));
    }
    // in_array($name, $list) and its kin check their first argument against a list.
    if ((word == "in_array" || word == "array_key_exists" || word == "key_exists" || word == "array_search") &&
        PeekPunct("(", 1) && Peek(2) && Peek(2)->Kind == TTokenKind::Variable && PeekPunct(",", 3)) {
        TNode node;
        node.Kind = TNodeKind::Checks;
        node.Aux = static_cast<std::uint32_t>(block_.Lists.size());
        block_.Lists.push_back({Peek(2)->Text});
        // The position has not moved, so Primary reads the call from its name on, and the call
        // becomes the child of the node that records the check.
        return Add(std::move(node), {Postfix(Primary())});
    }
    // "static" counts only before a closure, since PHP also uses it as a modifier and as a class
    // name.
    if (word == "function" || word == "fn" || (word == "static" && (PeekName("function", 1) || PeekName("fn", 1)))) {
        return Closure();
    }
    // No token has been consumed here, so the caller can read the word another way.
    return kNoNode;
}

// A bare PHP name, already passed: a literal, the page's own file or folder, or a constant.
TNodeRef TReader::PhpName(const TToken& t) {
    const std::string lower = LowerText(t.Text);
    if (lower == "true") return Leaf(TNodeKind::True, t.Line);
    if (lower == "false" || lower == "null") return Leaf(TNodeKind::False, t.Line);
    TNode node;
    node.Line = t.Line;
    // The name is already passed, so its own token is the one before the position.
    node.Token = static_cast<std::uint32_t>(pos_ - 1);
    if (t.Text == "__FILE__") {
        node.Kind = TNodeKind::ThisFile;
    } else if (t.Text == "__DIR__") {
        node.Kind = TNodeKind::PageFolder;
    } else {
        node.Kind = TNodeKind::Constant;
        node.Text = t.Text;
        // An undefined constant is its own name as a string (PHP before 8), unless it is called
        // or names a class or namespace.
        node.Flag = !PeekPunct("(") && !PeekPunct("::") && !PeekPunct("\\");
    }
    return Add(std::move(node));
}

// "$$name", "${expr}": a variable named by a value.
TNodeRef TReader::VariableVariable() {
    TNode node;
    node.Kind = TNodeKind::VariableVariable;
    node.Line = Line();
    ++pos_;  // "$"
    TNodeRef name;
    if (Accept("{")) {
        name = Expression(true);
        Accept("}");
    } else {
        // Primary takes only the name: in $$a[0] the index is left to the caller, as PHP since
        // version 7 reads it as ($$a)[0].
        name = Primary();
    }
    return Add(std::move(node), {name});
}

// Takes a statement, or just the keyword or head that opens it, and returns true; the bodies of
// control structures are left to be read as statements of their own. False means nothing was
// consumed. A token must remain, as the first Peek is used unchecked.
bool TReader::PhpStatement() {
    const TToken* t = Peek();
    if (t->Kind != TTokenKind::Name) return false;
    const std::string lowered = LowerText(t->Text);
    const std::string_view word = lowered;
    // Only a named function is a declaration; "function (" falls through and is left for the
    // expression reader's closures.
    if (word == "function" && Peek(1) && Peek(1)->Kind == TTokenKind::Name) {
        const std::string name = Peek(1)->Text;
        pos_ += 2;
        if (Accept("(")) BraceFunction(name);
        return true;
    }
    if (word == "if" || word == "elseif" || word == "while" || word == "switch" || word == "for" || word == "catch" ||
        word == "declare") {
        ++pos_;
        Condition();
        // The colon opens the body in PHP's other syntax, "if (...):", which ends with "endif".
        Accept(":");
        return true;
    }
    if (word == "foreach") {
        ++pos_;
        if (!Accept("(")) return true;
        const TNodeRef each = Expression(true);
        if (PeekName("as")) {
            ++pos_;
            // With "$k => $v" the targets are the key and then the value; without "=>" the single
            // target is the value.
            std::vector<TNodeRef> targets = {Expression(true)};
            if (Accept("=>")) targets.push_back(Expression(true));
            Emit(TStatementKind::Each, each).Targets = std::move(targets);
        } else {
            Emit(TStatementKind::Evaluate, each);
        }
        SkipBalanced(")");
        Accept(":");
        return true;
    }
    // Only the word is passed, so what follows is read as if it stood alone: "else if" goes on as
    // an "if", "public function f" as a function. The colon is the one after "default" or "else".
    if (word == "else" || word == "do" || word == "try" || word == "finally" || word == "endif" || word == "endwhile" ||
        word == "endforeach" || word == "endfor" || word == "endswitch" || word == "break" || word == "continue" ||
        word == "default" || word == "abstract" || word == "final" || word == "public" || word == "private" ||
        word == "protected" || word == "static" || word == "var" || word == "readonly" || word == "enddeclare") {
        ++pos_;
        Accept(":");
        return true;
    }
    if (word == "case") {
        CaseLabel();
        return true;
    }
    if (word == "return") {
        ReturnStatement(true);
        return true;
    }
    if (word == "echo" || word == "print") {
        ++pos_;
        // Each argument of echo $a, $b becomes a statement of its own.
        do {
            Emit(TStatementKind::Evaluate, Expression(true));
        } while (Accept(","));
        return true;
    }
    if (word == "global") {
        ++pos_;
        TStatement& global = Emit(TStatementKind::Global);
        while (const TToken* g = Peek()) {
            if (g->Kind == TTokenKind::Variable) global.Names.push_back(g->Text);
            else if (!g->IsPunct(",")) break;
            ++pos_;
        }
        return true;
    }
    if (word == "class" || word == "interface" || word == "trait" || word == "namespace" || word == "use" ||
        word == "enum" || word == "goto") {
        while (!AtEnd() && !PeekPunct("{")) ++pos_;
        return true;
    }
    if (word == "const" && Peek(1) && Peek(1)->Kind == TTokenKind::Name && PeekPunct("=", 2)) {
        const std::string name = Peek(1)->Text;
        pos_ += 3;
        const TNodeRef value = Expression(true);
        // The prefix keeps a constant apart from other declared names: const LIMIT = 5 is declared
        // as "const:LIMIT".
        Emit(TStatementKind::Declare, value).Text = "const:" + name;
        return true;
    }
    return false;
}

}  // namespace webward::analysis::detail
