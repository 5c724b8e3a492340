// The analyser behind AnalyseScript (ScriptAnalyser.h), internal to analysis/: one reading of a
// file's token blocks, with the scopes it keeps and the most serious finding so far. Its member
// functions are defined by stage:
//   ScriptAnalyser.cpp       the driver (Run) and the public entry
//   AnalyserStatements.cpp   the cursor's skips, names and scopes, statements of each dialect
//   AnalyserExpressions.cpp  operators, unary forms, primaries, postfixes, lists, "new"
//   AnalyserVariables.cpp    assignment, variables, request input, elements and members
//   AnalyserCalls.cpp        calls of functions, methods and constructors, summaries, rules
//   AnalyserFolding.cpp      pure functions evaluated on constant text
//   AnalyserSinks.cpp        sinks and findings, constant code and written pages read in turn
//   AnalyserCapabilities.cpp what the page lets its caller do: a file manager, a SQL console,
//                            a sniffer, a shell handed to a host
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/AnalyserValues.h"
#include "analysis/DecoderRun.h"
#include "analysis/LanguageRules.h"
#include "analysis/ScriptAnalyser.h"
#include "analysis/TokenText.h"
#include "analysis/Tokens.h"

namespace webward::analysis::detail {

inline constexpr int kMaxDepth = 160;                 // expression nesting read; deeper is skipped
inline constexpr std::size_t kStepsPerToken = 24;     // evaluation steps allowed per token read
inline constexpr std::size_t kMaxDecodedTotal = 16u << 20;  // bytes all folding steps may produce
inline constexpr int kMaxEvalDepth = 12;              // constant code read inside constant code
inline constexpr std::size_t kMaxList = 256;          // constant list elements kept
inline constexpr std::size_t kMaxParams = 32;
inline constexpr const char* kAnyVariable = "$$";  // the place of "$$name" when the name is not known

struct TScope {
    std::string Function;  // empty: the file's top level
    std::unordered_map<std::string, TValue> Vars;
    std::unordered_set<std::string> Globals;  // PHP "global $x"
    int EndDepth = -1;                        // brace depth that closes it; -1: Basic "End"
    TSummary Summary;
    std::vector<std::string> Params;          // PHP: as written, for running the function
    std::size_t BodyBegin = 0;                // PHP: its first token, after the "{"
};

// An operand as the parser sees it: its value, where it can be stored, and how it was named.
struct TOperand {
    TValue Value;
    std::string Place;     // variable key ("" when not storable)
    std::string Name;      // a bare name, as written
    std::string Member;    // a member's name when it is "receiver.member"
    std::shared_ptr<TValue> Receiver;
    std::string ReceiverPlace;  // the receiver's variable key, when it has one
    // A list literal's elements by key ("0", "1", or the key written), for an assignment to keep
    // them as elements of the variable: ['run' => function ...] called as $a['run'](...).
    std::shared_ptr<std::vector<std::pair<std::string, TValue>>> Elements;
    bool Called = false;   // the operand is a call's result
};

class TAnalyser {
public:
    explicit TAnalyser(TLanguages language, int writtenDepth = 0) : language_(language), writtenDepth_(writtenDepth) {}

    TAnalysis Run(std::string_view content);

private:
    // ---- the token cursor (its skips: AnalyserStatements.cpp) ----------------------------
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

    void SkipBalanced(std::string_view close);
    void SkipStatement();

    // ---- names and scopes (AnalyserStatements.cpp) ---------------------------------------
    std::string Key(std::string_view name) const {
        return (IsBasic(dialect_)) ? LowerText(name) : std::string(name);
    }
    TScope& Scope() { return scopes_.back(); }
    TScope& Global() { return scopes_.front(); }
    void Reset();
    const TValue* FindVar(const std::string& key);
    static const TValue* Lookup(TScope& scope, const std::string& key);
    void Store(const std::string& key, const TValue& value);
    // "$a[] = ...": the number the appended element gets, so that "$a[0]" reads it back.
    long long NextIndex(const std::string& place);
    // "$b = $a" for an array: $b's elements are $a's.
    void CopyElements(const std::string& from, const std::string& to);

    // ---- statements (AnalyserStatements.cpp) ---------------------------------------------
    void RunTokens(const std::vector<TToken>& tokens);
    void OpenBrace();
    void CloseBrace();
    void EndFunction();
    void Statement();
    void ExpressionStatement();
    bool SqlFollows() const;
    bool CaseLabel();
    void Condition();
    std::vector<std::string> Parameters();
    void BeginFunction(const std::string& name, const std::vector<std::string>& params, int endDepth);
    void BraceFunction(const std::string& name);
    bool PhpStatement();
    bool BasicStatement();
    static bool IsCLikeKeyword(std::string_view word);
    std::size_t MethodDefinitionName() const;
    bool CLikeStatement();
    void Return(const TValue& value);

    // ---- expressions (AnalyserExpressions.cpp) -------------------------------------------
    struct TOperator {
        int Precedence = 0;  // 0: not a binary operator here
        enum { Other, Concat, Assign, CompoundConcat, Compound, Ternary, Union, Compare, Bitwise } Kind = Other;
        char Byte = 0;  // the bitwise operator
    };
    TOperator BinaryOf(const TToken& t, bool assignAllowed) const;
    TOperand Expression(bool assignAllowed);
    TOperand Binary(int minPrecedence, bool assignAllowed);
    TValue Concat(const TValue& a, const TValue& b);
    static TValue Bitwise(char op, const TValue& a, const TValue& b);
    TOperand Unary();
    TOperand Closure();
    TOperand Parenthesised();
    static TOperand Value(TValue value);
    TOperand ListLiteral(std::string_view close);
    TOperand Primary();
    TOperand Postfix(TOperand operand);
    // The arguments up to `close`; `places`, when given, receives the variable key of each ("" for
    // one that is no variable).
    std::vector<TValue> Arguments(std::string_view close, std::vector<std::string>* places = nullptr);
    TOperand New();

    // ---- variables, elements and members (AnalyserVariables.cpp) -------------------------
    std::string Describe(const TValue& value) const;
    void Assign(const TOperand& target, const TValue& value, std::uint32_t line);
    static std::string DisplayName(const std::string& place);
    TOperand VariableVariable();
    TOperand ReadVariable(const std::string& name, std::uint32_t line, bool folded);
    void Checked(const std::string& variable);
    bool IsChecked(const std::string& variable) const;
    TValue Source(const std::string& what, std::uint32_t line);
    TOperand Index(const TOperand& base, const TValue& index, bool call);
    static std::string RequestText(const TOperand& base, const TValue& index);
    TOperand Member(const TOperand& base, const std::string& name);

    // ---- calls (AnalyserCalls.cpp) -------------------------------------------------------
    TOperand Construct(const std::string& name, const std::vector<TValue>& args, std::uint32_t line);
    // list.add(x), map.put(k, x), sb.append(x): the collection or builder of a variable holds
    // what it is given. Nothing when the call is no such fill.
    std::optional<TValue> Fill(const TOperand& callee, const std::string& lower, const std::vector<TValue>& args);
    TOperand Call(const TOperand& callee, const std::vector<TValue>& args);
    TValue DynamicCall(const TOperand& callee, const std::vector<TValue>& args, std::uint32_t line);
    TValue FunctionCall(const std::string& name, const std::vector<TValue>& args, std::uint32_t line,
                        bool throughValue);
    TValue MethodCall(const TOperand& callee, const std::vector<TValue>& args, std::uint32_t line);
    // A function of the file run on constant arguments (DecoderRun.h): its text, when it gives one.
    std::optional<TValue> RunOwnFunction(const std::string& function, const std::vector<TValue>& args, std::uint32_t line);
    void CalledUnknown(const std::string& name);
    bool CalledBeforeDefinition() const;
    std::string OwnFunction(std::string_view name) const;
    void ReportFoldedReflection(const TValue& method, const std::string& target, std::uint32_t line);
    TValue ApplySummary(const std::string& function, const std::vector<TValue>& args, std::uint32_t line,
                        const std::string& shown);

    // ---- rules (AnalyserCalls.cpp) -------------------------------------------------------
    static const TValue* Arg(const std::vector<TValue>& args, int index);
    static TValue Culprit(const std::vector<TValue>& args, int index, const TValue* receiver);
    TValue ApplyRule(const TCallRule& rule, const std::string& lower, const std::string& shown,
                     const std::vector<TValue>& args, const TValue* receiver, std::uint32_t line);

    // ---- folding (AnalyserFolding.cpp) ---------------------------------------------------
    TValue Fold(TAction action, const std::vector<TValue>& args, const TValue* receiver, std::uint32_t line,
                int ruleArg = 0);

    // ---- findings and sinks (AnalyserSinks.cpp) ------------------------------------------
    static TRisk RiskOf(TSinkKind sink, TTaint taint);
    // The steps of `value`'s trail, then `last` at `line`.
    static std::vector<TFlowStep> FlowOf(const TValue& value, std::uint32_t line, std::string last);
    // Request input that goes no further (an unknown call, a sanitiser): kept when its flow is the
    // longest so far, for a reading that finds nothing.
    void Stopped(const TValue& value, std::uint32_t line, const std::string& why);
    void Report(TRisk risk, TSinkKind sink, const std::string& call, const TValue& culprit, std::uint32_t line,
                std::string note = {});
    void Sink(TSinkKind sink, const std::string& call, const TValue& culprit, std::uint32_t line,
              const std::string& note = {});
    void CodeSink(const std::string& call, const TValue& code, std::uint32_t line);
    void RunCode(const std::string& code, std::uint32_t line, const TValue& origin);
    void CallbackSink(const std::string& call, const std::vector<TValue>& args, int index, std::uint32_t line);
    void PregReplace(const std::string& call, const std::vector<TValue>& args, std::uint32_t line);
    void FileWrite(const std::string& call, const TValue* path, const TValue* content, std::uint32_t line);
    void WrittenPage(const std::string& call, const TValue* path, const TValue& content, std::uint32_t line);
    void Include(const std::string& call, const TValue& target, std::uint32_t line);

    // ---- capabilities (AnalyserCapabilities.cpp) -----------------------------------------
    enum class TCallForm : std::uint8_t { Function, Method, Constructor };
    // What a call (its name lower-cased) lets the page do: file actions, database actions, a
    // socket control. Only values that carry input or a parameter can make it a capability.
    void CallCapabilities(TCallForm form, const std::string& lower, const std::string& shown,
                          const std::vector<TValue>& args, const TValue* receiver, std::uint32_t line);
    // A call that takes `action` on a file: noted when the request chooses its path.
    void FileAction(TFileAction action, const std::string& call, const TValue* path, std::uint32_t line);
    // The path a file call acts on that carries request input: either of its first two arguments
    // (a copy names two), else its receiver (Java's File); otherwise its first argument.
    static const TValue* PathArgument(const std::vector<TValue>& args, const TValue* receiver);
    // A call that connects to a database or runs a query: noted when the request chooses the
    // server or account (any argument), or the whole statement.
    void DatabaseAction(TDatabaseAction action, const std::string& call, const std::vector<TValue>& args,
                        std::uint32_t line);
    // After the reading: the actions noted make a file manager or a SQL console.
    void ReportCapabilities();
    // A connection the page opens (fsockopen, socket_create...) and what it reads from one: input
    // as much as the request's, which a shell handed to a host reads its commands from. Nothing
    // when the call is neither.
    std::optional<TValue> Connection(const std::string& lower, const std::string& shown, const std::vector<TValue>& args,
                                     std::uint32_t line);
    // socket.IOControl(IOControlCode.ReceiveAll, ...): the socket sees every packet, a sniffer.
    void SocketControl(const std::string& call, const std::vector<TValue>& args, std::uint32_t line);
    // A name the file never writes whole, in any case (computed, decoded, or a literal spelt in
    // escapes): hidden, where a name a program picks from a list of its own is written out.
    bool Hidden(const TValue& name) const;
    // What changes how the file is read, found in one pass before it: whether it includes others
    // (a PHP include, a server-side include, a JSP or ASP.NET directive that brings in another
    // file: it is a page of an application, whose checks it shares), and whether its PHP jumps
    // with goto (the order of its text is not the order it runs in).
    void ReadFileForm();
    bool PageIncludesOtherFiles() const;

    TLanguages language_;
    std::string_view source_;  // the file as written, for what it hides
    int writtenDepth_;  // how many written files deep this reading is (a dropper's payload is 1)
    TDialect dialect_ = TDialect::Php;
    std::vector<TTokenBlock> blocks_;
    const std::vector<TToken>* tokens_ = nullptr;
    std::size_t pos_ = 0;
    std::size_t steps_ = 0, stepLimit_ = 0;
    int depth_ = 0;
    int braceDepth_ = 0;
    int evalDepth_ = 0;
    // The variable keys of the arguments of the call being made, for a call that fills one.
    std::vector<std::string> argumentPlaces_;
    std::size_t decodedTotal_ = 0;
    bool extracted_ = false;
    bool application_ = false;  // ReadFileForm(): the file includes others
    bool jumps_ = false;        // ReadFileForm(): its PHP jumps with goto
    bool executeStatement_ = false;  // a Basic statement that starts with Execute is being read
    std::unordered_set<std::string> checked_;        // function + variable names checked against a list
    std::unordered_set<std::string> calledUnknown_;  // functions called while not (yet) defined
    std::unordered_set<std::string> arrays_;         // places that have elements of their own
    std::size_t closures_ = 0;                       // closures read so far, for their names
    std::unordered_set<std::string> postedControls_; // an ASP.NET page's form fields (ServerControls.h)
    std::vector<TFlowStep> furthest_;                // the longest flow of input that stopped short of a sink
    bool fieldMissed_ = false;   // a method read a field no code had set yet
    bool taintedField_ = false;  // request input was stored in an object's field
    TTrail evalTrail_;  // how the constant code being read came to run, when it is
    std::vector<TScope> scopes_;
    std::unordered_map<std::string, TSummary> functions_;
    // PHP functions of the file small enough to run on constant text (DecoderRun.h).
    std::unordered_map<std::string, std::shared_ptr<const TFunctionBody>> bodies_;
    std::size_t decoderSteps_ = kMaxDecoderSteps;  // left for running them, in this file
    std::unordered_map<std::string, TValue> carried_;  // top-level values, for the second reading
    std::optional<TFinding> best_;
    std::uint8_t fileActions_ = 0;  // TFileAction bits taken at paths the request gives
    std::vector<std::string> fileCalls_;  // the first call of each, for the finding
    TValue filePath_;               // the first such path, for its flow
    std::uint32_t fileLine_ = 0;
    std::uint8_t databaseActions_ = 0;  // TDatabaseAction bits driven by the request
    std::string queryCall_;             // the call that runs the request's SQL, for the finding
    TValue query_;
    std::uint32_t queryLine_ = 0;
};

}  // namespace webward::analysis::detail
