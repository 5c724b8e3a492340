// VBScript and VB.NET as the common form (Reader.h): their statements, procedures ended by
// keywords, declarations and loops over collections.
#include <string>
#include <vector>

#include "analysis/Reader.h"

namespace webward::analysis::detail {

// After "Execute" or "Execute(": text that starts a SQL statement. Applications name their own
// query function Execute; VBScript code never starts so ("Select Case" aside).
bool TReader::SqlFollows() const {
    // Counted from the name itself, which is still the current token: the text is one token on, or
    // two when a bracket comes between.
    const TToken* text = PeekPunct("(", 1) ? Peek(2) : Peek(1);
    if (!text || text->Kind != TTokenKind::String) return false;
    for (const std::string_view verb : {"select ", "insert ", "update ", "delete "}) {
        // Each verb ends in a blank, so "selected" is no match; "Select Case x" matches the first
        // verb and is then refused.
        if (StartsWithNoCase(text->Text, verb)) return !StartsWithNoCase(text->Text, "select case");
    }
    return false;
}

// Reads one statement, or just its leading keyword, by the word it starts with. Needs a current
// token. Where a keyword test fails, false is returned before pos_ moves, so the same tokens can
// still be read another way.
bool TReader::BasicStatement() {
    if (WebMethodAttribute("<", ">")) return true;
    const TToken* t = Peek();
    if (t->Kind != TTokenKind::Name) return false;
    const std::string lowered = LowerText(t->Text);
    const std::string_view word = lowered;
    if (word == "public" || word == "private" || word == "protected" || word == "friend" || word == "shared" ||
        word == "overrides" || word == "overridable" || word == "static" || word == "default" || word == "set" ||
        word == "let" || word == "call" || word == "const" || word == "else" || word == "try" || word == "finally" ||
        word == "partial" || word == "readonly") {
        // Only this word is consumed: "Public Shared Function f" passes here twice before the
        // function branch sees it, and "Set x = y" leaves "x = y" to be read as an assignment.
        ++pos_;
        return true;
    }
    if (word == "sub" || word == "function") {
        const TToken* name = Peek(1);
        if (!name || name->Kind != TTokenKind::Name) return false;
        const std::string functionName = name->Text;
        const std::uint32_t line = name->Line;
        pos_ += 2;
        std::vector<std::string> params;
        if (Accept("(")) params = Parameters();
        // Drops what is left of the header, such as a return type, so that the body starts at the
        // next statement.
        SkipStatement();
        BeginFunction(functionName, std::move(params), false, line);
        return true;
    }
    if (word == "end") {
        // "End If" or "End Class" closes no function and emits nothing.
        if (PeekName("sub", 1) || PeekName("function", 1)) Emit(TStatementKind::FunctionEnd);
        SkipStatement();
        return true;
    }
    if (word == "dim" || word == "redim") {
        ++pos_;
        if (PeekName("preserve")) ++pos_;
        // VB.NET: "Dim x As T = expr", "Dim x = expr", "Dim x As New T(args)".
        const TToken* name = Peek();
        // True although nothing was declared, since pos_ is already past the keyword.
        if (!name || name->Kind != TTokenKind::Name) return true;
        std::string place = Key(name->Text);
        ++pos_;
        if (PeekName("as")) {
            ++pos_;
            if (PeekName("new")) {
                // "New" is only peeked at, so the expression read here still begins with it.
                const TNodeRef value = Unary();
                Emit(TStatementKind::Declare, value).Text = std::move(place);
                return true;
            }
            while (!AtEnd() && !PeekPunct("=") && !PeekPunct(",")) ++pos_;
        }
        if (Accept("=")) {
            const TNodeRef value = Expression(false);
            Emit(TStatementKind::Declare, value).Text = std::move(place);
        }
        // A declaration without a value, such as "Dim x As Integer", emits nothing.
        SkipStatement();
        return true;
    }
    if (word == "if" || word == "elseif" || word == "while" || word == "until" || word == "do" || word == "case" ||
        word == "select" || word == "with") {
        ++pos_;
        if (PeekName("case") || PeekName("while") || PeekName("until")) ++pos_;
        if (!AtEnd()) Emit(TStatementKind::Evaluate, Expression(false));
        // The rest is not skipped: in "If a Then b = 1" the assignment after "Then" is a statement
        // of its own.
        if (PeekName("then")) ++pos_;
        return true;
    }
    if (word == "for") {
        ++pos_;
        if (PeekName("each")) {
            ++pos_;
            const TToken* name = Peek();
            if (name && name->Kind == TTokenKind::Name && PeekName("in", 1)) {
                TNode target;
                target.Kind = TNodeKind::Name;
                target.Line = name->Line;
                target.Text = Key(name->Text);
                // Taken before pos_ moves past the name and "In".
                target.Token = static_cast<std::uint32_t>(pos_);
                const TNodeRef place = Add(std::move(target));
                pos_ += 2;
                const TNodeRef each = Expression(false);
                Emit(TStatementKind::Each, each).Targets = {place};
            }
        }
        // A counting loop, "For i = 1 To 10", comes straight here and emits nothing.
        SkipStatement();
        return true;
    }
    if (word == "next" || word == "loop" || word == "wend" || word == "exit" || word == "on" || word == "option" ||
        word == "imports" || word == "class" || word == "namespace" || word == "resume" || word == "goto") {
        // "Exit Function" lands here, so leaving early does not end the function being read.
        SkipStatement();
        return true;
    }
    if (word == "return") {
        ReturnStatement(false);
        return true;
    }
    return false;
}

}  // namespace webward::analysis::detail
