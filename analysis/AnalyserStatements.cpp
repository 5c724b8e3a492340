// The statements of the analyser (Analyser.h): the cursor's skips, names and scopes, each
// dialect's statement forms, and the functions they define with what their scopes learn.
#include <string>
#include <unordered_set>
#include <vector>

#include "analysis/Analyser.h"

namespace webward::analysis::detail {

// Skips to the bracket closing the one just opened (or the statement's end), without recursion.
void TAnalyser::SkipBalanced(std::string_view close) {
    int depth = 1;
    while (const TToken* t = Peek()) {
        if (t->Kind == TTokenKind::Punct) {
            if (t->Text == "(" || t->Text == "[" || t->Text == "{") ++depth;
            if (t->Text == ")" || t->Text == "]" || t->Text == "}") --depth;
            if (depth == 0) {
                if (t->Text == close) ++pos_;
                return;
            }
        }
        ++pos_;
    }
}

void TAnalyser::SkipStatement() {
    while (!AtEnd()) ++pos_;
}

void TAnalyser::Reset() {
    scopes_.clear();
    scopes_.push_back(TScope{});
    braceDepth_ = 0;
    extracted_ = false;
    // The request objects of the page languages.
    TValue request;
    request.Object = "request";
    Global().Vars[Key("request")] = request;
    if (!IsBasic(dialect_)) Global().Vars["Request"] = request;
    TValue session;
    session.Object = "session";
    Global().Vars[Key("session")] = session;
    if (!IsBasic(dialect_)) Global().Vars["Session"] = session;
    for (auto& [key, value] : carried_) Global().Vars[key] = value;
}

const TValue* TAnalyser::FindVar(const std::string& key) {
    TScope& scope = Scope();
    if (scope.Globals.contains(key)) return Lookup(Global(), key);
    if (const TValue* found = Lookup(scope, key)) return found;
    // VBScript, JScript, C# and Java methods see the page's (the class's) variables.
    if (dialect_ != TDialect::Php && scopes_.size() > 1) return Lookup(Global(), key);
    return nullptr;
}

const TValue* TAnalyser::Lookup(TScope& scope, const std::string& key) {
    const auto found = scope.Vars.find(key);
    return found == scope.Vars.end() ? nullptr : &found->second;
}

void TAnalyser::Store(const std::string& key, const TValue& value) {
    if (key.empty()) return;
    TScope& scope = Scope();
    if (scope.Globals.contains(key) || (dialect_ != TDialect::Php && scopes_.size() > 1 && !scope.Vars.contains(key) &&
                                        Global().Vars.contains(key))) {
        Global().Vars[key] = value;
    } else {
        scope.Vars[key] = value;
    }
    // Constants of the top level serve the second reading (a name folded after its use); where
    // goto jumps, so does input, since a use written before its assignment may run after it.
    if (scopes_.size() == 1 && ((value.Text && !value.Tainted()) || (jumps_ && value.Tainted()))) carried_[key] = value;
}

void TAnalyser::RunTokens(const std::vector<TToken>& tokens) {
    const std::vector<TToken>* savedTokens = tokens_;
    const std::size_t savedPos = pos_;
    tokens_ = &tokens;
    pos_ = 0;
    while (pos_ < tokens.size() && Budget() && !Certain()) {
        const std::size_t before = pos_;
        Statement();
        if (pos_ == before) ++pos_;
    }
    tokens_ = savedTokens;
    pos_ = savedPos;
}

void TAnalyser::OpenBrace() {
    ++braceDepth_;
    ++pos_;
}

void TAnalyser::CloseBrace() {
    ++pos_;
    --braceDepth_;
    if (scopes_.size() > 1 && Scope().EndDepth >= 0 && braceDepth_ <= Scope().EndDepth) EndFunction();
}

void TAnalyser::EndFunction() {
    TScope scope = std::move(scopes_.back());
    scopes_.pop_back();
    if (!scope.Function.empty()) {
        TSummary& summary = functions_[scope.Function];
        summary = std::move(scope.Summary);
        // A small function's tokens, to run on constant text later (its closing "}" left out).
        constexpr std::size_t kMaxBodyTokens = 4096;
        if (scope.BodyBegin > 0 && pos_ > scope.BodyBegin && pos_ - 1 - scope.BodyBegin <= kMaxBodyTokens && bodies_.size() < 64) {
            auto body = std::make_shared<TFunctionBody>();
            body->Params = std::move(scope.Params);
            body->Tokens = std::span<const TToken>(*tokens_).subspan(scope.BodyBegin, pos_ - 1 - scope.BodyBegin);
            // The file's tokens last as long as the analysis; those of code it runs do not.
            if (evalDepth_ > 0) {
                body->Owned.assign(body->Tokens.begin(), body->Tokens.end());
                body->Tokens = body->Owned;
            }
            bodies_[scope.Function] = std::move(body);
        }
    }
}

void TAnalyser::Statement() {
    const TToken* t = Peek();
    if (!t) return;
    if (t->Kind == TTokenKind::End) {
        ++pos_;
        return;
    }
    if (t->IsPunct("{")) return OpenBrace();
    if (t->IsPunct("}")) return CloseBrace();
    if (dialect_ == TDialect::Php && PhpStatement()) return;
    if (IsBasic(dialect_) && BasicStatement()) return;
    if (!IsBasic(dialect_) && dialect_ != TDialect::Php && CLikeStatement()) return;
    ExpressionStatement();
}

// After "Execute" or "Execute(": text that starts a SQL statement. Applications name their own
// query function Execute; VBScript code never starts so ("Select Case" aside).
bool TAnalyser::SqlFollows() const {
    const TToken* text = PeekPunct("(", 1) ? Peek(2) : Peek(1);
    if (!text || text->Kind != TTokenKind::String) return false;
    for (const std::string_view verb : {"select ", "insert ", "update ", "delete "}) {
        if (StartsWithNoCase(text->Text, verb)) return !StartsWithNoCase(text->Text, "select case");
    }
    return false;
}

void TAnalyser::ExpressionStatement() {
    // VBScript's Execute is a statement: an "Execute(...)" whose value is used is the
    // application's own function (one that runs SQL, most often).
    const bool saved = executeStatement_;
    executeStatement_ = IsBasic(dialect_) && (PeekName("execute") || PeekName("executeglobal")) && !SqlFollows();
    TOperand operand = Expression(true);
    // Basic calls a procedure without brackets: "Execute code", "obj.Run cmd, 0".
    if (IsBasic(dialect_) && !AtEnd() && !operand.Called && (!operand.Name.empty() || !operand.Member.empty())) {
        const TToken* next = Peek();
        if (next->Kind != TTokenKind::Punct || next->Text == "(" || next->Text == "-") {
            std::vector<TValue> args;
            do {
                args.push_back(Expression(false).Value);
            } while (Accept(","));
            Call(operand, args);
        }
    }
    executeStatement_ = saved;
}

// "case expr:", read for the sinks it may hold.
bool TAnalyser::CaseLabel() {
    ++pos_;
    Expression(true);
    Accept(":");
    return true;
}

// "(expr)" after a keyword.
void TAnalyser::Condition() {
    if (Accept("(")) {
        Expression(true);
        Accept(")");
    }
}

// Parameters up to the closing bracket: the names, each given its bit.
std::vector<std::string> TAnalyser::Parameters() {
    std::vector<std::string> names;
    int depth = 1;
    std::string last;
    while (const TToken* t = Peek()) {
        if (t->Kind == TTokenKind::End && !IsBasic(dialect_)) break;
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
        } else if (t->Kind == TTokenKind::Variable || (t->Kind == TTokenKind::Name && (dialect_ != TDialect::Php))) {
            const std::string lower = LowerText(t->Text);
            if (IsBasic(dialect_) && (lower == "as" || lower == "byval" || lower == "byref" || lower == "optional")) {
                if (lower == "as") {  // the type that follows is not a name
                    if (!last.empty()) names.push_back(last);
                    last.clear();
                    ++pos_;
                }
            } else if (last.empty() || dialect_ != TDialect::Php) {
                last = t->Text;  // "Type name": the name comes last
            }
        }
        ++pos_;
    }
    if (!last.empty()) names.push_back(last);
    return names;
}

void TAnalyser::BeginFunction(const std::string& name, const std::vector<std::string>& params, int endDepth) {
    if (scopes_.size() > 8) return;
    TScope scope;
    scope.Function = IsBasic(dialect_) || dialect_ == TDialect::Php ? LowerText(name) : name;
    scope.EndDepth = endDepth;
    for (std::size_t i = 0; i < params.size() && i < kMaxParams; ++i) {
        TValue param;
        param.Taint = TTaint::Direct;
        param.Params = 1u << i;
        scope.Vars[Key(params[i])] = param;
    }
    if (dialect_ == TDialect::Php && endDepth >= 0) {
        scope.Params = params;
        scope.BodyBegin = pos_;
    }
    scopes_.push_back(std::move(scope));
}

// "function name(params) {" with the cursor on the name.
void TAnalyser::BraceFunction(const std::string& name) {
    const std::vector<std::string> params = Parameters();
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
    ++braceDepth_;
    BeginFunction(name, params, braceDepth_ - 1);
}

bool TAnalyser::PhpStatement() {
    const TToken* t = Peek();
    if (t->Kind != TTokenKind::Name) return false;
    const std::string lowered = LowerText(t->Text);
    const std::string_view word = lowered;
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
        Accept(":");
        return true;
    }
    if (word == "foreach") {
        ++pos_;
        if (!Accept("(")) return true;
        const TValue each = Expression(true).Value;
        if (PeekName("as")) {
            ++pos_;
            TOperand target = Expression(true);
            if (Accept("=>")) target = Expression(true);
            Store(target.Place, Carried(each, each.Taint));
        }
        SkipBalanced(")");
        Accept(":");
        return true;
    }
    if (word == "else" || word == "do" || word == "try" || word == "finally" || word == "endif" || word == "endwhile" ||
        word == "endforeach" || word == "endfor" || word == "endswitch" || word == "break" || word == "continue" ||
        word == "default" || word == "abstract" || word == "final" || word == "public" || word == "private" ||
        word == "protected" || word == "static" || word == "var" || word == "readonly" || word == "enddeclare") {
        ++pos_;
        Accept(":");
        return true;
    }
    if (word == "case") return CaseLabel();
    if (word == "return") {
        ++pos_;
        const TValue value = AtEnd() ? TValue{} : Expression(true).Value;
        Return(value);
        return true;
    }
    if (word == "echo" || word == "print") {
        ++pos_;
        do {
            Expression(true);
        } while (Accept(","));
        return true;
    }
    if (word == "global") {
        ++pos_;
        while (const TToken* g = Peek()) {
            if (g->Kind == TTokenKind::Variable) Scope().Globals.insert(g->Text);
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
        Store("const:" + name, Expression(true).Value);
        return true;
    }
    return false;
}

bool TAnalyser::BasicStatement() {
    const TToken* t = Peek();
    if (t->Kind != TTokenKind::Name) return false;
    const std::string lowered = LowerText(t->Text);
    const std::string_view word = lowered;
    if (word == "public" || word == "private" || word == "protected" || word == "friend" || word == "shared" ||
        word == "overrides" || word == "overridable" || word == "static" || word == "default" || word == "set" ||
        word == "let" || word == "call" || word == "const" || word == "else" || word == "try" || word == "finally" ||
        word == "partial" || word == "readonly") {
        ++pos_;
        return true;
    }
    if (word == "sub" || word == "function") {
        const TToken* name = Peek(1);
        if (!name || name->Kind != TTokenKind::Name) return false;
        const std::string functionName = name->Text;
        pos_ += 2;
        std::vector<std::string> params;
        if (Accept("(")) params = Parameters();
        SkipStatement();
        BeginFunction(functionName, params, -1);
        return true;
    }
    if (word == "end") {
        if ((PeekName("sub", 1) || PeekName("function", 1)) && scopes_.size() > 1 && Scope().EndDepth < 0) EndFunction();
        SkipStatement();
        return true;
    }
    if (word == "dim" || word == "redim" || word == "private" || word == "public") {
        ++pos_;
        if (PeekName("preserve")) ++pos_;
        // VB.NET: "Dim x As T = expr", "Dim x = expr", "Dim x As New T(args)".
        const TToken* name = Peek();
        if (!name || name->Kind != TTokenKind::Name) return true;
        const std::string place = Key(name->Text);
        ++pos_;
        if (PeekName("as")) {
            ++pos_;
            if (PeekName("new")) {
                Store(place, Unary().Value);
                return true;
            }
            while (!AtEnd() && !PeekPunct("=") && !PeekPunct(",")) ++pos_;
        }
        if (Accept("=")) Store(place, Expression(false).Value);
        SkipStatement();
        return true;
    }
    if (word == "if" || word == "elseif" || word == "while" || word == "until" || word == "do" || word == "case" ||
        word == "select" || word == "with") {
        ++pos_;
        if (PeekName("case") || PeekName("while") || PeekName("until")) ++pos_;
        if (!AtEnd()) Expression(false);
        if (PeekName("then")) ++pos_;
        return true;
    }
    if (word == "for") {
        ++pos_;
        if (PeekName("each")) {
            ++pos_;
            const TToken* name = Peek();
            if (name && name->Kind == TTokenKind::Name && PeekName("in", 1)) {
                const std::string place = Key(name->Text);
                pos_ += 2;
                const TValue each = Expression(false).Value;
                Store(place, Carried(each, each.Taint));
            }
        }
        SkipStatement();
        return true;
    }
    if (word == "next" || word == "loop" || word == "wend" || word == "exit" || word == "on" || word == "option" ||
        word == "imports" || word == "class" || word == "namespace" || word == "resume" || word == "goto") {
        SkipStatement();
        return true;
    }
    if (word == "return") {
        ++pos_;
        Return(AtEnd() ? TValue{} : Expression(false).Value);
        return true;
    }
    return false;
}

bool TAnalyser::IsCLikeKeyword(std::string_view word) {
    static const std::unordered_set<std::string_view> words = {
        "if", "while", "for", "switch", "catch", "synchronized", "using", "lock", "foreach", "return", "new",
        "throw", "else", "do", "try", "finally", "case", "typeof", "instanceof", "in", "of", "delete", "void",
        "function", "var", "let", "const", "await", "yield", "is", "as"};
    return words.contains(word);
}

// A method definition "Type name(params) [throws X] {" starting at the cursor (modifiers
// already passed): the position of its "(", or 0.
std::size_t TAnalyser::MethodDefinitionName() const {
    std::size_t i = 0;
    const TToken* t = Peek(i);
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

bool TAnalyser::CLikeStatement() {
    const TToken* t = Peek();
    if (t->Kind != TTokenKind::Name) return false;
    const std::string_view word = t->Text;
    if (word == "public" || word == "private" || word == "protected" || word == "static" || word == "final" ||
        word == "abstract" || word == "override" || word == "virtual" || word == "sealed" || word == "readonly" ||
        word == "internal" || word == "unsafe" || word == "async" || word == "var" || word == "let" || word == "const" ||
        word == "else" || word == "do" || word == "try" || word == "finally" || word == "default" || word == "break" ||
        word == "continue" || word == "transient" || word == "volatile" || word == "partial") {
        ++pos_;
        Accept(":");
        return true;
    }
    if (word == "function" && Peek(1) && Peek(1)->Kind == TTokenKind::Name && PeekPunct("(", 2)) {
        const std::string name = Peek(1)->Text;
        pos_ += 3;
        BraceFunction(name);
        return true;
    }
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
    if (word == "case") return CaseLabel();
    if (word == "return" || word == "throw") {
        ++pos_;
        const TValue value = AtEnd() ? TValue{} : Expression(true).Value;
        if (word == "return") Return(value);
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
    if (i >= 2) {
        const TToken* last = Peek(i - 1);
        const TToken* after = Peek(i);
        const TToken* before = Peek(i - 2);
        if (last->Kind == TTokenKind::Name && before && (before->Kind == TTokenKind::Name || before->IsPunct(">") || before->IsPunct("]")) &&
            !IsCLikeKeyword(before->Text) && (!after || after->IsPunct("=") || after->Kind == TTokenKind::End)) {
            pos_ += i - 1;
            return false;  // the expression statement reads "name = ..."
        }
    }
    return false;
}

void TAnalyser::Return(const TValue& value) {
    if (scopes_.size() < 2) return;
    TSummary& summary = Scope().Summary;
    summary.Return = summary.Returns ? Union(summary.Return, value) : value;
    if (!summary.Returns && value.Text) summary.Return.Text = value.Text;
    summary.Returns = true;
}

}  // namespace webward::analysis::detail
