// JScript, C# and Java as the common form (Reader.h): their statements, method definitions
// told from calls, and declarations read from the name they declare.
#include <string>
#include <unordered_set>

#include "analysis/Reader.h"

namespace webward::analysis::detail {

// These words can stand before "(" or before a name without being a method or a type: "if (x) {"
// defines no method and "return x" declares nothing. The match is case-sensitive.
bool TReader::IsCLikeKeyword(std::string_view word) {
    static const std::unordered_set<std::string_view> words = {
        "if", "while", "for", "switch", "catch", "synchronized", "using", "lock", "foreach", "return", "new",
        "throw", "else", "do", "try", "finally", "case", "typeof", "instanceof", "in", "of", "delete", "void",
        "function", "var", "let", "const", "await", "yield", "is", "as"};
    return words.contains(word);
}

// A method definition "Type name(params) [throws X] {" starting at the cursor (modifiers
// already passed): the position of its "(", or 0.
std::size_t TReader::MethodDefinitionName() const {
    std::size_t i = 0;
    const TToken* t = Peek(i);
    // 0 can mean "none" because a name comes before the "(", whose position is then at least 1.
    if (!t || t->Kind != TTokenKind::Name) return 0;
    // The return type: a name, possibly dotted, with generic arguments or array brackets.
    while (true) {
        t = Peek(i);
        if (!t) return 0;
        if (t->Kind == TTokenKind::Name || t->IsPunct(".") || t->IsPunct("[") || t->IsPunct("]") || t->IsPunct("<") ||
            t->IsPunct(">") || t->IsPunct(",") || t->IsPunct("?")) {
            ++i;
            if (i > 24) return 0;
            const TToken* n = Peek(i);
            // "Type name(" or a constructor "Name(".
            if (t->Kind == TTokenKind::Name && n && n->IsPunct("(") && !IsCLikeKeyword(t->Text)) {
                // Find the matching ")" and a "{" (or "throws") after it.
                int depth = 0;
                // For "String run(String a) {" the scan starts at 2, the depth returns to 0 at the
                // ")" at 5, and the "{" at 6 shows a definition, so 2 is returned. A call such as
                // "run(a);" has no brace there and gives 0.
                for (std::size_t j = i; j < i + 256; ++j) {
                    const TToken* p = Peek(j);
                    if (!p || p->Kind == TTokenKind::End) return 0;
                    if (p->IsPunct("(")) ++depth;
                    if (p->IsPunct(")") && --depth == 0) {
                        const TToken* after = Peek(j + 1);
                        if (after && (after->IsPunct("{") || (after->Kind == TTokenKind::Name && after->Text == "throws"))) return i;
                        return 0;
                    }
                }
                return 0;
            }
            continue;
        }
        return 0;
    }
}

bool TReader::CLikeStatement() {
    // True tells the caller that this part has been read; false leaves what is at the cursor to be
    // read as an expression. There must be a token at the cursor, as Peek() is used below without
    // a null test.
    if (block_.Dialect == TDialect::CSharp && WebMethodAttribute("[", "]")) return true;
    const TToken* t = Peek();
    if (t->Kind != TTokenKind::Name) return false;
    const std::string_view word = t->Text;
    if (word == "public" || word == "private" || word == "protected" || word == "static" || word == "final" ||
        word == "abstract" || word == "override" || word == "virtual" || word == "sealed" || word == "readonly" ||
        word == "internal" || word == "unsafe" || word == "async" || word == "var" || word == "let" || word == "const" ||
        word == "else" || word == "do" || word == "try" || word == "finally" || word == "default" || word == "break" ||
        word == "continue" || word == "transient" || word == "volatile" || word == "partial") {
        // One word is passed at a time, so "public static void run(" comes back here until the
        // return type is at the cursor, where MethodDefinitionName expects it. The colon is the
        // one of "default:".
        ++pos_;
        Accept(":");
        return true;
    }
    if (word == "function" && Peek(1) && Peek(1)->Kind == TTokenKind::Name && PeekPunct("(", 2)) {
        const std::string name = Peek(1)->Text;
        // This passes "function", the name and the "(", so BraceFunction begins at the parameters,
        // as it does for a method definition below.
        pos_ += 3;
        BraceFunction(name);
        return true;
    }
    // "using" with a bracket holds an expression to evaluate; without one it is a directive. This
    // test must come before the next one, which takes any "using".
    if (word == "if" || word == "while" || word == "for" || word == "switch" || word == "catch" || word == "synchronized" ||
        word == "lock" || word == "foreach" || (word == "using" && PeekPunct("(", 1))) {
        ++pos_;
        Condition();
        return true;
    }
    if (word == "import" || word == "package" || word == "using" || word == "class" || word == "interface" ||
        word == "namespace" || word == "enum" || word == "struct" || word == "extends" || word == "implements") {
        while (!AtEnd() && !PeekPunct("{")) ++pos_;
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
    if (word == "throw") {
        ++pos_;
        // A bare "throw;" has nothing to evaluate.
        if (!AtEnd()) Emit(TStatementKind::Evaluate, Expression(true));
        return true;
    }
    if (const std::size_t after = MethodDefinitionName(); after > 0) {
        const std::string methodName = Peek(after - 1)->Text;
        pos_ += after + 1;
        BraceFunction(methodName);
        return true;
    }
    // A declaration "Type name = ..." or "Type<A> name = ...": read from the name.
    std::size_t i = 0;
    while (const TToken* p = Peek(i)) {
        if (p->Kind == TTokenKind::Name || p->IsPunct(".") || p->IsPunct("<") || p->IsPunct(">") || p->IsPunct("[") ||
            p->IsPunct("]") || p->IsPunct(",") || p->IsPunct("?")) {
            if (++i > 16) break;
            continue;
        }
        break;
    }
    // A type and a name need at least two tokens; "x = 1" has one and stays an expression. In
    // "List<String> x = f()" the run is five tokens long, the last is x and the one before it ">",
    // so the cursor moves by 4, onto x.
    if (i >= 2) {
        const TToken* last = Peek(i - 1);
        const TToken* after = Peek(i);
        const TToken* before = Peek(i - 2);
        // The token before the name tells a declaration from a member: in "a.b = 1" it is ".", and
        // the cursor stays put.
        if (last->Kind == TTokenKind::Name && before && (before->Kind == TTokenKind::Name || before->IsPunct(">") || before->IsPunct("]")) &&
            !IsCLikeKeyword(before->Text) && (!after || after->IsPunct("=") || after->Kind == TTokenKind::End)) {
            pos_ += i - 1;
            return false;  // the expression statement reads "name = ..."
        }
    }
    return false;
}

}  // namespace webward::analysis::detail
