#include "analysis/ScriptAnalyser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "analysis/Decoders.h"
#include "analysis/LanguageRules.h"
#include "analysis/QuickLook.h"
#include "analysis/TokenText.h"
#include "analysis/Tokens.h"
#include "platform/Compression.h"
#include "platform/GbkText.h"

namespace webward::analysis {
namespace {

// How directly a value holds request input: mixed into other text, passed through calls the
// analyser does not know, or as the request gave it (decoders included).
enum class TTaint : std::uint8_t { None, Partial, Derived, Direct };

constexpr int kMaxDepth = 160;                 // expression nesting read; deeper is skipped
constexpr std::size_t kStepsPerToken = 24;     // evaluation steps allowed per token read
constexpr std::size_t kMaxDecodedTotal = 16u << 20;  // bytes all folding steps may produce
constexpr int kMaxEvalDepth = 3;               // constant code read inside constant code
constexpr std::size_t kMaxTrail = 12;          // steps of a flow kept
constexpr std::size_t kMaxList = 256;          // constant list elements kept
constexpr std::size_t kMaxParams = 32;
constexpr const char* kAnyVariable = "$$";  // the place of "$$name" when the name is not known

struct TStep {
    std::shared_ptr<const TStep> Prev;
    std::uint32_t Line;
    std::string Text;
    std::size_t Length;
};
using TTrail = std::shared_ptr<const TStep>;

TTrail AddStep(const TTrail& trail, std::uint32_t line, std::string text) {
    if (trail && trail->Line == line && trail->Text == text) return trail;
    const std::size_t length = trail ? trail->Length + 1 : 1;
    if (length > kMaxTrail * 4) return trail;
    return std::make_shared<const TStep>(TStep{trail, line, std::move(text), length});
}

struct TValue {
    std::optional<std::string> Text;  // the value, when known
    std::shared_ptr<const std::vector<std::string>> List;  // a known list of texts
    TTaint Taint = TTaint::None;
    bool Input = false;           // the taint is request input (not only a parameter)
    std::uint32_t Params = 0;     // parameters of the function being read that flow here
    bool Folded = false;          // the text was computed, not written as one literal
    bool Numeric = false;         // a number literal (PHP's bitwise operators then work on numbers)
    bool Checked = false;         // read from a variable the code checks against a list
    bool Decoded = false;         // went through a decoder
    bool Leads = false;           // begins with request input as the request gave it
    std::string Object;           // what the analyser knows the value to be
    TTrail Trail;

    bool Tainted() const { return Taint != TTaint::None; }
};

TValue Constant(std::string text) {
    TValue value;
    value.Text = std::move(text);
    return value;
}

// The union of what two values may hold (either branch, either element).
TValue Union(const TValue& a, const TValue& b) {
    TValue out;
    if (a.Text && b.Text && *a.Text == *b.Text) out.Text = a.Text;
    out.Taint = std::max(a.Taint, b.Taint);
    out.Input = a.Input || b.Input;
    out.Params = a.Params | b.Params;
    out.Decoded = a.Decoded || b.Decoded;
    out.Leads = a.Leads || b.Leads;
    out.Trail = a.Taint >= b.Taint ? (a.Tainted() ? a.Trail : b.Trail) : b.Trail;
    if (!out.Trail) out.Trail = a.Trail ? a.Trail : b.Trail;
    return out;
}

// Input carried into something else: at most `most` direct.
TValue Carried(const TValue& from, TTaint most) {
    TValue out;
    out.Taint = std::min(from.Taint, most);
    out.Input = from.Input && out.Tainted();
    out.Params = out.Tainted() ? from.Params : 0;
    out.Decoded = from.Decoded;
    out.Leads = from.Leads && out.Taint == from.Taint;
    out.Trail = from.Trail;
    return out;
}

std::optional<long long> NumberOf(const TValue& value) {
    if (!value.Text) return std::nullopt;
    std::string_view text = *value.Text;
    while (!text.empty() && IsBlank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    long long number = 0;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] | 0x20) == 'x') {
        text.remove_prefix(2);
        base = 16;
    } else if (text.size() > 2 && text[0] == '&' && (text[1] | 0x20) == 'h') {
        text.remove_prefix(2);
        base = 16;
    } else if (text.size() > 1 && text[0] == '0' && IsDigit(static_cast<unsigned char>(text[1]))) {
        base = 8;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return number;
}

// A shell invocation written before a command: what follows it is the command itself.
bool IsShellPrefix(std::string_view text) {
    const std::string lower = LowerText(text);
    std::string_view t = lower;
    // An opening quote after the switch ("cmd /c \"" & x & "\"") still hands x to the shell.
    while (!t.empty() && (IsBlank(static_cast<unsigned char>(t.back())) || t.back() == '"' || t.back() == '\'')) t.remove_suffix(1);
    while (!t.empty() && IsBlank(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    static constexpr std::string_view kPrefixes[] = {
        "/c", "/k", "-c", "cmd", "cmd.exe", "cmd /c", "cmd.exe /c", "cmd /k", "c:\\windows\\system32\\cmd.exe",
        "sh", "/bin/sh", "sh -c", "/bin/sh -c", "bash", "/bin/bash", "bash -c", "/bin/bash -c",
        "powershell", "powershell.exe", "powershell -c", "powershell.exe -c"};
    static constexpr std::string_view kShellSwitches[] = {"cmd /c", "cmd.exe /c", "cmd /k", "cmd.exe /k", "sh -c", "bash -c",
                                                          "powershell -c", "powershell.exe -c"};
    if (std::find(std::begin(kPrefixes), std::end(kPrefixes), t) != std::end(kPrefixes)) return true;
    // A launcher or a path before the shell ("win.com cmd.exe /c", "/usr/bin/bash -c").
    return std::any_of(std::begin(kShellSwitches), std::end(kShellSwitches), [&](std::string_view shell) {
        return t.size() > shell.size() && t.ends_with(shell) &&
               (t[t.size() - shell.size() - 1] == ' ' || t[t.size() - shell.size() - 1] == '/' || t[t.size() - shell.size() - 1] == '\\');
    });
}

// Redirections written after a command.
bool IsShellSuffix(std::string_view text) {
    std::string_view t = text;
    while (!t.empty() && (IsBlank(static_cast<unsigned char>(t.front())) || t.front() == '\n')) t.remove_prefix(1);
    return t.empty() || t == "2>&1" || t == "2>&1\n" || t == ";";
}

// Text that only frames code around the input: PHP's tags, a statement end, blanks.
bool IsCodeFraming(std::string_view text) {
    std::string_view t = text;
    for (;;) {
        while (!t.empty() && (IsBlank(static_cast<unsigned char>(t.front())) || t.front() == '\n' || t.front() == ';')) t.remove_prefix(1);
        if (t.starts_with("?>")) t.remove_prefix(2);
        else if (StartsWithNoCase(t, "<?php")) t.remove_prefix(5);
        else if (t.starts_with("<?")) t.remove_prefix(2);
        else break;
    }
    return t.empty();
}

// What the scope of a function learnt about it, for its callers.
struct TSinkUse {
    std::uint32_t Params;
    TSinkKind Sink;
    TTaint Taint;
    std::string Call;
    std::uint32_t Line;
    TTrail Trail;
};
struct TSummary {
    std::vector<TSinkUse> Sinks;
    TValue Return;
    bool Returns = false;
};

struct TScope {
    std::string Function;  // empty: the file's top level
    std::unordered_map<std::string, TValue> Vars;
    std::unordered_set<std::string> Globals;  // PHP "global $x"
    int EndDepth = -1;                        // brace depth that closes it; -1: Basic "End"
    TSummary Summary;
};

// An operand as the parser sees it: its value, where it can be stored, and how it was named.
struct TOperand {
    TValue Value;
    std::string Place;     // variable key ("" when not storable)
    std::string Name;      // a bare name, as written
    std::string Member;    // a member's name when it is "receiver.member"
    std::shared_ptr<TValue> Receiver;
    bool Called = false;   // the operand is a call's result
};

std::string Shorten(std::string_view text, std::size_t most = 60) {
    std::string out;
    for (const char c : text.substr(0, most)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
    if (text.size() > most) out += "...";
    return out;
}

std::string Quoted(std::string_view text) { return "\"" + Shorten(text) + "\""; }

class TAnalyser {
public:
    explicit TAnalyser(TLanguages language, int writtenDepth = 0) : language_(language), writtenDepth_(writtenDepth) {}

    TAnalysis Run(std::string_view content) {
        TAnalysis analysis;
        if (content.size() > kMaxAnalysedBytes) {
            content = content.substr(0, kMaxAnalysedBytes);
            analysis.Complete = false;
        }
        blocks_ = TokenizeFile(content, language_);
        std::size_t tokens = 0;
        for (const TTokenBlock& block : blocks_) tokens += block.Tokens.size();
        if (tokens >= kMaxTokens) analysis.Complete = false;
        stepLimit_ = (tokens + 64) * kStepsPerToken;
        for (int pass = 0; pass < 2; ++pass) {
            for (const TTokenBlock& block : blocks_) {
                dialect_ = block.Dialect;
                Reset();
                RunTokens(block.Tokens);
                if (Certain()) break;
            }
            // A second reading lets calls made before a function's definition use what was learnt.
            if (Certain() || !(CalledBeforeDefinition() || (fieldMissed_ && taintedField_))) break;
            calledUnknown_.clear();
            fieldMissed_ = false;
        }
        if (steps_ >= stepLimit_) analysis.Complete = false;
        if (best_) analysis.Finding = std::move(best_);
        return analysis;
    }

private:
    // ---- the token cursor -------------------------------------------------------------
    const TToken* Peek(std::size_t ahead = 0) const {
        return pos_ + ahead < tokens_->size() ? &(*tokens_)[pos_ + ahead] : nullptr;
    }
    bool PeekPunct(std::string_view text, std::size_t ahead = 0) const {
        const TToken* t = Peek(ahead);
        return t && t->IsPunct(text);
    }
    bool PeekName(std::string_view lower, std::size_t ahead = 0) const {
        const TToken* t = Peek(ahead);
        return t && t->Kind == TTokenKind::Name && t->Text.size() == lower.size() && LowerText(t->Text) == lower;
    }
    bool AtEnd() const {
        const TToken* t = Peek();
        return !t || t->Kind == TTokenKind::End;
    }
    bool Accept(std::string_view punct) {
        if (!PeekPunct(punct)) return false;
        ++pos_;
        return true;
    }
    std::uint32_t Line() const {
        const TToken* t = Peek();
        if (t) return t->Line;
        return tokens_->empty() ? 1 : tokens_->back().Line;
    }
    bool Budget() { return ++steps_ < stepLimit_; }
    bool Certain() const { return best_ && best_->Risk == TRisk::Certain; }

    // Skips to the bracket closing the one just opened (or the statement's end), without recursion.
    void SkipBalanced(std::string_view close) {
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
    void SkipStatement() {
        while (!AtEnd()) ++pos_;
    }

    // ---- names and scopes ---------------------------------------------------------------
    std::string Key(std::string_view name) const {
        return (IsBasic(dialect_)) ? LowerText(name) : std::string(name);
    }
    TScope& Scope() { return scopes_.back(); }
    TScope& Global() { return scopes_.front(); }

    void Reset() {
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

    const TValue* FindVar(const std::string& key) {
        TScope& scope = Scope();
        if (scope.Globals.contains(key)) return Lookup(Global(), key);
        if (const TValue* found = Lookup(scope, key)) return found;
        // VBScript, JScript, C# and Java methods see the page's (the class's) variables.
        if (dialect_ != TDialect::Php && scopes_.size() > 1) return Lookup(Global(), key);
        return nullptr;
    }
    static const TValue* Lookup(TScope& scope, const std::string& key) {
        const auto found = scope.Vars.find(key);
        return found == scope.Vars.end() ? nullptr : &found->second;
    }
    void Store(const std::string& key, const TValue& value) {
        if (key.empty()) return;
        TScope& scope = Scope();
        if (scope.Globals.contains(key) || (dialect_ != TDialect::Php && scopes_.size() > 1 && !scope.Vars.contains(key) &&
                                            Global().Vars.contains(key))) {
            Global().Vars[key] = value;
        } else {
            scope.Vars[key] = value;
        }
        // Constants of the top level serve the second reading (a name folded after its use).
        if (scopes_.size() == 1 && value.Text && !value.Tainted()) carried_[key] = value;
    }

    // ---- findings -------------------------------------------------------------------------
    static TRisk RiskOf(TSinkKind sink, TTaint taint) {
        switch (sink) {
            case TSinkKind::ClassLoad:
                return taint == TTaint::Direct ? TRisk::Certain : taint == TTaint::None ? TRisk::None : TRisk::Dangerous;
            // Applications hand request input to their own functions and run what comes back
            // (a compiled template, a command built with escaping): only input that arrives as
            // the request gave it, decoders aside, is beyond doubt.
            case TSinkKind::Code:
            case TSinkKind::Command:
            case TSinkKind::DynamicCall:
            case TSinkKind::Callback:
                return taint == TTaint::Direct ? TRisk::Certain : taint == TTaint::None ? TRisk::None : TRisk::Suspicious;
            // Installers and upgrade pages include files the request names (after checks the
            // analyser cannot see); only a stream of the request itself is beyond doubt.
            case TSinkKind::Include:
                return taint == TTaint::Direct ? TRisk::Suspicious : TRisk::None;
            case TSinkKind::Lookup:
                return taint == TTaint::Direct ? TRisk::Dangerous : taint == TTaint::Derived ? TRisk::Suspicious : TRisk::None;
            case TSinkKind::FileWrite:
                return taint == TTaint::Direct ? TRisk::Suspicious : TRisk::None;
            case TSinkKind::EncodedCode:
                return TRisk::Suspicious;
        }
        return TRisk::None;
    }

    void Report(TRisk risk, TSinkKind sink, const std::string& call, const TValue& culprit, std::uint32_t line,
                std::string note = {}) {
        if (risk == TRisk::None || (best_ && best_->Risk >= risk)) return;
        TFinding finding;
        finding.Risk = risk;
        finding.Sink = sink;
        finding.Call = call;
        finding.Line = line;
        finding.Input = culprit.Input && culprit.Tainted();
        std::vector<const TStep*> steps;
        for (const TStep* step = culprit.Trail.get(); step; step = step->Prev.get()) steps.push_back(step);
        std::reverse(steps.begin(), steps.end());
        if (steps.size() > kMaxTrail) steps.erase(steps.begin() + 1, steps.end() - static_cast<std::ptrdiff_t>(kMaxTrail - 1));
        for (const TStep* step : steps) finding.Flow.push_back(TFlowStep{step->Line, step->Text});
        finding.Flow.push_back(TFlowStep{line, note.empty() ? call + "(...)" : note});
        best_ = std::move(finding);
    }

    // A sink reached by `culprit`: reported at once when it carries request input, remembered
    // for the callers when it carries only the parameters of the function being read.
    void Sink(TSinkKind sink, const std::string& call, const TValue& culprit, std::uint32_t line, const std::string& note = {}) {
        if (!culprit.Tainted()) return;
        // Input that starts a command line or a piece of code chooses the program or the code,
        // whatever text is added after it.
        const TTaint taint = culprit.Leads && (sink == TSinkKind::Command || sink == TSinkKind::Code) ? TTaint::Direct : culprit.Taint;
        // Input checked against a list first is how dispatchers work: worth a look, no more.
        if (culprit.Input) Report(culprit.Checked ? std::min(RiskOf(sink, taint), TRisk::Suspicious) : RiskOf(sink, taint), sink,
                                  call, culprit, line, note);
        if (culprit.Params != 0 && scopes_.size() > 1 && Scope().Summary.Sinks.size() < 64) {
            Scope().Summary.Sinks.push_back(TSinkUse{culprit.Params, sink, culprit.Taint, call, line, culprit.Trail});
        }
    }

    // ---- statements -----------------------------------------------------------------------
    void RunTokens(const std::vector<TToken>& tokens) {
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

    void OpenBrace() {
        ++braceDepth_;
        ++pos_;
    }
    void CloseBrace() {
        ++pos_;
        --braceDepth_;
        if (scopes_.size() > 1 && Scope().EndDepth >= 0 && braceDepth_ <= Scope().EndDepth) EndFunction();
    }
    void EndFunction() {
        TScope scope = std::move(scopes_.back());
        scopes_.pop_back();
        if (!scope.Function.empty()) {
            TSummary& summary = functions_[scope.Function];
            summary = std::move(scope.Summary);
        }
    }

    void Statement() {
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

    void ExpressionStatement() {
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
    }

    // "case expr:", read for the sinks it may hold.
    bool CaseLabel() {
        ++pos_;
        Expression(true);
        Accept(":");
        return true;
    }

    // "(expr)" after a keyword.
    void Condition() {
        if (Accept("(")) {
            Expression(true);
            Accept(")");
        }
    }

    // Parameters up to the closing bracket: the names, each given its bit.
    std::vector<std::string> Parameters() {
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

    void BeginFunction(const std::string& name, const std::vector<std::string>& params, int endDepth) {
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
        scopes_.push_back(std::move(scope));
        defined_.insert(scopes_.back().Function);
    }

    // "function name(params) {" with the cursor on the name.
    void BraceFunction(const std::string& name) {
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

    bool PhpStatement() {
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

    bool BasicStatement() {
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

    static bool IsCLikeKeyword(std::string_view word) {
        static const std::unordered_set<std::string_view> words = {
            "if", "while", "for", "switch", "catch", "synchronized", "using", "lock", "foreach", "return", "new",
            "throw", "else", "do", "try", "finally", "case", "typeof", "instanceof", "in", "of", "delete", "void",
            "function", "var", "let", "const", "await", "yield", "is", "as"};
        return words.contains(word);
    }

    // A method definition "Type name(params) [throws X] {" starting at the cursor (modifiers
    // already passed): the position of its "(", or 0.
    std::size_t MethodDefinitionName() const {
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

    bool CLikeStatement() {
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

    void Return(const TValue& value) {
        if (scopes_.size() < 2) return;
        TSummary& summary = Scope().Summary;
        summary.Return = summary.Returns ? Union(summary.Return, value) : value;
        if (!summary.Returns && value.Text) summary.Return.Text = value.Text;
        summary.Returns = true;
    }

    // ---- expressions ----------------------------------------------------------------------
    struct TOperator {
        int Precedence = 0;  // 0: not a binary operator here
        enum { Other, Concat, Assign, CompoundConcat, Compound, Ternary, Union, Compare, Bitwise } Kind = Other;
        char Byte = 0;  // the bitwise operator
    };

    // Binding strength, weakest first: assignment 1, ternary 2, "??" 3, "||" 4, "&&" 5, "|" 6,
    // "^" 7, "&" 8, comparison 9, PHP's "." and Basic's "&" 10, shifts 11, "+" "-" 12 (the
    // concatenating "+" of the other languages too), "*" "/" "%" 13, "**" 14.
    TOperator BinaryOf(const TToken& t, bool assignAllowed) const {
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

    TOperand Expression(bool assignAllowed) { return Binary(1, assignAllowed); }

    TOperand Binary(int minPrecedence, bool assignAllowed) {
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

    TValue Concat(const TValue& a, const TValue& b) {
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
        out.Params = a.Params | b.Params;
        out.Decoded = a.Decoded || b.Decoded;
        out.Trail = a.Tainted() ? a.Trail : b.Tainted() ? b.Trail : a.Trail ? a.Trail : b.Trail;
        return out;
    }

    // PHP's bitwise operators on two strings work byte by byte ("|" to the longer length, "&" and
    // "^" to the shorter): a way to spell a name without writing it.
    static TValue Bitwise(char op, const TValue& a, const TValue& b) {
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

    std::string Describe(const TValue& value) const {
        if (value.Text) return Quoted(*value.Text);
        if (value.Input) return "request input";
        if (value.Params) return "a parameter";
        return "an unknown value";
    }

    void Assign(const TOperand& target, const TValue& value, std::uint32_t line) {
        // "$$k = $v" with request input: any variable may now hold it, as after extract().
        if (target.Place == kAnyVariable) {
            if (value.Tainted() && value.Input) extracted_ = true;
            return;
        }
        // A PHP object's field set by the file's top level, whichever object: "$this->a" reads
        // what "$x->a = $_POST[...]" gave it. A class's own methods keep their fields to themselves.
        if (dialect_ == TDialect::Php && scopes_.size() == 1) {
            if (const std::size_t arrow = target.Place.rfind("->"); arrow != std::string::npos && value.Tainted()) {
                // Methods run later than the file reads them: fields serve the second reading too.
                const std::string field = "*" + target.Place.substr(arrow);
                Global().Vars[field] = value;
                carried_[field] = value;
                taintedField_ = true;
            }
        }
        // Setting up a process: psi.Arguments = input.
        if (!target.Member.empty() && target.Receiver && target.Receiver->Object == "processstartinfo") {
            const std::string member = LowerText(target.Member);
            if (member == "arguments" || member == "filename") Sink(TSinkKind::Command, "ProcessStartInfo." + target.Member, value, line);
        }
        if (target.Place.empty()) return;
        // A Basic function returns what is assigned to its own name: "Function f(x) : f = x".
        if (IsBasic(dialect_) && scopes_.size() > 1 && LowerText(target.Place) == LowerText(Scope().Function)) Return(value);
        TValue stored = value;
        // "Set fso = Nothing" releases an object without making the name anything else: another
        // branch still uses it as what it was (the reading follows no control flow).
        if (!value.Text && !value.List && !value.Tainted() && !value.Params && value.Object.empty()) {
            if (const TValue* old = FindVar(target.Place)) stored.Object = old->Object;
        }
        // A constant written over request input leaves the input in place: the reading follows no
        // branch, and "if (false) $c = '1';" must not wash it (a value tainted on any path stays
        // tainted). A value computed from it (a cast, an escape) replaces it as before.
        if (value.Text && !value.Tainted() && !value.Folded) {
            if (const TValue* old = FindVar(target.Place); old && old->Tainted() && old->Input) {
                stored.Taint = old->Taint;
                stored.Input = true;
                stored.Trail = old->Trail;
            }
        }
        if (value.Tainted() || (value.Text && value.Folded)) {
            stored.Trail = AddStep(value.Trail, line, DisplayName(target.Place) + " = " + Describe(value));
        }
        Store(target.Place, stored);
        // An element written also adds to what the whole array may hold.
        if (const std::size_t mark = target.Place.find('\x1F'); mark != std::string::npos) {
            const std::string base = target.Place.substr(0, mark);
            const TValue* old = FindVar(base);
            TValue merged = old ? Union(*old, stored) : stored;
            merged.Text.reset();
            // Input added to an array that holds other things is part of it.
            if (old && merged.Tainted() && (!old->Tainted() || old->List)) merged.Taint = std::min(merged.Taint, TTaint::Partial);
            if (old && old->List && value.Text && old->List->size() < kMaxList) {
                auto list = std::make_shared<std::vector<std::string>>(*old->List);
                list->push_back(*value.Text);
                merged.List = std::move(list);
            }
            if (old) merged.Object = old->Object;
            Store(base, merged);
        }
    }

    static std::string DisplayName(const std::string& place) {
        std::string out;
        for (const char c : place) {
            if (c == '\x1F') out += "[";
            else out += c;
        }
        const std::size_t opened = static_cast<std::size_t>(std::count(out.begin(), out.end(), '['));
        out.append(opened, ']');
        return out.substr(0, 80);
    }

    TOperand Unary() {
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
    TOperand Closure() {
        while (!AtEnd() && !PeekPunct("{") && !PeekPunct("=>")) {
            if (PeekPunct("(")) {
                ++pos_;
                SkipBalanced(")");
                continue;
            }
            ++pos_;
        }
        if (Accept("=>")) Expression(true);
        TOperand closure;
        closure.Value.Object = "closure";
        return closure;
    }

    TOperand Parenthesised() {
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

    static TOperand Value(TValue value) {
        TOperand operand;
        operand.Value = std::move(value);
        return operand;
    }

    // "[a, b]", "array(a, k => b)", "{a, b}": what the elements may hold.
    TOperand ListLiteral(std::string_view close) {
        TValue all;
        auto list = std::make_shared<std::vector<std::string>>();
        bool known = true, mixed = false, shell = true, firstLeads = false;
        int count = 0;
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
            if (Accept("=>") || (close == "}" && Accept(":"))) {
                // A key from the request is data of the array too (array_intersect_ukey calls with keys).
                const TValue key = std::move(element);
                element = Binary(2, false).Value;
                if (key.Tainted()) element = Union(element, key);
            }
            if (Accept("=")) element = Binary(2, false).Value;  // C# initializer "Name = value"
            if (pos_ == before) ++pos_;
            if (element.Text && list->size() < kMaxList) list->push_back(*element.Text);
            else known = false;
            if (!element.Tainted()) {
                mixed = true;
                if (!element.Text || !IsShellPrefix(*element.Text)) shell = false;
            }
            if (count == 0) firstLeads = element.Leads;
            all = count++ == 0 ? element : Union(all, element);
            if (!Budget()) break;
        }
        TOperand out;
        out.Value = all;
        out.Value.Text.reset();
        out.Value.Folded = false;
        // A list whose first element is the input names the program it runs.
        out.Value.Leads = firstLeads;
        // Input among other elements is part of the list, unless the others only start a shell.
        if (mixed && !shell && out.Value.Tainted()) out.Value.Taint = std::min(out.Value.Taint, TTaint::Partial);
        if (known) out.Value.List = std::move(list);
        return out;
    }

    TOperand VariableVariable() {
        const std::uint32_t line = Line();
        ++pos_;  // "$"
        TValue name;
        if (Accept("{")) {
            name = Expression(true).Value;
            Accept("}");
        } else {
            name = Primary().Value;
        }
        if (name.Text) return ReadVariable("$" + *name.Text, line, true);
        TOperand out;
        out.Place = kAnyVariable;
        if (name.Tainted()) out.Value = Carried(name, TTaint::Derived);
        return out;
    }

    TOperand ReadVariable(const std::string& name, std::uint32_t line, bool folded) {
        TOperand out;
        out.Place = name;
        out.Name = name;
        if (IsInputSuperglobal(name)) {
            out.Value = Source(name + (folded ? " (its name folded)" : ""), line);
            out.Value.Object = name == "$_FILES" || name == "$HTTP_POST_FILES" ? "uploads" : "superglobal";
            out.Place.clear();
            return out;
        }
        if (name == "$_SERVER" || name == "$GLOBALS" || name == "$_SESSION" || name == "$_ENV") {
            out.Value.Object = name == "$_SERVER" ? "server" : name == "$GLOBALS" ? "globals" : "";
            if (name == "$_SERVER" || name == "$GLOBALS") return out;
        }
        if (const TValue* value = FindVar(name)) {
            out.Value = *value;
            if (out.Value.Tainted() && IsChecked(name)) out.Value.Checked = true;
        } else if (extracted_ && dialect_ == TDialect::Php && name != "$this") {
            out.Value = Source(name + " (set from the request by extract)", line);
            out.Value.Checked = IsChecked(name);
        }
        return out;
    }

    // A variable checked against a list: a request value that passed is one of the file's own.
    void Checked(const std::string& variable) {
        if (checked_.size() < 4096) checked_.insert(Scope().Function + "\x1F" + variable);
    }
    bool IsChecked(const std::string& variable) const {
        return checked_.contains(scopes_.back().Function + "\x1F" + variable);
    }

    TValue Source(const std::string& what, std::uint32_t line) {
        TValue value;
        value.Taint = TTaint::Direct;
        value.Input = true;
        value.Leads = true;
        // Input read by code that constant code evaluated shows that evaluation first.
        value.Trail = AddStep(evalTrail_, line, "request input: " + what);
        return value;
    }

    TOperand Primary() {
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

    TOperand Postfix(TOperand operand) {
        while (const TToken* t = Peek()) {
            if (!Budget()) break;
            if (t->Kind != TTokenKind::Punct) break;
            const std::string_view p = t->Text;
            if (p == "(") {
                ++pos_;
                std::vector<TValue> args = Arguments(")");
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
                if (!PeekPunct("]")) index = Expression(true).Value;
                if (!Accept("]")) SkipBalanced("]");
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

    std::vector<TValue> Arguments(std::string_view close) {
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
            args.push_back(Expression(true).Value);
            if (pos_ == before) ++pos_;
            if (args.size() > 64 || !Budget()) {
                SkipBalanced(close);
                break;
            }
        }
        return args;
    }

    TOperand Index(const TOperand& base, const TValue& index, bool call) {
        const std::uint32_t line = Line();
        const TValue& v = base.Value;
        TOperand out;
        const std::string key = index.Text ? *index.Text : std::string();
        if (v.Object == "superglobal" || v.Object == "uploads" || v.Object == "request" || v.Object == "requestinput") {
            const std::string what = (v.Object == "superglobal" || v.Object == "uploads") ? base.Name + (index.Text ? "[" + Quoted(key) + "]" : "[...]")
                                                                                          : RequestText(base, index);
            out.Value = Source(what, line);
            out.Value.Trail = AddStep(evalTrail_, v.Trail ? v.Trail->Line : line, "request input: " + what);
            out.Value.Object = v.Object == "request" ? "requestinput" : v.Object == "uploads" ? "upload" : "";
            out.Name = base.Name + "[" + Quoted(key) + "]";
            return out;
        }
        // An upload's temporary file, size and error are the server's, not the request's.
        if (v.Object == "upload") {
            // The temporary file holds what was uploaded: content from the request, at a path it does not choose.
            if (index.Text && key == "tmp_name") out.Value.Object = "uploadedfile";
            if (index.Text && (key == "tmp_name" || key == "size" || key == "error")) return out;
            out.Value = v;
            out.Value.Object.clear();
            return out;
        }
        // The temporary files of a multiple upload: "tmp_name"[$i] is still an uploaded file.
        if (v.Object == "uploadedfile") {
            out.Value = v;
            return out;
        }
        if (v.Object == "server" || v.Object == "servervariables") {
            if (index.Text && IsInputServerKey(key)) out.Value = Source(base.Name + "[" + Quoted(key) + "]", line);
            return out;
        }
        if (v.Object == "globals" && index.Text) {
            const std::string name = "$" + key;
            if (IsInputSuperglobal(name)) return ReadVariable(name, line, true);
            out.Place = name;
            if (const TValue* global = Lookup(Global(), name)) out.Value = *global;
            return out;
        }
        if (v.Object == "session" && index.Text) {
            out.Place = "session:" + key;
            if (const TValue* stored = Lookup(Global(), out.Place)) out.Value = *stored;
            return out;
        }
        if (index.Text && v.Text) {
            if (const auto at = NumberOf(index); at && *at >= 0 && static_cast<std::size_t>(*at) < v.Text->size()) {
                out.Value = Constant(std::string(1, (*v.Text)[static_cast<std::size_t>(*at)]));
                out.Value.Folded = true;
                return out;
            }
        }
        if (index.Text && v.List) {
            if (const auto at = NumberOf(index); at && *at >= 0 && static_cast<std::size_t>(*at) < v.List->size()) {
                out.Value = Constant((*v.List)[static_cast<std::size_t>(*at)]);
                out.Value.Folded = true;
                return out;
            }
        }
        if (!base.Place.empty()) {
            if (index.Text) {
                out.Place = base.Place + '\x1F' + key;
                if (const TValue* element = FindVar(out.Place)) {
                    out.Value = *element;
                    return out;
                }
            } else if (index.Tainted() == false && !call) {
                out.Place = base.Place + '\x1F';
            }
        }
        out.Value = v;
        out.Value.Text.reset();
        out.Value.List.reset();
        out.Value.Object.clear();
        // An element that input chooses from a clean array is still the array's.
        return out;
    }

    static std::string RequestText(const TOperand& base, const TValue& index) {
        std::string text = base.Member.empty() ? (base.Name.empty() ? "Request" : base.Name) : "Request." + base.Member;
        return text + (index.Text ? "(" + Quoted(*index.Text) + ")" : "(...)");
    }

    TOperand Member(const TOperand& base, const std::string& name) {
        TOperand out;
        out.Member = name;
        // Most receivers are nothing the rules know: they share one empty value.
        static const std::shared_ptr<TValue> kNothing = std::make_shared<TValue>();
        const TValue& b = base.Value;
        out.Receiver = (b.Text || b.List || b.Tainted() || b.Params || !b.Object.empty() || b.Decoded) ? std::make_shared<TValue>(b) : kNothing;
        out.Name = (base.Name.empty() ? std::string("...") : base.Name) + "." + name;
        const std::string lower = LowerText(name);
        const TValue& v = base.Value;
        if (v.Object == "request") {
            static const std::unordered_set<std::string_view> inputs = {
                "form", "querystring", "cookies", "params", "item", "files", "inputstream", "headers", "unvalidated",
                "rawurl", "querystringraw"};
            if (inputs.contains(lower)) {
                out.Value.Object = "requestinput";
                out.Value.Taint = TTaint::Direct;
                out.Value.Input = true;
                out.Value.Trail = AddStep(nullptr, Line(), "request input: Request." + name);
                return out;
            }
            if (lower == "servervariables") {
                out.Value.Object = "servervariables";
                return out;
            }
            return out;  // the request's other members: its URL, lengths, types
        }
        if (v.Object == "requestinput") {
            // Request.Form("a").Item, Request.Files[0].FileName: still the request's.
            out.Value = v;
            return out;
        }
        if (lower == "request" && dialect_ != TDialect::Php) {
            out.Value.Object = "request";
            return out;
        }
        if (lower == "session" && dialect_ != TDialect::Php) {
            out.Value.Object = "session";
            return out;
        }
        if (!base.Place.empty()) {
            out.Place = base.Place + (dialect_ == TDialect::Php ? "->" : ".") + name;
            if (const TValue* field = FindVar(out.Place)) {
                out.Value = *field;
                return out;
            }
            if (dialect_ == TDialect::Php) {
                if (const TValue* field = Lookup(Global(), "*->" + name)) {
                    out.Value = *field;
                    return out;
                }
                fieldMissed_ = fieldMissed_ || scopes_.size() > 1;
            }
        }
        // The library objects the rules name are .NET's, Java's and ASP's, not PHP's.
        if (const std::string_view object = KnownObject(dialect_, lower); !object.empty() && dialect_ != TDialect::Php) {
            out.Value.Object = std::string(object);
            return out;
        }
        if (v.Tainted()) out.Value = Carried(v, lower == "value" || lower == "text" ? v.Taint : TTaint::Derived);
        return out;
    }

    // "new X(args)", "new X[] {...}", C# "new X { A = b }".
    TOperand New() {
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

    TOperand Construct(const std::string& name, const std::vector<TValue>& args, std::uint32_t line) {
        const std::string lower = LowerText(name);
        TOperand out;
        out.Called = true;
        const TCallRule* rule = ConstructorRule(lower);
        if (!rule) {
            out.Value.Object = std::string(KnownObject(dialect_, lower));
            // A class of this file: its constructor is a function of the same name.
            if (const std::string own = OwnFunction(name); !own.empty()) {
                out.Value = ApplySummary(own, args, line, name);
                out.Value.Object = lower;
            } else {
                for (const TValue& arg : args) {
                    if (arg.Tainted()) out.Value = Union(out.Value, Carried(arg, arg.Taint));
                }
                if (out.Value.Tainted()) out.Value.Taint = std::min(out.Value.Taint, TTaint::Derived);
            }
            return out;
        }
        out.Value = ApplyRule(*rule, name, "new " + name, args, nullptr, line);
        if (out.Value.Object.empty()) out.Value.Object = lower;
        return out;
    }

    // ---- calls ----------------------------------------------------------------------------
    TOperand Call(const TOperand& callee, const std::vector<TValue>& args) {
        const std::uint32_t line = Line();
        TOperand out;
        out.Called = true;
        if (!Budget()) return out;
        const TValue& v = callee.Value;
        // Request("a"), Request.Form("a"), Request.ServerVariables("HTTP_X").
        if (v.Object == "request" || v.Object == "requestinput" || v.Object == "servervariables") {
            return Index(callee, args.empty() ? TValue{} : args[0], true);
        }
        // A method: "receiver.name(args)".
        if (!callee.Member.empty() && callee.Receiver) {
            out.Value = MethodCall(callee, args, line);
            return out;
        }
        // A Basic array element: a(1).
        if (IsBasic(dialect_) && !callee.Place.empty() && FindVar(callee.Place) && !functions_.contains(LowerText(callee.Name))) {
            return Index(callee, args.empty() ? TValue{} : args[0], true);
        }
        // A call through a value: $f(...), $a['x'](...), (expr)(...).
        // Only PHP calls a function named by a string; elsewhere a call through a value is an
        // element or a function object, and carries what the value holds.
        if (dialect_ != TDialect::Php && callee.Name.empty()) {
            out.Value = Carried(v, TTaint::Derived);
            return out;
        }
        if (dialect_ == TDialect::Php && (callee.Name.empty() || callee.Name.starts_with('$'))) {
            out.Value = DynamicCall(callee, args, line);
            return out;
        }
        out.Value = FunctionCall(callee.Name, args, line, false);
        return out;
    }

    TValue DynamicCall(const TOperand& callee, const std::vector<TValue>& args, std::uint32_t line) {
        const TValue& f = callee.Value;
        const std::string shown = callee.Name.empty() ? "(...)" : callee.Name;
        if (f.Text) {
            const std::string name = LowerText(*f.Text);
            const std::string call = shown + " = " + Quoted(*f.Text);
            const TCallRule* rule = FunctionRule(dialect_, name);
            const bool sink = rule && rule->Action >= TAction::SinkCode && rule->Action <= TAction::SinkPregReplace;
            if (IsDangerousCallee(name)) {
                bool input = false;
                for (const TValue& arg : args) input = input || (arg.Tainted() && arg.Input);
                if (f.Folded || input) {
                    Report(input ? TRisk::Certain : TRisk::Dangerous, TSinkKind::DynamicCall, call, f, line,
                           shown + "(...) calls " + Quoted(*f.Text) + (input ? " with request input" : ", a name built to hide it"));
                }
            } else if (sink && f.Decoded) {
                // Any other function that runs what it is given, named through a decoder.
                Report(TRisk::Dangerous, TSinkKind::DynamicCall, call, f, line,
                       shown + "(...) calls " + Quoted(*f.Text) + ", a name decoded to hide it");
            }
            return FunctionCall(*f.Text, args, line, true);
        }
        if (f.Tainted()) {
            Sink(TSinkKind::DynamicCall, shown + "(...)", f, line);
            return Carried(f, TTaint::Derived);
        }
        TValue out;
        for (const TValue& arg : args) {
            if (arg.Tainted()) out = Union(out, Carried(arg, TTaint::Derived));
        }
        return out;
    }

    TValue FunctionCall(const std::string& name, const std::vector<TValue>& args, std::uint32_t line, bool throughValue) {
        const std::string lower = LowerText(name);
        if (const std::string own = OwnFunction(name); !own.empty()) return ApplySummary(own, args, line, name);
        if (!throughValue) CalledUnknown(name);
        // escapeshellcmd quotes a command's metacharacters, but input that starts the command
        // still names the program.
        if (dialect_ == TDialect::Php && lower == "escapeshellcmd" && !args.empty() && args[0].Leads) return args[0];
        if (const TCallRule* rule = FunctionRule(dialect_, lower)) return ApplyRule(*rule, lower, name, args, nullptr, line);
        // A file opened for writing: what is written to it is judged with the path it was opened on.
        if (dialect_ == TDialect::Php && lower == "fopen" && args.size() >= 2 && args[1].Text &&
            args[1].Text->find_first_of("waxc") != std::string::npos) {
            TValue stream = args[0].Tainted() ? Carried(args[0], args[0].Taint) : TValue{};
            stream.Object = "outputfile";
            return stream;
        }
        // mb_ereg_replace with the "e" option evaluates its replacement.
        if (dialect_ == TDialect::Php && (lower == "mb_ereg_replace" || lower == "mb_eregi_replace") && args.size() >= 4 &&
            args[3].Text && args[3].Text->find('e') != std::string::npos) {
            CodeSink(name + " \"e\"", args[1], line);
            return {};
        }
        // getenv("HTTP_X") reads a request header, as $_SERVER does.
        if (dialect_ == TDialect::Php && lower == "getenv" && !args.empty() && args[0].Text) {
            if (IsInputServerKey(*args[0].Text)) return Source("getenv(" + Quoted(*args[0].Text) + ")", line);
            return {};
        }
        if (dialect_ == TDialect::Php && lower == "define" && args.size() >= 2 && args[0].Text) {
            Store("const:" + *args[0].Text, args[1]);
            return {};
        }
        TValue out;
        for (const TValue& arg : args) {
            if (arg.Tainted()) out = Union(out, Carried(arg, TTaint::Derived));
        }
        return out;
    }

    TValue MethodCall(const TOperand& callee, const std::vector<TValue>& args, std::uint32_t line) {
        const TValue& receiver = *callee.Receiver;
        const std::string lower = LowerText(callee.Member);
        const std::string shown = callee.Name;
        // The request's own methods: Request.Form.Get("a"), request.getParameter("a").
        if ((receiver.Object == "servervariables") && !args.empty()) {
            TOperand base;
            base.Value = receiver;
            base.Name = "Request.ServerVariables";
            return Index(base, args[0], true).Value;
        }
        // Java sessions: values set from the request come back from them.
        if (receiver.Object == "session" && (lower == "setattribute" || lower == "putvalue") && args.size() >= 2 && args[0].Text) {
            Global().Vars["session:" + *args[0].Text] = args[1];
            return {};
        }
        if (receiver.Object == "session" && (lower == "getattribute" || lower == "getvalue") && !args.empty() && args[0].Text) {
            if (const TValue* stored = Lookup(Global(), "session:" + *args[0].Text)) return *stored;
            return {};
        }
        // Reflection: a method named by text, then invoked.
        if (lower == "getmethod" || lower == "getdeclaredmethod") {
            TValue method;
            if (!args.empty() && args[0].Text) method.Object = "method:" + LowerText(*args[0].Text);
            else if (!args.empty() && args[0].Tainted()) method = Carried(args[0], args[0].Taint), method.Object = "method:?";
            method.Folded = !args.empty() && args[0].Folded;
            return method;
        }
        if (lower == "invoke" && receiver.Object.starts_with("method:")) {
            const std::string target = receiver.Object.substr(7);
            if (target == "?") {
                Sink(TSinkKind::DynamicCall, shown, receiver, line);
                return {};
            }
            const std::vector<TValue> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
            const TValue object = args.empty() ? TValue{} : args[0];
            if (const TCallRule* rule = MethodRule(dialect_, target, object.Object.empty() ? std::string_view{} : object.Object)) {
                return ApplyRule(*rule, target, shown + " of " + Quoted(target), rest, &object, line);
            }
            // Reflection spells out what it hides: exec and defineClass count whoever receives them.
            if (target == "exec" || target == "start" || target == "command") {
                for (const TValue& arg : rest) Sink(TSinkKind::Command, "reflective " + target, arg, line);
            } else if (target == "defineclass") {
                for (const TValue& arg : rest) Sink(TSinkKind::ClassLoad, "reflective defineClass", arg, line);
                ReportFoldedReflection(receiver, target, line);
            } else if (target == "eval") {
                for (const TValue& arg : rest) Sink(TSinkKind::Code, "reflective eval", arg, line);
            }
            if (target == "getruntime") {
                TValue runtime;
                runtime.Object = "runtime";
                return runtime;
            }
            return {};
        }
        if (lower == "forname" && !args.empty() && args[0].Text) {
            TValue type;
            type.Object = "class:" + LowerText(*args[0].Text);
            return type;
        }
        // OpenTextFile for writing (2) or appending (8) is CreateTextFile by another name.
        if (lower == "opentextfile" && receiver.Object == "scripting.filesystemobject" && args.size() >= 2 && args[1].Text &&
            (*args[1].Text == "2" || *args[1].Text == "8")) {
            FileWrite(shown, &args[0], nullptr, line);
            TValue stream = args[0].Tainted() ? Carried(args[0], args[0].Taint) : TValue{};
            stream.Object = "outputfile";
            return stream;
        }
        // A stream opened on a file: what is written to it.
        if (receiver.Object == "outputfile" && (lower == "write" || lower == "print" || lower == "println" || lower == "append")) {
            FileWrite(shown, &receiver, args.empty() ? nullptr : &args[0], line);
            return {};
        }
        // This file's own methods, whatever object they are called on.
        if (const std::string own = OwnFunction(callee.Member); !own.empty()) return ApplySummary(own, args, line, shown);
        const TCallRule* rule = MethodRule(dialect_, lower, receiver.Object);
        if (!rule) CalledUnknown(callee.Member);
        if (rule) return ApplyRule(*rule, lower, shown, args, &receiver, line);
        // An unknown method: of request input, it is still input, a step removed.
        TValue out;
        if (receiver.Tainted()) out = Carried(receiver, TTaint::Derived);
        for (const TValue& arg : args) {
            if (arg.Tainted()) out = Union(out, Carried(arg, TTaint::Derived));
        }
        return out;
    }

    // A call of a function the file has not defined (yet): if it defines it later, a second
    // reading lets the call use what the definition does.
    void CalledUnknown(const std::string& name) {
        if (calledUnknown_.size() < 4096) calledUnknown_.insert(name);
    }
    bool CalledBeforeDefinition() const {
        for (const std::string& name : calledUnknown_) {
            if (!OwnFunction(name).empty()) return true;
        }
        return false;
    }

    // The key of the file's own function of that name: as written (Java, C#), else lower-case
    // (PHP and Basic ignore the case of function names); empty when the file defines none.
    std::string OwnFunction(std::string_view name) const {
        if (functions_.contains(std::string(name))) return std::string(name);
        std::string lower = LowerText(name);
        return functions_.contains(lower) ? lower : std::string();
    }

    void ReportFoldedReflection(const TValue& method, const std::string& target, std::uint32_t line) {
        if (method.Folded) Report(TRisk::Dangerous, TSinkKind::ClassLoad, "reflective " + target, method, line);
    }

    TValue ApplySummary(const std::string& function, const std::vector<TValue>& args, std::uint32_t line, const std::string& shown) {
        const TSummary summary = functions_[function];
        for (const TSinkUse& use : summary.Sinks) {
            for (std::size_t i = 0; i < args.size() && i < kMaxParams; ++i) {
                if (!(use.Params & (1u << i)) || !args[i].Tainted() || !args[i].Input) continue;
                TValue culprit = args[i];
                culprit.Taint = std::min(culprit.Taint, use.Taint);
                culprit.Trail = AddStep(culprit.Trail, line, "passed to " + shown + "()");
                Report(RiskOf(use.Sink, culprit.Taint), use.Sink, use.Call, culprit, use.Line,
                       use.Call + "(...) in " + shown + "()");
            }
            // A parameter that reaches a sink inside reaches it from here too when it is ours.
            if (scopes_.size() > 1) {
                for (std::size_t i = 0; i < args.size() && i < kMaxParams; ++i) {
                    if ((use.Params & (1u << i)) && args[i].Params && Scope().Summary.Sinks.size() < 64) {
                        Scope().Summary.Sinks.push_back(TSinkUse{args[i].Params, use.Sink, std::min(args[i].Taint, use.Taint), use.Call, use.Line, args[i].Trail});
                    }
                }
            }
        }
        if (!summary.Returns) return {};
        TValue out;
        const TValue& ret = summary.Return;
        if (ret.Text && !ret.Params) {
            out = ret;
            out.Folded = true;
            return out;
        }
        if (ret.Input) out = ret;
        for (std::size_t i = 0; i < args.size() && i < kMaxParams; ++i) {
            if ((ret.Params & (1u << i)) && args[i].Tainted()) {
                TValue carried = Carried(args[i], std::min(args[i].Taint, ret.Taint));
                out = out.Tainted() ? Union(out, carried) : carried;
            }
        }
        out.Object = ret.Object;
        return out;
    }

    // ---- rules ----------------------------------------------------------------------------
    static const TValue* Arg(const std::vector<TValue>& args, int index) {
        if (index == kLastArg) return args.empty() ? nullptr : &args.back();
        if (index < 0 || static_cast<std::size_t>(index) >= args.size()) return nullptr;
        return &args[static_cast<std::size_t>(index)];
    }

    // The argument a sink acts on: the named one, or the most tainted for kAnyArg.
    static TValue Culprit(const std::vector<TValue>& args, int index, const TValue* receiver) {
        if (index == kAnyArg) {
            TValue worst;
            for (const TValue& arg : args) {
                if (arg.Taint > worst.Taint || (!worst.Tainted() && arg.Text && !worst.Text)) worst = arg;
            }
            if (args.empty() && receiver) return *receiver;
            return worst;
        }
        const TValue* arg = Arg(args, index);
        return arg ? *arg : TValue{};
    }

    TValue ApplyRule(const TCallRule& rule, const std::string& lower, const std::string& shown, const std::vector<TValue>& args,
                     const TValue* receiver, std::uint32_t line) {
        const std::string call = shown;
        switch (rule.Action) {
            case TAction::Source: {
                const TValue* key = Arg(args, 0);
                return Source(shown + (key && key->Text ? "(" + Quoted(*key->Text) + ")" : "(...)"), line);
            }
            case TAction::Passthrough: {
                // s.getBytes("UTF-8"): the receiver is the data and the argument an option, so
                // input in the receiver passes whatever the arguments are.
                const bool receiverCarries = receiver && receiver->Tainted() && (args.empty() || !args[0].Tainted());
                if (!args.empty() && !receiverCarries) {
                    TValue out = args[0];
                    out.Object.clear();
                    // php://input read as a file is the request body.
                    if (args[0].Text && StartsWithNoCase(*args[0].Text, "php://input")) return Source(shown + "(\"php://input\")", line);
                    return out;
                }
                if (receiver) {
                    TValue out = *receiver;
                    if (out.Object != "requestinput") out.Object.clear();  // Request.Form.ToString() is still the form
                    return out;
                }
                return {};
            }
            case TAction::Sanitize:
                return {};
            case TAction::Extract:
                // Only the request's own array: extract() of an application's array of settings is not.
                if (!args.empty() && args[0].Taint == TTaint::Direct && args[0].Input && (args.size() == 1 || lower == "extract")) {
                    extracted_ = true;
                }
                return {};
            case TAction::MakeObject: {
                TValue out;
                if (const std::string_view fixed = KnownObject(dialect_, lower); !fixed.empty()) out.Object = std::string(fixed);
                else if (!args.empty() && args[0].Text) out.Object = LowerText(*args[0].Text);
                return out;
            }
            case TAction::SinkCode:
                CodeSink(call, Culprit(args, rule.Arg, receiver), line);
                return {};
            case TAction::SinkCommand: {
                const TValue culprit = Culprit(args, rule.Arg, receiver);
                Sink(TSinkKind::Command, call, culprit, line);
                TValue out;
                if (culprit.Tainted()) out = Carried(culprit, TTaint::Derived);
                return out;
            }
            case TAction::SinkClassLoad:
                Sink(TSinkKind::ClassLoad, call, Culprit(args, rule.Arg, receiver), line);
                return {};
            case TAction::SinkLookup:
                Sink(TSinkKind::Lookup, call, Culprit(args, rule.Arg, receiver), line);
                return {};
            case TAction::SinkCallback:
                CallbackSink(call, args, rule.Arg, line);
                return {};
            case TAction::SinkPregReplace:
                PregReplace(call, args, line);
                return args.size() > 2 ? Carried(args[2], TTaint::Derived) : TValue{};
            case TAction::SinkFileWrite: {
                // Request.Files[0].SaveAs(path): the receiver is what is written.
                const TValue* content = rule.Arg2 == kNoArg && receiver && receiver->Tainted() ? receiver : Arg(args, rule.Arg2);
                const TValue* path = Arg(args, rule.Arg);
                FileWrite(call, path, content, line);
                // A stream on a file: its writes are judged with the path it was opened on.
                TValue stream;
                if (path && path->Tainted()) stream = Carried(*path, path->Taint);
                stream.Object = "outputfile";
                return stream;
            }
            case TAction::SinkInclude:
                if (!args.empty()) Include(call, args[0], line);
                return {};
            default:
                return Fold(rule.Action, args, receiver, line, rule.Arg);
        }
    }

    void CodeSink(const std::string& call, const TValue& code, std::uint32_t line) {
        if (code.Tainted()) {
            Sink(TSinkKind::Code, call, code, line);
            return;
        }
        if (code.Text) {
            RunCode(*code.Text, line, code);
            if (code.Decoded && code.Text->size() >= 64) {
                Report(TRisk::Suspicious, TSinkKind::EncodedCode, call, code, line,
                       call + "(...) runs " + std::to_string(code.Text->size()) + " bytes of decoded code");
            }
            return;
        }
        if (code.Decoded) Report(TRisk::Suspicious, TSinkKind::EncodedCode, call, code, line, call + "(...) runs code built by a decoder");
    }

    // Constant code reached code execution: it is read as code of the same dialect, in place.
    void RunCode(const std::string& code, std::uint32_t line, const TValue& origin) {
        if (evalDepth_ >= kMaxEvalDepth || decodedTotal_ + code.size() > kMaxDecodedTotal) return;
        decodedTotal_ += code.size();
        ++evalDepth_;
        const std::vector<TToken> tokens = TokenizeCode(code, dialect_, line);
        stepLimit_ += tokens.size() * kStepsPerToken;
        const TTrail saved = evalTrail_;
        evalTrail_ = AddStep(origin.Trail, line, "runs " + Quoted(code));
        RunTokens(tokens);
        evalTrail_ = saved;
        --evalDepth_;
    }

    void CallbackSink(const std::string& call, const std::vector<TValue>& args, int index, std::uint32_t line) {
        const TValue* callback = Arg(args, index);
        if (!callback) return;
        if (callback->Tainted()) {
            Sink(TSinkKind::Callback, call, *callback, line, call + "(...) calls the function the request names");
            return;
        }
        if (!callback->Text) return;
        const std::string name = LowerText(*callback->Text);
        if (!IsDangerousCallee(name)) return;
        bool input = false;
        for (const TValue& arg : args) input = input || (&arg != callback && arg.Tainted() && arg.Input);
        if (input) {
            TValue culprit;
            for (const TValue& arg : args) {
                if (&arg != callback && arg.Tainted()) culprit = arg;
            }
            Report(TRisk::Certain, TSinkKind::Callback, call, culprit, line,
                   call + "(...) calls " + Quoted(*callback->Text) + " on request input");
        } else if (callback->Folded) {
            Report(TRisk::Dangerous, TSinkKind::Callback, call, *callback, line,
                   call + "(...) calls " + Quoted(*callback->Text) + ", a name built to hide it");
        } else if (name == "assert" || name == "create_function" || name == "eval") {
            // Code evaluation handed over as a callback runs whatever later reaches it.
            Report(TRisk::Dangerous, TSinkKind::Callback, call, *callback, line,
                   call + "(...) hands " + Quoted(*callback->Text) + " the values it calls it with");
        } else {
            Report(TRisk::Suspicious, TSinkKind::Callback, call, *callback, line,
                   call + "(...) hands " + Quoted(*callback->Text) + " the values it calls it with");
        }
    }

    void PregReplace(const std::string& call, const std::vector<TValue>& args, std::uint32_t line) {
        if (args.size() < 2) return;
        const TValue& pattern = args[0];
        const TValue& replacement = args[1];
        bool evaluates = false;
        if (pattern.Text) {
            std::string_view p = *pattern.Text;
            while (!p.empty() && IsBlank(static_cast<unsigned char>(p.front()))) p.remove_prefix(1);
            if (!p.empty()) {
                char close = p.front();
                if (close == '(') close = ')';
                else if (close == '{') close = '}';
                else if (close == '[') close = ']';
                else if (close == '<') close = '>';
                const std::size_t end = p.rfind(close);
                if (end != std::string_view::npos && end > 0) evaluates = p.substr(end + 1).find('e') != std::string_view::npos;
            }
        } else if (pattern.Tainted() && pattern.Input) {
            // The request chooses the pattern, and so its modifiers.
            if (replacement.Tainted()) Sink(TSinkKind::Code, call, pattern, line);
            return;
        }
        if (evaluates) CodeSink(call + " /e", replacement, line);
    }

    void FileWrite(const std::string& call, const TValue* path, const TValue* content, std::uint32_t line) {
        const bool pathInput = path && path->Tainted() && path->Input && path->Taint == TTaint::Direct;
        const bool contentInput = content && ((content->Tainted() && content->Input) || content->Object == "uploadedfile");
        if (pathInput && contentInput) {
            Report(TRisk::Dangerous, TSinkKind::FileWrite, call, *content, line,
                   call + "(...) writes request input to a file the request names");
        } else if (pathInput) {
            Report(TRisk::Suspicious, TSinkKind::FileWrite, call, *path, line, call + "(...) writes where the request says");
        } else if (contentInput && content->Tainted() && content->Taint == TTaint::Direct && path) {
            Report(TRisk::Suspicious, TSinkKind::FileWrite, call, *content, line, call + "(...) writes request input");
        }
        if (path && !path->Input && path->Params && content && content->Params && scopes_.size() > 1) {
            Sink(TSinkKind::FileWrite, call, *path, line);
        }
        if (content && content->Text && !content->Tainted()) WrittenPage(call, path, *content, line);
    }

    // A dropper: constant text written to a file is a page of its own, read as one. A page that
    // would be a back door makes the file that writes it one too.
    void WrittenPage(const std::string& call, const TValue* path, const TValue& content, std::uint32_t line) {
        if (writtenDepth_ >= 1 || content.Text->size() < 16 || decodedTotal_ + content.Text->size() > kMaxDecodedTotal) return;
        const std::string& page = *content.Text;
        if (page.find("<?") == std::string::npos && page.find("<%") == std::string::npos) return;
        TLanguages language = path && path->Text ? LanguageOfName(*path->Text) : 0;
        if (language != kLanguagePhp && language != kLanguageAsp && language != kLanguageAspx && language != kLanguageJsp) {
            language = language_;
        }
        decodedTotal_ += page.size();
        const TAnalysis written = TAnalyser(language, writtenDepth_ + 1).Run(page);
        if (!written.Finding || written.Finding->Risk < TRisk::Dangerous) return;
        const TFinding& inner = *written.Finding;
        Report(inner.Risk, TSinkKind::FileWrite, call, content, line,
               call + "(...) writes a page whose line " + std::to_string(inner.Line) + " reaches " + inner.Call);
    }

    void Include(const std::string& call, const TValue& target, std::uint32_t line) {
        if (target.Tainted()) {
            Sink(TSinkKind::Include, call, target, line);
            return;
        }
        if (!target.Text) return;
        if (StartsWithNoCase(*target.Text, "php://input")) {
            Report(TRisk::Certain, TSinkKind::Include, call, target, line, call + " \"php://input\" runs the request body");
        } else if (StartsWithNoCase(*target.Text, "data:")) {
            Report(TRisk::Dangerous, TSinkKind::Include, call, target, line, call + " of a data: stream runs the text it holds");
        }
    }

    // ---- folding --------------------------------------------------------------------------
    TValue Fold(TAction action, const std::vector<TValue>& args, const TValue* receiver, std::uint32_t line, int ruleArg = 0) {
        // The subject: the first argument, or the receiver of a string method ("s".replace(...));
        // a decoder object's method decodes its argument.
        const bool method = receiver != nullptr;
        const bool onReceiver = action == TAction::FoldReplace || action == TAction::FoldReplaceNoCase ||
                                action == TAction::FoldSubstring || action == TAction::FoldSubstringLen ||
                                action == TAction::FoldLower || action == TAction::FoldUpper || action == TAction::FoldTrim ||
                                action == TAction::FoldReverse || action == TAction::FoldConcat;
        const TValue* subject = method && (onReceiver || args.empty()) ? receiver : Arg(args, 0);
        if ((action == TAction::FoldReplace || action == TAction::FoldReplaceNoCase) && !method && ruleArg == 2) subject = Arg(args, 2);
        if (action == TAction::FoldPack) subject = Arg(args, 1);
        if ((action == TAction::FoldConcat || action == TAction::FoldChr) && method && receiver->Text == std::nullopt && !args.empty() &&
            receiver->Object.empty() && !receiver->Tainted()) {
            subject = &args[0];
        }
        TValue out;
        const auto known = [&](std::string text, bool decoder) {
            if (text.size() > kMaxDecodedText || decodedTotal_ + text.size() > kMaxDecodedTotal) return TValue{};
            decodedTotal_ += text.size();
            TValue value = Constant(std::move(text));
            value.Folded = true;
            value.Decoded = decoder || (subject && subject->Decoded);
            value.Trail = subject ? subject->Trail : TTrail{};
            if (decoder && value.Text->size() >= 4 && subject) {
                value.Trail = AddStep(value.Trail, line, "decoded to " + Quoted(*value.Text));
            }
            return value;
        };
        std::optional<std::string> text;
        bool decoder = false;
        const std::string* s = subject && subject->Text ? &*subject->Text : nullptr;
        const auto number = [&](int index) { const TValue* a = Arg(args, index); return a ? NumberOf(*a) : std::nullopt; };
        switch (action) {
            case TAction::FoldBase64: if (s) text = DecodeBase64(*s); decoder = true; break;
            case TAction::FoldHex: if (s) text = DecodeHex(*s); decoder = true; break;
            case TAction::FoldPack: if (s) text = DecodeHex(*s); decoder = true; break;
            case TAction::FoldUrl: if (s) text = DecodeUrl(*s, true); decoder = true; break;
            case TAction::FoldRawUrl: if (s) text = DecodeUrl(*s, false); decoder = true; break;
            case TAction::FoldRot13: if (s) text = Rot13(*s); decoder = true; break;
            case TAction::FoldReverse: if (s) text = Reversed(*s); decoder = true; break;
            // gzinflate, gzuncompress and gzdecode give what a stream cut short holds, as PHP does.
            case TAction::FoldInflate: if (s) text = Inflate(*s, TCompression::Raw, kMaxDecodedText, TInflateEnd::AnyOutput); decoder = true; break;
            case TAction::FoldUncompress: if (s) text = Inflate(*s, TCompression::Zlib, kMaxDecodedText, TInflateEnd::AnyOutput); decoder = true; break;
            case TAction::FoldGzdecode: if (s) text = Inflate(*s, TCompression::Gzip, kMaxDecodedText, TInflateEnd::AnyOutput); decoder = true; break;
            case TAction::FoldStripSlashes: if (s) text = StripSlashes(*s); break;
            case TAction::FoldLower: if (s) text = LowerText(*s); break;
            case TAction::FoldUpper: if (s) text = UpperCase(*s); break;
            case TAction::FoldUcfirst:
                if (s) {
                    text = *s;
                    if (!text->empty() && (*text)[0] >= 'a' && (*text)[0] <= 'z') (*text)[0] = static_cast<char>((*text)[0] - 32);
                }
                break;
            case TAction::FoldTrim:
                if (s && (method ? args.empty() : args.size() <= 1)) {
                    std::string_view t = *s;
                    while (!t.empty() && (IsBlank(static_cast<unsigned char>(t.front())) || t.front() == '\n' || t.front() == '\0')) t.remove_prefix(1);
                    while (!t.empty() && (IsBlank(static_cast<unsigned char>(t.back())) || t.back() == '\n' || t.back() == '\0')) t.remove_suffix(1);
                    text = std::string(t);
                }
                break;
            case TAction::FoldChr: {
                // Every argument is a character code (String.fromCharCode takes several).
                std::string chars;
                bool all = !args.empty();
                for (const TValue& arg : args) {
                    const auto code = NumberOf(arg);
                    if (!code) {
                        all = false;
                        break;
                    }
                    if (*code >= 0 && *code < 256) chars += static_cast<char>(*code);
                    else AppendUtf8(chars, static_cast<std::uint32_t>(std::clamp<long long>(*code, 0, 0x10FFFF)));
                }
                if (all) {
                    TValue value = known(std::move(chars), false);
                    value.Decoded = true;  // text spelt as numbers hides it
                    return value;
                }
                break;
            }
            case TAction::FoldReplace:
            case TAction::FoldReplaceNoCase: {
                const bool noCase = action == TAction::FoldReplaceNoCase;
                const TValue *from, *to;
                if (method) from = Arg(args, 0), to = Arg(args, 1);
                else if (ruleArg == 2) from = Arg(args, 0), to = Arg(args, 1);
                else from = Arg(args, 1), to = Arg(args, 2);
                if (s && from && to && from->Text && to->Text) text = ReplaceAll(*s, *from->Text, *to->Text, noCase);
                else if (s && from && to && from->List && to->Text) {
                    std::string current = *s;
                    bool ok = true;
                    for (const std::string& f : *from->List) {
                        const auto replaced = ReplaceAll(current, f, *to->Text, noCase);
                        if (!replaced) { ok = false; break; }
                        current = *replaced;
                    }
                    if (ok) text = current;
                }
                break;
            }
            case TAction::FoldSubstr:
            case TAction::FoldMid:
            case TAction::FoldSubstring:
            case TAction::FoldSubstringLen:
            case TAction::FoldLeft:
            case TAction::FoldRight: {
                if (!s) break;
                const long long size = static_cast<long long>(s->size());
                const int first = method ? 0 : 1;
                const auto a = number(first), b = number(first + 1);
                long long start = 0, length = size;
                switch (action) {
                    case TAction::FoldSubstr:
                        if (!a) break;
                        start = *a < 0 ? std::max(0LL, size + *a) : *a;
                        length = b ? (*b < 0 ? std::max(0LL, size - start + *b) : *b) : size;
                        break;
                    case TAction::FoldMid:
                        if (!a) break;
                        start = *a - 1;
                        length = b ? *b : size;
                        break;
                    case TAction::FoldSubstring:
                        if (!a) break;
                        start = *a;
                        length = b ? *b - *a : size;
                        break;
                    case TAction::FoldSubstringLen:
                        if (!a) break;
                        start = *a;
                        length = b ? *b : size;
                        break;
                    case TAction::FoldLeft:
                        if (!a) break;
                        length = *a;
                        break;
                    default:
                        if (!a) break;
                        start = std::max(0LL, size - *a);
                        break;
                }
                if ((action != TAction::FoldRight && action != TAction::FoldLeft && !a) || start < 0 || length < 0) break;
                if (action == TAction::FoldLeft && !a) break;
                if (action == TAction::FoldRight && !a) break;
                if (start > size) start = size;
                text = s->substr(static_cast<std::size_t>(start), static_cast<std::size_t>(std::min(length, size - start)));
                break;
            }
            case TAction::FoldImplode: {
                const TValue* glue = Arg(args, 0);
                const TValue* list = Arg(args, 1);
                if (glue && glue->List && !list) list = glue, glue = nullptr;
                else if (glue && glue->List && list && list->Text) std::swap(glue, list);
                if (list && list->List && (!glue || glue->Text)) {
                    std::string joined;
                    for (std::size_t i = 0; i < list->List->size(); ++i) {
                        if (i > 0 && glue) joined += *glue->Text;
                        joined += (*list->List)[i];
                        if (joined.size() > kMaxDecodedText) break;
                    }
                    subject = list;
                    text = std::move(joined);
                } else if (list && list->Tainted()) {
                    subject = list;
                }
                break;
            }
            case TAction::FoldSplit:
            case TAction::FoldChunks: {
                // A known text cut into a known list, which an index then reads back.
                const TValue* whole = Arg(args, action == TAction::FoldSplit ? ruleArg : 0);
                if (!whole || !whole->Text || whole->Text->size() > kMaxDecodedText) break;
                auto list = std::make_shared<std::vector<std::string>>();
                std::string_view rest = *whole->Text;
                if (action == TAction::FoldChunks) {
                    const auto size = number(1).value_or(1);
                    if (size < 1) break;
                    while (!rest.empty() && list->size() < kMaxList) {
                        const std::size_t take = std::min(rest.size(), static_cast<std::size_t>(size));
                        list->emplace_back(rest.substr(0, take));
                        rest.remove_prefix(take);
                    }
                } else {
                    const TValue* delimiter = Arg(args, ruleArg == 0 ? 1 : 0);
                    const std::string by = delimiter && delimiter->Text ? *delimiter->Text : ruleArg == 0 && !delimiter ? " " : "";
                    if (by.empty()) break;
                    for (;;) {
                        const std::size_t at = rest.find(by);
                        if (list->size() + 1 >= kMaxList || at == std::string_view::npos) {
                            list->emplace_back(rest);
                            break;
                        }
                        list->emplace_back(rest.substr(0, at));
                        rest.remove_prefix(at + by.size());
                    }
                }
                TValue parts;
                parts.List = std::move(list);
                parts.Folded = true;
                parts.Decoded = whole->Decoded;
                parts.Trail = whole->Trail;
                return parts;
            }
            case TAction::FoldFormat: {
                // The format's text around the arguments makes them part of the result.
                const TValue* format = Arg(args, 0);
                bool all = format && format->Text;
                for (const TValue& arg : args) all = all && arg.Text.has_value();
                if (all) {
                    std::string formatted;
                    std::size_t next = 1;
                    const std::string& f = *format->Text;
                    for (std::size_t i = 0; i < f.size(); ++i) {
                        if (f[i] != '%' || i + 1 >= f.size()) {
                            formatted += f[i];
                            continue;
                        }
                        if (f[i + 1] == '%') {
                            formatted += '%';
                            ++i;
                            continue;
                        }
                        std::size_t j = i + 1;
                        while (j < f.size() && !IsAsciiLetter(static_cast<unsigned char>(f[j]))) ++j;
                        if (next < args.size()) formatted += *args[next++].Text;
                        i = j;
                    }
                    return known(std::move(formatted), false);
                }
                TValue merged;
                for (std::size_t i = 1; i < args.size(); ++i) {
                    if (args[i].Tainted()) merged = merged.Tainted() ? Union(merged, args[i]) : args[i];
                }
                merged.Text.reset();
                merged.Object.clear();
                if (merged.Tainted() && !(format && format->Text && *format->Text == "%s")) merged.Taint = std::min(merged.Taint, TTaint::Partial);
                return merged;
            }
            case TAction::FoldConcat: {
                std::string joined = method && receiver->Text ? *receiver->Text : std::string();
                bool all = !method || receiver->Text || (receiver->Object.empty() && !receiver->Tainted() && subject == &args[0]);
                for (const TValue& arg : args) {
                    if (!arg.Text) { all = false; break; }
                    joined += *arg.Text;
                }
                if (all) return known(std::move(joined), false);
                TValue merged = method ? Carried(*receiver, receiver->Taint) : Constant("");
                for (const TValue& arg : args) merged = Concat(merged, arg);
                merged.Text.reset();
                return merged;
            }
            default:
                break;
        }
        if (text) return known(std::move(*text), decoder);
        // Unknown text: its input passes through the decoder unchanged.
        if (subject && subject->Tainted()) {
            out = Carried(*subject, subject->Taint);
            out.Decoded = out.Decoded || decoder;
        } else if (subject) {
            out.Decoded = subject->Decoded || (decoder && !subject->Text);
            out.Trail = subject->Trail;
        }
        return out;
    }

    TLanguages language_;
    int writtenDepth_;  // how many written files deep this reading is (a dropper's payload is 1)
    TDialect dialect_ = TDialect::Php;
    std::vector<TTokenBlock> blocks_;
    const std::vector<TToken>* tokens_ = nullptr;
    std::size_t pos_ = 0;
    std::size_t steps_ = 0, stepLimit_ = 0;
    int depth_ = 0;
    int braceDepth_ = 0;
    int evalDepth_ = 0;
    std::size_t decodedTotal_ = 0;
    bool extracted_ = false;
    std::unordered_set<std::string> checked_;        // function + variable names checked against a list
    std::unordered_set<std::string> calledUnknown_;  // functions called while not (yet) defined
    bool fieldMissed_ = false;   // a method read a field no code had set yet
    bool taintedField_ = false;  // request input was stored in an object's field
    TTrail evalTrail_;  // how the constant code being read came to run, when it is
    std::vector<TScope> scopes_;
    std::unordered_map<std::string, TSummary> functions_;
    std::unordered_set<std::string> defined_;
    std::unordered_map<std::string, TValue> carried_;  // top-level values, for the second reading
    std::optional<TFinding> best_;
};

}  // namespace

TAnalysis AnalyseScript(std::string_view content, TLanguages language, TReading reading) {
    if (language != kLanguagePhp && language != kLanguageAsp && language != kLanguageAspx && language != kLanguageJsp) return {};
    // Every finding needs request input, a call that runs code, or text decoded to hide it: a
    // file with no trace of any of them is left unread, which is most of an application.
    if (reading == TReading::AfterQuickLook && !MayHoldAFlow(content, language)) {
        TAnalysis analysis;
        analysis.Complete = content.size() <= kMaxAnalysedBytes;
        return analysis;
    }
    return TAnalyser(language).Run(content);
}

}  // namespace webward::analysis
