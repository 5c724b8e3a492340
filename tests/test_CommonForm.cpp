// The common form between the readers and the evaluator: each family of languages writes the
// same operations for the same code, and the evaluator, given a form built by hand with no
// language's syntax behind it, follows values, taint and summaries by the form alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/CommonForm.h"
#include "engine/ScriptLanguage.h"

namespace webward::analysis {
namespace {

// ---- reading ---------------------------------------------------------------------------

const char* KindName(TNodeKind kind) {
    // These words are the vocabulary of the expected forms below, so changing one means changing
    // each expectation that uses it. With no default case, a compiler can warn when a new kind has
    // no word here.
    switch (kind) {
        case TNodeKind::Nothing: return "nothing";
        case TNodeKind::Text: return "text";
        case TNodeKind::Number: return "number";
        case TNodeKind::Variable: return "var";
        case TNodeKind::Name: return "name";
        case TNodeKind::Constant: return "const";
        case TNodeKind::True: return "true";
        case TNodeKind::False: return "false";
        case TNodeKind::ThisFile: return "thisfile";
        case TNodeKind::PageFolder: return "pagefolder";
        case TNodeKind::VariableVariable: return "varvar";
        case TNodeKind::Concat: return "concat";
        case TNodeKind::Union: return "union";
        case TNodeKind::Bitwise: return "bitwise";
        case TNodeKind::Compare: return "compare";
        case TNodeKind::Invert: return "invert";
        case TNodeKind::Discard: return "discard";
        case TNodeKind::Bracketed: return "bracketed";
        case TNodeKind::CharCast: return "char";
        case TNodeKind::Ternary: return "ternary";
        case TNodeKind::Assign: return "assign";
        case TNodeKind::List: return "list";
        case TNodeKind::ListItem: return "item";
        case TNodeKind::Call: return "call";
        case TNodeKind::Index: return "index";
        case TNodeKind::Member: return "member";
        case TNodeKind::MemberByValue: return "membervalue";
        case TNodeKind::New: return "new";
        case TNodeKind::Initializer: return "init";
        case TNodeKind::NewList: return "newlist";
        case TNodeKind::Closure: return "closure";
        case TNodeKind::Include: return "include";
        case TNodeKind::Checks: return "checks";
    }
    return "?";
}

// Writes a node as prefix text: its kind, its marks, its own text, then its children in brackets,
// each written by the same function. An absent node becomes "-", so a missing operand still shows
// in a comparison.
std::string Show(const TCodeBlock& block, TNodeRef ref) {
    if (ref == kNoNode) return "-";
    const TNode& node = block.At(ref);
    std::string out = KindName(node.Kind);
    // The marks keep apart nodes that share a kind: ".=" for an assignment that appends, "->" for
    // a member with Option set, "?" for a constant with Flag set. Without them, two different
    // readings could give equal text and a test would pass wrongly.
    if (node.Kind == TNodeKind::Assign && node.Assignment == TAssignment::Concat) out += ".=";
    if (node.Kind == TNodeKind::Member && node.Option) out += "->";
    if (node.Kind == TNodeKind::Constant && node.Flag) out += "?";
    if (!node.Text.empty()) out += " " + node.Text;
    // What Aux indexes depends on the kind: Lists for a Checks node, Bodies for a Closure. It must
    // not be followed before the kind is known.
    if (node.Kind == TNodeKind::Checks) {
        for (const std::string& name : block.Lists[node.Aux]) out += " " + name;
    }
    // Only the parameters of a closure are written, not its body, so an expected form such as
    // "closure $a" says nothing about the statements inside.
    if (node.Kind == TNodeKind::Closure) {
        for (const std::string& name : block.Bodies[node.Aux].Params) out += " " + name;
    }
    if (node.Count == 0) return out;
    out += "(";
    for (std::uint32_t i = 0; i < node.Count; ++i) out += (i ? ", " : "") + Show(block, block.Child(node, i));
    return out + ")";
}

// Joins the statements with "; " in their order. Braces and function ends are statements of their
// own here, which is why "{" and "}" stand between semicolons in the expected forms.
std::string Show(const TCodeBlock& block, const TStatements& statements) {
    std::string out;
    for (const TStatement& s : statements) {
        if (!out.empty()) out += "; ";
        switch (s.Kind) {
            case TStatementKind::Evaluate: out += Show(block, s.Node); break;
            case TStatementKind::Return: out += "return " + Show(block, s.Node); break;
            case TStatementKind::Declare: out += "declare " + s.Text + " = " + Show(block, s.Node); break;
            case TStatementKind::Each:
                out += "each " + Show(block, s.Node) + " ->";
                for (const TNodeRef target : s.Targets) out += " " + Show(block, target);
                break;
            case TStatementKind::Global: out += "global"; break;
            // The callee is in Node and the arguments are in Targets, unlike a Call node, where
            // the callee is the first child. The text therefore has two bracket groups: "procedure
            // member Run(name shell)(name c)".
            case TStatementKind::ProcedureCall:
                out += "procedure " + Show(block, s.Node) + "(";
                for (std::size_t i = 0; i < s.Targets.size(); ++i) out += (i ? ", " : "") + Show(block, s.Targets[i]);
                out += ")";
                break;
            case TStatementKind::FunctionBegin:
                // Flag tells how the body ends: "function{" is closed by a CloseBrace statement,
                // plain "function" by FunctionEnd.
                out += std::string(s.Flag ? "function{ " : "function ") + s.Text + "(";
                for (std::size_t i = 0; i < s.Names.size(); ++i) out += (i ? ", " : "") + s.Names[i];
                out += ")";
                break;
            case TStatementKind::FunctionEnd: out += "end"; break;
            case TStatementKind::OpenBrace: out += "{"; break;
            case TStatementKind::CloseBrace: out += "}"; break;
        }
    }
    return out;
}

// Takes source text through the tokenizer and the reader to the text of its form. The block is
// held in a local because the statements refer to nodes by index and mean nothing without it.
std::string Read(TDialect dialect, const std::string& code) {
    const std::unique_ptr<TCodeBlock> block = ReadBlock(TokenizeCode(code, dialect, 1), dialect);
    return Show(*block, block->Statements);
}

// Compares whole forms as text, so an extra, missing or reordered node fails the case. For
// example, "bar();" must give "call(const bar)", while the uncalled FOO beside it gives "const?
// FOO".
TEST(CommonForm, EachFamilyWritesTheSameOperations) {
    struct TCase {
        const char* What;
        TDialect Dialect;
        const char* Code;
        const char* Form;
    };
    const TCase cases[] = {
        // One flow, three syntaxes: the concatenation and the call are the same nodes.
        {"PHP's concatenation and call", TDialect::Php, "$c = 'ls ' . $_GET['x']; system($c);",
         "assign(var $c, concat(text ls , index(var $_GET, text x))); call(const system, var $c)"},
        {"Basic's concatenation and bracketless call", TDialect::VBScript, "C = \"ls \" & Request(\"x\")\nShell.Run C",
         "assign(name c, concat(text ls , call(name request, text x))); procedure member Run(name shell)(name c)"},
        {"Java's concatenation and method call", TDialect::Java, "String c = \"ls \" + request.getParameter(\"x\"); rt.exec(c);",
         "assign(name c, concat(text ls , call(member getParameter(name request), text x))); call(member exec(name rt), name c)"},
        // Where each language ends a function, and what its names are keyed by.
        {"a PHP function ends at its brace; its name is lower-cased", TDialect::Php, "function Run($a) { eval($a); }",
         "function{ run($a); call(const eval, var $a); }"},
        {"a Basic function ends at its keyword; its names ignore case", TDialect::VBScript,
         "Function Run(ByVal A)\nRun = A\nEnd Function",
         "function run(a); assign(name run, name a); end"},
        {"a method of C# keeps its name's case", TDialect::CSharp, "void Run(string a) { Process.Start(a); }",
         "function{ Run(a); call(member Start(name Process), name a); }"},
        // Forms of one language that another would read otherwise.
        {"a PHP name not called is its own text; a called one is not", TDialect::Php, "$f = FOO; bar();",
         "assign(var $f, const? FOO); call(const bar)"},
        {"PHP's object member, and a member chosen by a value", TDialect::Php, "$o->run($x); $o->$m;",
         "call(member-> run(var $o), var $x); membervalue $m(var $o)"},
        {"Basic's \"=\" in a condition compares", TDialect::VBScript, "If a = \"x\" Then b = 1",
         "compare(name a, text x); assign(name b, number 1)"},
        {"a declaration stores without a step", TDialect::VBNet, "Dim s As String = Request.Form(\"a\")",
         "declare s = call(member Form(name request), text a)"},
        {"loops over collections", TDialect::Php, "foreach ($_POST as $k => $v) { eval($v); }",
         "each var $_POST -> var $k var $v; {; call(const eval, var $v); }"},
        {"a closure's body is its own statements", TDialect::Php, "$f = function ($a) { eval($a); };",
         "assign(var $f, closure $a)"},
        {"isset checks what it indexes with", TDialect::Php, "if (isset($ok[$n])) include $n;",
         "checks $n; include include(var $n)"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and What names the
    // one that failed.
    for (const TCase& c : cases) EXPECT_EQ(Read(c.Dialect, c.Code), c.Form) << c.What;
}

TEST(CommonForm, ReadsAnyTokensToAnEnd) {
    // Unclosed brackets, stray operators and nesting deeper than is read: a form, and no crash.
    const std::string deep = std::string(5000, '(') + "$x" + std::string(10, ')');
    // The same texts go through four dialects, since input that is harmless to one reader can be
    // an operator or an opening bracket to another.
    for (const TDialect dialect : {TDialect::Php, TDialect::VBScript, TDialect::JScript, TDialect::CSharp}) {
        for (const std::string& code : {std::string("a(b[c{d"), std::string(") ] } => ?? :: -> ."), deep,
                                         std::string(20000, '!') + "x", std::string("new new new")}) {
            const std::unique_ptr<TCodeBlock> block = ReadBlock(TokenizeCode(code, dialect, 1), dialect);
            // The node count may grow only in proportion to the tokens: 100 tokens allow at most
            // 408 nodes. This catches a reader that goes back and builds the same part again and
            // again. The message is cut to 40 characters because some inputs run to thousands.
            EXPECT_LE(block->Nodes.size(), 4 * block->Tokens.size() + 8) << code.substr(0, 40);
        }
    }
}

// ---- evaluating ------------------------------------------------------------------------

// A block built node by node, as no reader writes it: only the operations and the library.
class TForm {
public:
    // The dialect is the only thing set at the start. Semantics keeps its defaults unless a test
    // changes it through Block().
    explicit TForm(TDialect library) : block_(std::make_unique<TCodeBlock>()) { block_->Dialect = library; }

    TNodeRef Leaf(TNodeKind kind, std::string text) {
        TNode node;
        node.Kind = kind;
        node.Text = std::move(text);
        return Add(std::move(node), {});
    }
    TNodeRef Text(std::string text) { return Leaf(TNodeKind::Text, std::move(text)); }
    // Makes a Name node, not a Variable, so the names have no "$" and match the plain parameter
    // names given to FunctionBegin and Closure.
    TNodeRef Var(std::string name) { return Leaf(TNodeKind::Name, std::move(name)); }
    // Builds $_POST["c"], the tainted value of these tests. The two leaves are added before the
    // Index node that refers to them, because arguments are evaluated before Add runs.
    TNodeRef Input() {
        TNode node;
        node.Kind = TNodeKind::Index;
        return Add(std::move(node), {Leaf(TNodeKind::Variable, "$_POST"), Text("c")});
    }
    TNodeRef Node(TNodeKind kind, std::vector<TNodeRef> children, std::string text = {}) {
        TNode node;
        node.Kind = kind;
        node.Text = std::move(text);
        return Add(std::move(node), std::move(children));
    }
    // The callee goes in front of the arguments as child 0. On a fresh form, Call("eval",
    // {Text(...)}) makes the text node 0, the name node 1 and the call node 2, with the children
    // 1, 0.
    TNodeRef Call(const std::string& function, std::vector<TNodeRef> args) {
        args.insert(args.begin(), Var(function));
        return Node(TNodeKind::Call, std::move(args));
    }
    // The target is child 0 and the value child 1, the order the readers' "assign(var $c, ...)"
    // shows.
    TNodeRef Assign(const std::string& name, TNodeRef value) { return Node(TNodeKind::Assign, {Var(name), value}); }
    TNodeRef Closure(std::vector<std::string> params, TStatements body) {
        TNode node;
        node.Kind = TNodeKind::Closure;
        node.Option = true;
        // The index is taken before the body is pushed, so it is the place the body is about to
        // fill.
        node.Aux = static_cast<std::uint32_t>(block_->Bodies.size());
        block_->Bodies.push_back(TBody{std::move(params), std::move(body)});
        return Add(std::move(node), {});
    }

    // Kind is left at TStatement's default, so the steps built with this count on that default
    // being an evaluation of the node.
    TStatement Do(TNodeRef node) {
        TStatement s;
        s.Node = node;
        return s;
    }
    TStatement Statement(TStatementKind kind, TNodeRef node = kNoNode, std::string text = {}, std::vector<std::string> names = {}) {
        TStatement s;
        s.Kind = kind;
        s.Node = node;
        s.Text = std::move(text);
        s.Names = std::move(names);
        return s;
    }

    // For changing Semantics before Run. Afterwards the form no longer owns a block, and this must
    // not be called.
    TCodeBlock& Block() { return *block_; }
    // Usable once: the block is moved into the analysis, so each case makes a new TForm. The nodes
    // named in the statements already exist by then, because the caller's argument list builds
    // them first.
    TAnalysis Run(const TStatements& statements) {
        block_->Statements = statements;
        std::vector<std::unique_ptr<TCodeBlock>> blocks;
        blocks.push_back(std::move(block_));
        // The language argument is PHP for each form, even one whose block has the VBScript
        // dialect; the difference is carried by the block's own Dialect and Semantics.
        return AnalyseForm(std::move(blocks), kLanguagePhp);
    }

private:
    TNodeRef Add(TNode node, std::vector<TNodeRef> children) {
        // A node finds its children as a run of Count entries from First in the shared Children
        // list. The run stays unbroken because the children are already built and are appended
        // here in one step.
        node.First = static_cast<std::uint32_t>(block_->Children.size());
        node.Count = static_cast<std::uint32_t>(children.size());
        block_->Children.insert(block_->Children.end(), children.begin(), children.end());
        block_->Nodes.push_back(std::move(node));
        // A reference is an index into Nodes, so it stays valid when the vector grows, which a
        // pointer to the node would not.
        return static_cast<TNodeRef>(block_->Nodes.size() - 1);
    }

    std::unique_ptr<TCodeBlock> block_;
};

// Turns the absence of a finding into TRisk::None, so a test can expect "nothing found" and a risk
// in the same way.
TRisk RiskOf(const TAnalysis& analysis) { return analysis.Finding ? analysis.Finding->Risk : TRisk::None; }

TEST(CommonForm, TheEvaluatorFollowsTheFormAlone) {
    using K = TStatementKind;
    {
        // x = input; x = "ls" (a branch never taken, for all the form says); system(x).
        TForm f(TDialect::Php);
        // The second assignment does not clear the first: x can hold the input or "ls" when system
        // is reached, and one tainted value is enough.
        const TAnalysis analysis = f.Run({f.Do(f.Assign("x", f.Input())), f.Do(f.Assign("x", f.Text("ls"))),
                                          f.Do(f.Call("system", {f.Var("x")}))});
        EXPECT_EQ(RiskOf(analysis), TRisk::Certain) << "a value tainted on any path stays tainted";
    }
    {
        // A function whose parameter reaches a sink, called later with input: its summary.
        TForm f(TDialect::Php);
        TStatement begin = f.Statement(K::FunctionBegin, kNoNode, "run", {"p"});
        // Makes the later CloseBrace end the function, so that the call to run stands outside it.
        begin.Flag = true;
        // The body of run holds no input, and the call holds no sink. Only joining the two, the
        // parameter p reaching passthru and the input passed as p, gives the finding.
        const TAnalysis analysis = f.Run({begin, f.Do(f.Call("passthru", {f.Var("p")})), f.Statement(K::CloseBrace),
                                          f.Do(f.Call("run", {f.Input()}))});
        // ASSERT stops the test here when there is no finding, since the next line reads through
        // it.
        ASSERT_EQ(RiskOf(analysis), TRisk::Certain);
        // Looks at the step before the last of the flow, which must name the function the value
        // was passed to.
        EXPECT_EQ(analysis.Finding->Flow[analysis.Finding->Flow.size() - 2].Text, "passed to run()");
    }
    {
        // A function's value: what it returns, and (where the semantics say so) what is assigned
        // to its name.
        for (const bool byName : {false, true}) {
            TForm f(TDialect::VBScript);
            f.Block().Semantics.NameAssignmentReturns = byName;
            // The function get only assigns its parameter to its own name. When that counts as
            // returning, y receives the input and eval gets it; otherwise get gives back nothing
            // tainted and no finding is expected. Running both values shows that the setting
            // decides this, not the dialect. Flag stays unset, so FunctionEnd closes the body.
            const TAnalysis analysis = f.Run({f.Statement(K::FunctionBegin, kNoNode, "get", {"a"}), f.Do(f.Assign("get", f.Var("a"))),
                                              f.Statement(K::FunctionEnd), f.Do(f.Assign("y", f.Call("get", {f.Input()}))),
                                              f.Do(f.Call("eval", {f.Var("y")}))});
            EXPECT_EQ(RiskOf(analysis), byName ? TRisk::Certain : TRisk::None) << "assignment to the name returns: " << byName;
        }
    }
    {
        // A closure held in a variable and called through it.
        TForm f(TDialect::Php);
        const TNodeRef closure = f.Closure({"q"}, {f.Do(f.Call("eval", {f.Var("q")}))});
        // No function named g is declared, so the call can only be resolved through the value g
        // holds. The input then becomes q inside the closure's body.
        const TAnalysis analysis = f.Run({f.Do(f.Assign("g", closure)), f.Do(f.Node(TNodeKind::Call, {f.Var("g"), f.Input()}))});
        EXPECT_EQ(RiskOf(analysis), TRisk::Certain);
    }
    {
        // What a function sees of the page: its own variables, or the page's too.
        for (const bool pageScoped : {false, true}) {
            TForm f(TDialect::Php);
            f.Block().Semantics.PageScoped = pageScoped;
            TStatement begin = f.Statement(K::FunctionBegin, kNoNode, "later", {});
            begin.Flag = true;
            // No statement calls later(), so a finding must come from its body alone. The input
            // reaches system there only if the name "page" inside the function means the page's
            // variable; as a local of its own it holds nothing.
            const TAnalysis analysis = f.Run({f.Do(f.Assign("page", f.Input())), begin,
                                              f.Do(f.Call("system", {f.Var("page")})), f.Statement(K::CloseBrace)});
            EXPECT_EQ(RiskOf(analysis), pageScoped ? TRisk::Certain : TRisk::None) << "page-scoped: " << pageScoped;
        }
    }
    {
        // Constant code that reaches evaluation is read as code of the block's dialect, in place.
        TForm f(TDialect::Php);
        // The form itself has no input node: both the source and the sink are inside the constant
        // text. The finding appears only if the evaluator tokenizes and reads that text as PHP and
        // then follows the result.
        const TAnalysis analysis = f.Run({f.Do(f.Call("eval", {f.Text("system($_GET['c']);")}))});
        EXPECT_EQ(RiskOf(analysis), TRisk::Certain);
    }
}

}  // namespace
}  // namespace webward::analysis
