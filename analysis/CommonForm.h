// The common form: what a reader makes of a block of code in any dialect, and all the evaluator
// reads. A block is a flat list of statements over a pool of expression nodes: the evaluator
// follows no control flow (a value tainted on any path stays tainted), so a branch or a loop is
// only the expressions it evaluates, and a function is the statements between its beginning and
// its end.
//
// The reader settles everything that depends on how the language is written: which operator
// concatenates, whether names ignore letter case (keys come lower-cased then), where a function
// ends, which bare names are constants and which are variables, the form of a member's place.
// What stays for the evaluator is the meaning of the operations, and the library whose names the
// rules give (LanguageRules.h), which the block names by its dialect.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/ScriptAnalyser.h"
#include "analysis/Tokens.h"

namespace webward::analysis {

using TNodeRef = std::uint32_t;
inline constexpr TNodeRef kNoNode = std::numeric_limits<TNodeRef>::max();
inline constexpr std::uint32_t kNoToken = std::numeric_limits<std::uint32_t>::max();

enum class TNodeKind : std::uint8_t {
    Nothing,           // what the reading does not follow: no value
    Text,              // a string literal: Text
    Number,            // a number literal as written: Text
    Variable,          // a variable read ($name): Text
    Name,              // a bare name: a variable (Text, its key), a function or a library object (Object);
                       // Token: as written
    Constant,          // a named constant: Text; Flag: an undefined one is its own name
    True, False,       // the literals true and false; null is False
    ThisFile,          // the page's own file (its name as text too)
    PageFolder,        // the page's own folder
    VariableVariable,  // a variable named by a value ($$x, ${expr}): child 0 the name
    Concat,            // children 0 and 1
    Union,             // either operand: "??", JScript's "||"
    Bitwise,           // PHP's byte-by-byte operators on strings: Byte, children 0 and 1
    Compare,           // any other binary operator: children evaluated, no value
    Invert,            // PHP's "~" on a string: child 0
    Discard,           // an operand evaluated for what it does, with no value ("!x", a cast to a number)
    Bracketed,         // "(x)": child 0's value, no longer a place
    CharCast,          // "(char) x": the character of a code
    Ternary,           // children: condition, first (kNoNode: the condition), second
    Assign,            // children: target, value; Assignment says which
    List,              // children: items, each a ListItem
    ListItem,          // children: the value, or (Option) the key then the value; Flag: then "= value"
    Call,              // children: callee, arguments
    Index,             // children: base, index (kNoNode: "[]", an append when Option is set)
    Member,            // child 0 the base; Text the member's name
    MemberByValue,     // "$obj->$name": child 0 the base; Text the variable naming the member
    New,               // Text the class (Flag: one the code chooses); children: Aux arguments, then initializers
    Initializer,       // inside New: Text the member set, child 0 its value (empty Text: an expression)
    NewList,           // "new T[] {...}": child 0 its list (kNoNode: none)
    Closure,           // Aux: its parameters and body (TCodeBlock::Bodies), Option: one in braces;
                       // Flag: "=> expr", child 0
    Include,           // Text the keyword, child 0 the target
    Checks,            // Aux: the variables checked against a list (TCodeBlock::Lists; isset,
                       // in_array), then child 0 if any
};

enum class TAssignment : std::uint8_t { Plain, Concat, Other };

struct TNode {
    TNodeKind Kind = TNodeKind::Nothing;
    TAssignment Assignment = TAssignment::Plain;
    char Byte = 0;               // Bitwise: the operator
    bool Flag = false;           // see the kinds
    // Call: Basic's Execute read as a value (the application's own query function, not the
    // statement that runs code); Index: an append ("$a[] ="); Assign: the target keeps a list
    // literal's elements; Member: a member of an object written with "->" (PHP), never the
    // request's or a library object's.
    bool Option = false;
    std::uint32_t Line = 1;      // where the operation takes place
    std::uint32_t First = 0;     // children: TCodeBlock::Children[First, First + Count)
    std::uint32_t Count = 0;
    std::uint32_t Aux = 0;       // Closure: its body in TCodeBlock::Bodies; Checks: its list in
                                 // TCodeBlock::Lists; New: how many children are arguments
    std::uint32_t Token = kNoToken;  // the token it was read from, for its name as written
    std::string_view Object;     // Name: the library object it names when no variable holds it
    std::string Text;
};

enum class TStatementKind : std::uint8_t {
    Evaluate,       // Node evaluated for what it does
    Return,         // Node (kNoNode: none) is what the function gives back
    Declare,        // Node's value stored at Text, with no step in its trail (Dim x = ..., const X = ...)
    Each,           // Node's elements stored at the place of each of Targets (foreach, For Each)
    Global,         // Names: the variables of the top level the function uses
    ProcedureCall,  // Basic's call without brackets: Node the callee, Targets its arguments; Flag as
                    // a Call node's Option
    FunctionBegin,  // Text the key, Names the parameters; Flag: it ends at a brace; BodyBegin;
                    // Requested: a web method, which the request calls with values of its own
    FunctionEnd,    // the end of the function a keyword began ("End Sub")
    OpenBrace,
    CloseBrace,     // BodyBegin: the token after the brace
};

struct TStatement {
    TStatementKind Kind = TStatementKind::Evaluate;
    bool Flag = false;
    bool Requested = false;
    std::uint32_t Line = 1;  // ProcedureCall: where the call takes place; FunctionBegin: its name
    TNodeRef Node = kNoNode;
    std::uint32_t BodyBegin = 0;  // a token index (FunctionBegin: the body's first, 0: none kept)
    std::string Text;
    std::vector<std::string> Names;
    std::vector<TNodeRef> Targets;
};

using TStatements = std::vector<TStatement>;

// A closure's parameters (keys) and its body.
struct TBody {
    std::vector<std::string> Params;
    TStatements Statements;
};

// How a language's code behaves where the operations alone do not say, set by its reader.
struct TSemantics {
    // The code runs inside the page's object (ASP, ASP.NET, JSP): a function sees the page's
    // variables, and no code of the page is an application's function standing alone. A PHP
    // function sees only its own variables and those it declares global.
    bool PageScoped = false;
    bool ParenthesesIndex = false;       // "a(1)" reads an element of a variable (Basic)
    bool NameAssignmentReturns = false;  // a function returns what is assigned to its name (Basic)
    bool StringsNameFunctions = false;   // a string called calls the function it names (PHP)
    bool UnsetIsEmpty = false;           // a variable never set is empty text (VBScript's Empty)
};

// A block read into the common form. It owns its tokens, which the decoder run reads a
// function's body from.
struct TCodeBlock {
    TDialect Dialect = TDialect::Php;
    std::vector<TToken> Tokens;
    std::vector<TNode> Nodes;
    std::vector<TNodeRef> Children;
    TStatements Statements;
    std::vector<TBody> Bodies;                    // closures
    std::vector<std::vector<std::string>> Lists;  // the variables of Checks nodes
    TSemantics Semantics;
    // What changes how the block is read as a whole: it includes other files (it is a page of an
    // application, whose checks it shares), and it jumps with goto (the order of its text is not
    // the order it runs in).
    bool IncludesFiles = false;
    bool Jumps = false;

    const TNode& At(TNodeRef ref) const { return Nodes[ref]; }
    TNodeRef Child(const TNode& node, std::uint32_t i) const { return Children[node.First + i]; }
    // A name as the code writes it (a node built by hand has only its Text).
    std::string_view Written(const TNode& node) const {
        return node.Token < Tokens.size() ? std::string_view(Tokens[node.Token].Text) : std::string_view(node.Text);
    }
};

// Reads `tokens` (moved into the block) as code of `dialect`.
std::unique_ptr<TCodeBlock> ReadBlock(std::vector<TToken> tokens, TDialect dialect);

// Runs the evaluator on blocks already in the common form, as the code of a file of `language`
// (AnalyseScript reads a file's text into them first).
TAnalysis AnalyseForm(std::vector<std::unique_ptr<TCodeBlock>> blocks, TLanguages language);

}  // namespace webward::analysis
