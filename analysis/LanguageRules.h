// What the analyser knows of each language's library: the calls that read request input, the
// ones it can evaluate on constant text (folding), the ones whose result no longer carries the
// input (sanitisers), the ones that pass it on unchanged, and the sinks, where input or a folded
// name becomes code, a command, a class or a file.
//
// The tables are written from the languages' documentation: what each call does, not what any
// particular back door looks like.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "analysis/Tokens.h"

namespace webward::analysis {

enum class TAction : std::uint8_t {
    Source,       // the result is request input
    Passthrough,  // the result is the argument (or receiver), input or not
    Sanitize,     // the result holds no input (a number, a hash, escaped text)
    Decrypt,      // the result is the argument Arg deciphered: a decoder of input, nothing known of a constant
    // Folding: evaluated when the text is known; the input passes through when not.
    FoldBase64,
    FoldHex,
    FoldUrl,
    FoldRawUrl,
    FoldRot13,
    FoldReverse,
    FoldInflate,
    FoldUncompress,
    FoldGzdecode,
    FoldStripSlashes,
    FoldHtml,         // html_entity_decode
    FoldReplace,      // (subject, from, to) in the argument order given by the rule's Arg
    FoldReplaceNoCase,
    FoldEreg,         // ereg_replace(pattern, to, subject): folded when the pattern is literal text
    FoldEregNoCase,
    FoldTranslate,    // strtr(s, from, to): byte for byte
    FoldSubstr,       // PHP substr(s, start [, length]); negative start counts from the end
    FoldMid,          // Basic Mid(s, start [, length]), 1-based
    FoldLeft,
    FoldRight,
    FoldSubstring,    // Java substring(begin [, end]) on the receiver
    FoldSubstringLen, // C# Substring(start [, length]) on the receiver
    FoldLower,
    FoldUpper,
    FoldUcfirst,
    FoldTrim,
    FoldChr,
    FoldImplode,      // PHP implode/join (glue, list) in either order
    FoldSplit,        // explode(delimiter, s), Split(s [, delimiter]): Arg is the text split
    FoldChunks,       // str_split(s [, length])
    FoldArray,        // Basic Array(a, b, ...): the list of its arguments
    FoldConcat,       // every argument (and the receiver) joined
    FoldPack,         // pack("H*", hex)
    FoldFormat,       // sprintf(format, args...): the arguments mixed into the format's text
    FoldPosition,     // strpos(haystack, needle [, offset]): where a known needle stands, a number
    FoldRepeat,       // str_repeat(s, n)
    FoldListReverse,  // array_reverse(list)
    FoldListSlice,    // array_slice(list, offset [, length]); a negative offset counts from the end
    FoldListMerge,    // array_merge(list, ...): the lists one after another
    FoldListDiff,     // array_diff(list, ...): the first list's elements that no other list holds
    FoldPositionNoCase,
    // Sinks.
    SinkCode,         // the argument is run as code
    SinkCommand,      // the argument is run as a command
    SinkCallback,     // the argument names a function that is called
    SinkInclude,      // the argument names a file that is run as code
    SinkFileWrite,    // Arg is the path written, Arg2 the content (-1: none)
    SinkStoreUpload,  // move_uploaded_file: Arg the path written; what it moves (Arg2) is an upload
                      // whatever the code calls it, since PHP moves nothing else
    SinkClassLoad,    // the argument becomes a class (bytes, or a name)
    SinkLookup,       // a JNDI name: a remote class
    SinkPregReplace,  // preg_replace: code when the pattern carries the "e" modifier
    // Objects.
    MakeObject,       // CreateObject(progid): an object named by its constant argument
    Extract,          // extract(): every unknown variable may now be request input
};

inline constexpr int kLastArg = -1;
inline constexpr int kAnyArg = -2;  // whichever argument carries input
inline constexpr int kNoArg = -3;

struct TCallRule {
    TAction Action;
    int Arg = 0;            // the argument acted on, or one of the three above
    int Arg2 = kNoArg;      // a second argument (file writes: the content)
    std::string_view Receiver = {};  // methods only: the receiver must be this object (or any)
};

// The rule of a function called by its name (lower-cased) in `dialect`, or nullptr.
const TCallRule* FunctionRule(TDialect dialect, std::string_view lowerName);

// Whether an action makes its call a sink (code, a command, a callback, an include, a file write,
// a class, a lookup).
bool IsSinkAction(TAction action);

// The names of the functions of `dialect` whose rule is a sink: what the quick look watches for,
// from this one list.
std::vector<std::string_view> SinkFunctions(TDialect dialect);

// The functions of a dialect's library that the analyser reads one by one, beside the rules:
// what each does depends on its arguments. None outside PHP.
enum class TLibraryCall : std::uint8_t {
    None,
    ShellEscape,        // escapeshellcmd: quotes metacharacters, but input that starts the command names the program
    ProcessOpen,        // proc_open: the pipes it gives a shell
    WorkingFolder,      // getcwd
    FolderOf,           // dirname
    Connection,         // a socket opened or read (IsConnectionOpen, IsConnectionRead)
    OpenFile,           // fopen: a stream for writing, by its mode
    EvaluatingReplace,  // mb_ereg_replace and mb_eregi_replace, whose "e" option evaluates
    FilterCallback,     // filter_var and filter_input with FILTER_CALLBACK
    Environment,        // getenv: a request header among the server's variables
    Define,             // define: a named constant
    ShellArguments,     // pcntl_exec: the arguments of a shell it runs are its command
    ImageMetadata,      // exif_read_data, read_exif_data, iptcparse: text from a picture's metadata
    MapList,            // array_map: a pure function of the rules applied to each element of a list
};
TLibraryCall LibraryCallOf(TDialect dialect, std::string_view lowerName);

// The rule of a method called on a receiver (lower-cased name) in `dialect`, or nullptr.
// `receiverObject` is what the analyser knows the receiver to be ("" when unknown); a rule with a
// Receiver applies only when it matches.
const TCallRule* MethodRule(TDialect dialect, std::string_view lowerName, std::string_view receiverObject);

// The rule of a constructor ("new X(...)", lower-case X without its package), or nullptr.
const TCallRule* ConstructorRule(std::string_view lowerName);

// The object a constructor call or a static member names ("new ProcessBuilder" ->
// "processbuilder", "Runtime" -> "runtime"), or empty. Lower-case.
std::string_view KnownObject(TDialect dialect, std::string_view lowerName);

// What a page does to a file or folder at a path it is given: a file manager's actions, one bit
// each. Writes are the file-write sinks' own.
enum TFileAction : std::uint8_t {
    kNoFileAction = 0,
    kListFolder = 1,
    kReadFile = 2,
    kWriteFile = 4,
    kDeleteFile = 8,
    kMoveFile = 16,     // rename, move or copy
    kMakeFolder = 32,
    kSetAttributes = 64,
};

// The action a call takes on the path it is given, or kNoFileAction. PHP's file actions are
// functions (`function` set); the other dialects' are methods and constructors, lower-cased,
// without their package.
TFileAction FileActionOf(TDialect dialect, std::string_view lowerName, bool function);

// The methods of a dialect's library that add to the collection or builder they are called on
// (Java's list.add, map.put, sb.append; .NET's List.Add): none in PHP, whose arrays are filled
// by assignment, nor in VBScript.
bool FillsCollection(TDialect dialect, std::string_view lowerName);

// The methods that read a stream into the buffer they are given (Java's in.read(b), .NET's
// s.Read(b, 0, n)).
bool ReadsIntoBuffer(TDialect dialect, std::string_view lowerName);

// PHP's calls that open a network connection (fsockopen, socket_create, socket_accept...), and
// those that read from one (fgets, fread, socket_read...); lower-case.
bool IsConnectionOpen(std::string_view lowerName);
bool IsConnectionRead(std::string_view lowerName);
// The first list, for the quick look.
std::span<const std::string_view> ConnectionOpenFunctions();

// What a call does with a database, for a page that runs the request's SQL on the request's
// server (a SQL console): it connects (its arguments or connection string name the server and
// the account) or it runs a query (its first text argument, or the text beside a connection, is
// the statement). PHP functions; other dialects' methods and constructors, lower-cased, without
// their package.
enum TDatabaseAction : std::uint8_t { kNoDatabaseAction = 0, kConnect = 1, kRunQuery = 2 };
// `function`: the call is a function's, which only PHP's database calls are.
TDatabaseAction DatabaseActionOf(TDialect dialect, std::string_view lowerName, bool function = false);
// PHP's functions that connect to a database server (kConnect, its constructors and methods aside).
std::span<const std::string_view> DatabaseConnectFunctions();

// The PHP functions that take a file action: what the quick look watches for beside the sinks.
std::vector<std::string_view> FileActionFunctions();

// True for function names that run code or commands when called by name: what a folded or
// request-chosen callee must not be (PHP "assert", "system"...; lower-case).
bool IsDangerousCallee(std::string_view lowerName);
// True when `lowerText` begins (and is shorter than) the name of such a function.
bool BeginsDangerousCallee(std::string_view lowerText);

// The PHP superglobals that hold request input, and the server variables that do ($_SERVER,
// getenv, ASP's Request.ServerVariables; letter case ignored).
bool IsInputSuperglobal(std::string_view variable);
bool IsInputServerKey(std::string_view key);

}  // namespace webward::analysis
