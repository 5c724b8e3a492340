// The statements the readers share (Reader.h): the loop over a block, braces, expression
// statements, conditions, parameters and the functions they begin; and ReadBlock.
#include <string>
#include <utility>
#include <vector>

#include "analysis/Reader.h"

namespace webward::analysis {
namespace detail {

void TReader::ReadAll() {
    block_.Semantics.PageScoped = !Php();
    block_.Semantics.ParenthesesIndex = Basic();
    block_.Semantics.NameAssignmentReturns = Basic();
    block_.Semantics.StringsNameFunctions = Php();
    block_.Semantics.UnsetIsEmpty = block_.Dialect == TDialect::VBScript;
    ReadForm();
    ReadStatements(block_.Statements, tokens_.size());
}

void TReader::ReadForm() {
    if (!Php()) return;
    bool& includes = block_.IncludesFiles;
    bool& jumps = block_.Jumps;
    for (std::size_t i = 0; i < tokens_.size() && !(includes && jumps); ++i) {
        const TToken& t = tokens_[i];
        if (t.Kind != TTokenKind::Name) continue;
        if (EqualsNoCase(t.Text, "goto")) {
            jumps = jumps || (i + 1 < tokens_.size() && tokens_[i + 1].Kind == TTokenKind::Name);
            continue;
        }
        if (includes || t.Text.size() < 7 || t.Text.size() > 12) continue;
        for (const std::string_view word : {"include", "require", "include_once", "require_once"}) {
            includes = includes || EqualsNoCase(t.Text, word);
        }
    }
}

void TReader::ReadStatements(TStatements& into, std::size_t end) {
    TStatements* savedOut = out_;
    const std::size_t savedEnd = end_;
    out_ = &into;
    end_ = end;
    while (pos_ < end_) {
        const std::size_t before = pos_;
        Statement();
        if (pos_ == before) ++pos_;
    }
    out_ = savedOut;
    end_ = savedEnd;
}

void TReader::Statement() {
    const TToken* t = Peek();
    if (!t) return;
    if (t->Kind == TTokenKind::End) {
        ++pos_;
        return;
    }
    if (t->IsPunct("{")) {
        ++pos_;
        Emit(TStatementKind::OpenBrace);
        return;
    }
    if (t->IsPunct("}")) {
        ++pos_;
        Emit(TStatementKind::CloseBrace).BodyBegin = static_cast<std::uint32_t>(pos_);
        return;
    }
    if (Php() && PhpStatement()) return;
    if (Basic() && BasicStatement()) return;
    if (CLike() && CLikeStatement()) return;
    ExpressionStatement();
}

void TReader::ExpressionStatement() {
    const bool saved = executeStatement_;
    executeStatement_ = Basic() && (PeekName("execute") || PeekName("executeglobal")) && !SqlFollows();
    const TNodeRef operand = Expression(true);
    // Basic calls a procedure without brackets: "Execute code", "obj.Run cmd, 0".
    const TToken* next = Peek();
    if (Basic() && !AtEnd() && MayBeProcedure(operand) &&
        (next->Kind != TTokenKind::Punct || next->Text == "(" || next->Text == "-")) {
        std::vector<TNodeRef> args;
        do {
            args.push_back(Expression(false));
        } while (Accept(","));
        const TNode& callee = At(operand);
        TStatement& call = Emit(TStatementKind::ProcedureCall, operand);
        call.Targets = std::move(args);
        call.Line = Line();
        call.Flag = !executeStatement_ && callee.Kind == TNodeKind::Name &&
                    (callee.Text == "execute" || callee.Text == "executeglobal");
    } else {
        Emit(TStatementKind::Evaluate, operand);
    }
    executeStatement_ = saved;
}

// "return [expr]", with the cursor on the keyword.
void TReader::ReturnStatement(bool assignAllowed) {
    ++pos_;
    Emit(TStatementKind::Return, AtEnd() ? kNoNode : Expression(assignAllowed));
}

// "case expr:", read for the sinks it may hold.
void TReader::CaseLabel() {
    ++pos_;
    Emit(TStatementKind::Evaluate, Expression(true));
    Accept(":");
}

// "(expr)" after a keyword.
void TReader::Condition() {
    if (Accept("(")) {
        Emit(TStatementKind::Evaluate, Expression(true));
        Accept(")");
    }
}

// Parameters up to the closing bracket: their names as written.
std::vector<std::string> TReader::Parameters() {
    std::vector<std::string> names;
    int depth = 1;
    std::string last;
    while (const TToken* t = Peek()) {
        if (t->Kind == TTokenKind::End) break;
        if (t->IsPunct("(") || t->IsPunct("[") || t->IsPunct("<")) ++depth;
        if (t->IsPunct(")") || t->IsPunct("]") || t->IsPunct(">")) --depth;
        if (depth == 0) {
            ++pos_;
            break;
        }
        if (depth == 1 && t->IsPunct(",")) {
            if (!last.empty()) names.push_back(last);
            last.clear();
        } else if (depth == 1 && t->IsPunct("=")) {
            if (!last.empty()) names.push_back(last);
            last.clear();
            // A default value: skipped to the next parameter.
            while (const TToken* d = Peek(1)) {
                if (d->IsPunct(",") || d->IsPunct(")") || d->Kind == TTokenKind::End) break;
                ++pos_;
            }
        } else if (t->Kind == TTokenKind::Variable || (t->Kind == TTokenKind::Name && !Php())) {
            const std::string lower = LowerText(t->Text);
            if (Basic() && (lower == "as" || lower == "byval" || lower == "byref" || lower == "optional")) {
                if (lower == "as") {  // the type that follows is not a name
                    if (!last.empty()) names.push_back(last);
                    last.clear();
                    ++pos_;
                }
            } else if (last.empty() || !Php()) {
                last = t->Text;  // "Type name": the name comes last
            }
        }
        ++pos_;
    }
    if (!last.empty()) names.push_back(last);
    return names;
}

void TReader::BeginFunction(const std::string& name, std::vector<std::string> params, bool atBrace, std::uint32_t line) {
    TStatement& begin = Emit(TStatementKind::FunctionBegin);
    begin.Line = line;
    begin.Requested = std::exchange(webMethod_, false);
    // PHP and Basic ignore the letter case of function names.
    begin.Text = Php() || Basic() ? LowerText(name) : name;
    for (std::string& param : params) param = Key(param);
    begin.Names = std::move(params);
    begin.Flag = atBrace;
    // A PHP function's body, for the decoder run: from the token after its "{".
    if (Php() && atBrace) begin.BodyBegin = static_cast<std::uint32_t>(pos_);
}

bool TReader::WebMethodAttribute(std::string_view open, std::string_view close) {
    if (!PeekPunct(open)) return false;
    bool web = false;
    std::size_t i = 1;
    for (; i < 32; ++i) {
        const TToken* t = Peek(i);
        if (!t || t->IsPunct(close) || t->Kind == TTokenKind::End) break;
        web = web || (t->Kind == TTokenKind::Name && (EqualsNoCase(t->Text, "webmethod") || EqualsNoCase(t->Text, "webmethodattribute")));
    }
    if (!web || !PeekPunct(close, i)) return false;
    pos_ += i + 1;
    webMethod_ = true;
    return true;
}

// "function name(params) {" with the cursor on the parameters.
void TReader::BraceFunction(const std::string& name) {
    const std::uint32_t line = Line();
    std::vector<std::string> params = Parameters();
    // A return type, "use (...)" or "throws X" may stand before the body.
    while (const TToken* t = Peek()) {
        if (t->IsPunct("{") || t->Kind == TTokenKind::End) break;
        if (t->IsPunct("(")) {
            ++pos_;
            SkipBalanced(")");
            continue;
        }
        ++pos_;
    }
    if (!PeekPunct("{")) return;  // an abstract or interface method
    ++pos_;
    BeginFunction(name, std::move(params), true, line);
}

}  // namespace detail

std::unique_ptr<TCodeBlock> ReadBlock(std::vector<TToken> tokens, TDialect dialect) {
    auto block = std::make_unique<TCodeBlock>();
    block->Dialect = dialect;
    block->Tokens = std::move(tokens);
    // Code as it is written makes about a node of every two tokens, and as many children.
    block->Nodes.reserve(block->Tokens.size() / 2 + 16);
    block->Children.reserve(block->Tokens.size() / 2 + 16);
    detail::TReader(*block).ReadAll();
    return block;
}

}  // namespace webward::analysis
