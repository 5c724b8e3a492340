// The values the analyser computes (Analyser.h): known text or a known list of texts, how
// directly request input reaches them (the taint), the parameters that flow into them, what
// object they are, and the trail of steps an administrator follows from the input to a sink.
// What a function's scope learnt for its callers (TSummary) is made of the same values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/ScriptAnalyser.h"

namespace webward::analysis::detail {

// How directly a value holds request input: mixed into other text, passed through calls the
// analyser does not know, or as the request gave it (decoders included).
enum class TTaint : std::uint8_t { None, Partial, Derived, Direct };

inline constexpr std::size_t kMaxTrail = 12;  // steps of a flow kept

struct TStep {
    std::shared_ptr<const TStep> Prev;
    std::uint32_t Line;
    std::string Text;
    std::size_t Length;
};
using TTrail = std::shared_ptr<const TStep>;

TTrail AddStep(const TTrail& trail, std::uint32_t line, std::string text);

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
    // Request input as the request gave it after text that leaves it in code outside any literal
    // ("$a = " . $x: the input is code), or that ends a command ("cd /tmp; " . $x: the input is
    // a command of its own).
    bool Unquoted = false;
    bool Separated = false;
    bool Completes = false;       // request input completes a text that begins a dangerous function's name
    bool Method = false;          // [object or class, "method"]: a callable of a method the code names
    bool Here = false;            // a path in the page's own folder: that folder, or a name put in it
    bool HereSeparated = false;   // ... with the separator after the folder already written
    bool Socket = false;          // is or holds a network connection (a list of descriptors, say)
    bool Metadata = false;        // read from an image's metadata (EXIF, IPTC), where no code belongs
    bool Empty = false;           // a variable never set, which is empty text where it is joined
    std::string Object;           // what the analyser knows the value to be
    // The two texts of "c ? 'a' : 'b'" when both are known: the value is one of them, which only
    // code run as code reads (both may run); everywhere else the text is unknown.
    std::shared_ptr<const std::pair<std::string, std::string>> Either;
    TTrail Trail;

    bool Tainted() const { return Taint != TTaint::None; }
};

TValue Constant(std::string text);

// A list computed from `from` (split, sliced, merged): known element by element, with the
// decoding and the trail of what it came from.
TValue FoldedList(std::shared_ptr<const std::vector<std::string>> list, const TValue& from);

// The page's own folder, as a path (getcwd(), __DIR__, the folder of the page's file).
TValue PageFolder();

// True for text that names the page's own folder as a path starts: ".", "./".
bool IsHereText(std::string_view text);

// True when request input (or a parameter) chooses the function that `callee` names: the input
// begins the name, is the whole of a parameter, or completes the start of a dangerous function's
// name. Input after other text ("step" . $n) chooses among the page's own functions, and
// [$object, "method"] calls the method the code names.
bool NamesCallee(const TValue& callee);

// The union of what two values may hold (either branch, either element).
TValue Union(const TValue& a, const TValue& b);

// Input carried into something else: at most `most` direct.
TValue Carried(const TValue& from, TTaint most);

std::optional<long long> NumberOf(const TValue& value);

// A stream opened for writing on `path`: what is written to it is judged with the path, whose
// input it carries, and whose name (when known) says what kind of file it becomes.
TValue OutputStream(const TValue* path);
bool IsOutputStream(const TValue& value);
// The name of the file a stream was opened on; empty when not known.
std::string_view StreamFile(const TValue& stream);

// A network connection the page opens: to a host it names, or to one the request names.
inline constexpr std::string_view kConnection = "connection";
inline constexpr std::string_view kRequestedConnection = "connection:request";
TValue NetworkConnection(bool requested);
bool IsConnection(const TValue& value);

// A command line that hands an interactive shell the descriptors of a connection ("/bin/sh -i
// <&3 >&3 2>&3"), or that connects out by itself (bash's "/dev/tcp/host/port").
bool HandsAShellToAConnection(std::string_view command, bool connected);

// A shell invocation written before a command: what follows it is the command itself.
bool IsShellPrefix(std::string_view text);

// A command line that starts an interactive shell somewhere in it ("/bin/sh -i", "uname; bash",
// "cmd.exe"): what it reads on its standard input are commands.
bool RunsAShell(std::string_view command);

// Redirections written after a command.
bool IsShellSuffix(std::string_view text);

// Text that only frames code around the input: PHP's tags, a statement end, blanks.
bool IsCodeFraming(std::string_view text);

// True when code that `text` begins leaves what follows it in code: outside every string literal
// and comment, as PHP, JavaScript, C# and Java quote (and Basic, whose doubled quote closes and
// opens again).
bool EndsOutsideLiterals(std::string_view text);

// True when a command line that `text` begins lets a new command follow it: it ends with a
// separator (";", "&", "|", a line end) or opens a substitution ("`", "$(").
bool EndsACommand(std::string_view text);

// What the scope of a function learnt about it, for its callers.
struct TSinkUse {
    std::uint32_t Params;
    TSinkKind Sink;
    TTaint Taint;
    std::string Call;
    std::uint32_t Line;
    TTrail Trail;
    std::uint8_t FileActions = 0;  // a file manager's actions on the path (Sink FileManager)
};
struct TSummary {
    std::vector<TSinkUse> Sinks;
    std::vector<TSinkUse> FileActions;  // kept apart: they never crowd out a sink
    TValue Return;
    bool Returns = false;
};

std::string Quoted(std::string_view text);

}  // namespace webward::analysis::detail
