// The evaluator behind AnalyseScript (ScriptAnalyser.h), internal to analysis/: it runs a file's
// blocks in the common form (CommonForm.h) that the readers made, with the scopes it keeps and
// the most serious finding so far. It never asks which language it reads: what differs is in the
// form, in the block's semantics, and in the library LanguageRules gives for the block's dialect.
// Its member functions are defined by stage:
//   ScriptAnalyser.cpp       the driver (Run) and the public entry
//   AnalyserStatements.cpp   names and scopes, the statements, the functions they define
//   AnalyserExpressions.cpp  each expression node: operators, literals, lists, calls, "new"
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
#include "analysis/CommonForm.h"
#include "analysis/DecoderRun.h"
#include "analysis/LanguageRules.h"
#include "analysis/ScriptAnalyser.h"
#include "analysis/TokenText.h"
#include "analysis/Tokens.h"

namespace webward::analysis::detail {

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
    std::uint32_t BodyBegin = 0;              // PHP: its first token, after the "{"
    const TCodeBlock* BodyBlock = nullptr;    // ... in this block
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
    TAnalysis RunForm(std::vector<std::unique_ptr<TCodeBlock>> blocks);

private:
    // Both readings of the blocks in code_, `size` (their tokens or nodes) bounding the steps.
    TAnalysis Evaluation(TAnalysis analysis, std::size_t size);

    std::uint32_t Line() const { return line_; }
    // The library the rules give for the block being run (LanguageRules.h).
    TDialect Library() const { return block_->Dialect; }
    bool Budget() { return ++steps_ < stepLimit_; }
    bool Certain() const { return best_ && best_->Risk == TRisk::Certain; }

    // ---- names and scopes (AnalyserStatements.cpp) ---------------------------------------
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
    void RunBlock(const TCodeBlock& block);
    void RunStatements(const TStatements& statements);
    void Execute(const TStatement& statement);
    void CloseBrace(std::uint32_t after);
    // `after`: the token after the "}" that ends it (0: none, or no body kept).
    void EndFunction(std::uint32_t after);
    // `requestedAt`: the line of a web method, whose parameters are request input (0: none).
    void BeginFunction(const std::string& key, const std::vector<std::string>& params, int endDepth,
                       std::uint32_t bodyBegin = 0, std::uint32_t requestedAt = 0);
    void Return(const TValue& value);

    // ---- expressions (AnalyserExpressions.cpp) -------------------------------------------
    const TNode& At(TNodeRef ref) const { return block_->Nodes[ref]; }
    TNodeRef Child(const TNode& node, std::uint32_t i) const { return block_->Children[node.First + i]; }
    TOperand Evaluate(TNodeRef ref);
    TValue ValueOf(TNodeRef ref) { return ref == kNoNode ? TValue{} : Evaluate(ref).Value; }
    TOperand Assignment(const TNode& node);
    TOperand Ternary(const TNode& node);
    TValue Concat(const TValue& a, const TValue& b);
    static TValue Bitwise(char op, const TValue& a, const TValue& b);
    static TValue Inverted(const TValue& operand);
    TOperand Closure(const TNode& node);
    static TOperand Value(TValue value);
    TOperand ListLiteral(const TNode& node);
    TOperand ConstantName(const TNode& node);
    TOperand NameOperand(const TNode& node);
    TOperand CallNode(const TNode& node);
    TOperand IndexNode(const TNode& node);
    TOperand MemberByValue(const TNode& node);
    TOperand New(const TNode& node);
    // The values of `node`'s children from `first` on (`count` of them); `places`, when given,
    // receives the variable key of each ("" for one that is no variable).
    std::vector<TValue> Arguments(const TNode& node, std::uint32_t first, std::uint32_t count,
                                  std::vector<std::string>* places = nullptr);

    // ---- variables, elements and members (AnalyserVariables.cpp) -------------------------
    std::string Describe(const TValue& value) const;
    void Assign(const TOperand& target, const TValue& value, std::uint32_t line);
    static std::string DisplayName(const std::string& place);
    TOperand VariableVariable(const TNode& node);
    TOperand ReadVariable(const std::string& name, std::uint32_t line, bool folded);
    void Checked(const std::string& variable);
    bool IsChecked(const std::string& variable) const;
    TValue Source(const std::string& what, std::uint32_t line);
    TOperand Index(const TOperand& base, const TValue& index, bool call);
    static std::string RequestText(const TOperand& base, const TValue& index);
    // `arrow`: a PHP object's member ("->"), never the request's or a library object's.
    TOperand Member(const TOperand& base, const std::string& name, bool arrow);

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
    // array_map('chr', [115, ...]): a pure function of the rules applied to each known element.
    std::optional<TValue> MapList(const std::vector<TValue>& args, std::uint32_t line);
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
    // A page's directives that bring in other files: it is a page of an application, whose
    // checks it shares (a PHP include is its block's own, CommonForm.h).
    bool PageIncludesOtherFiles() const;

    TLanguages language_;
    std::string_view source_;  // the file as written, for what it hides
    int writtenDepth_;  // how many written files deep this reading is (a dropper's payload is 1)
    std::vector<std::unique_ptr<TCodeBlock>> code_;  // the file's blocks in the common form
    const TCodeBlock* block_ = nullptr;              // the block being run
    std::uint32_t line_ = 1;                         // of the operation being evaluated
    std::size_t steps_ = 0, stepLimit_ = 0;
    int braceDepth_ = 0;
    int evalDepth_ = 0;
    // The variable keys of the arguments of the call being made, for a call that fills one.
    std::vector<std::string> argumentPlaces_;
    bool executeValue_ = false;  // the call being made is Basic's Execute read as a value
    std::size_t decodedTotal_ = 0;
    bool extracted_ = false;
    bool application_ = false;  // the file includes others
    bool connected_ = false;    // the file opens a network connection
    bool jumps_ = false;        // its PHP jumps with goto
    std::unordered_set<std::string> checked_;        // function + variable names checked against a list
    std::unordered_set<std::string> calledUnknown_;  // functions called while not (yet) defined
    std::unordered_set<std::string> arrays_;         // places that have elements of their own
    std::size_t closures_ = 0;                       // closures read so far, for their names
    std::unordered_set<std::string> postedControls_; // an ASP.NET page's form fields (ServerControls.h)
    std::unordered_set<std::string> uploadControls_; // ... and its upload controls
    std::vector<std::vector<TFlowStep>> stopped_;    // flows of input that stopped short of a sink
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
