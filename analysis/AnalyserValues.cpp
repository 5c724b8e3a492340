/*
 * Builds and merges the values the analyser carries through a page, and judges the constant text
 * found around them. A value holds its taint, where it came from, marks on how it may be used and
 * a trail of steps, which the sinks later turn into a reported flow. Union joins values that may
 * each be the result, while Carried passes on the marks of one value under a cap on its taint. The
 * text tests further down keep no state and say whether a piece of text runs a shell, introduces
 * or follows a command, or leaves code outside a literal.
 */
#include "analysis/AnalyserValues.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "analysis/TokenText.h"

namespace webward::analysis::detail {
namespace {

std::string Shorten(std::string_view text, std::size_t most = 60) {
    std::string out;
    for (const char c : text.substr(0, most)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
    if (text.size() > most) out += "...";
    return out;
}

}  // namespace

// Trails share their earlier steps through Prev, so adding a step copies nothing and leaves other
// holders of the trail unaffected. Repeating the newest step returns the same trail. Once the
// length reaches kMaxTrail * 4, further steps are dropped, which bounds the trail when a loop
// keeps adding to it.
TTrail AddStep(const TTrail& trail, std::uint32_t line, std::string text) {
    if (trail && trail->Line == line && trail->Text == text) return trail;
    const std::size_t length = trail ? trail->Length + 1 : 1;
    if (length > kMaxTrail * 4) return trail;
    return std::make_shared<const TStep>(TStep{trail, line, std::move(text), length});
}

TValue Constant(std::string text) {
    TValue value;
    value.Text = std::move(text);
    return value;
}

TValue FoldedList(std::shared_ptr<const std::vector<std::string>> list, const TValue& from) {
    TValue value;
    value.List = std::move(list);
    value.Folded = true;
    value.Decoded = from.Decoded;
    value.Trail = from.Trail;
    return value;
}

TValue PageFolder() {
    TValue folder;
    folder.Here = true;
    return folder;
}

bool IsHereText(std::string_view text) { return text == "." || text == "./" || text == ".\\"; }

// A function's own parameters start as Direct in BeginFunction, so calling one counts here, and
// Sink then remembers it for the callers.
bool NamesCallee(const TValue& callee) {
    return callee.Tainted() && !callee.Method &&
           (callee.Leads || callee.Completes || (callee.Params && callee.Taint == TTaint::Direct));
}

TValue Union(const TValue& a, const TValue& b) {
    TValue out;
    // Text survives only when both sides agree: "a" joined with "b" is no longer a constant, so
    // nothing is folded from a value that is only one of two.
    if (a.Text && b.Text && *a.Text == *b.Text) out.Text = a.Text;
    out.Taint = std::max(a.Taint, b.Taint);
    out.Input = a.Input || b.Input;
    out.Params = a.Params | b.Params;
    out.Decoded = a.Decoded || b.Decoded;
    out.Leads = a.Leads || b.Leads;
    out.Socket = a.Socket || b.Socket;
    out.Metadata = a.Metadata || b.Metadata;
    out.Unquoted = a.Unquoted || b.Unquoted;
    out.Separated = a.Separated || b.Separated;
    out.Completes = a.Completes || b.Completes;
    // Method makes NamesCallee answer no, so it must hold on both sides; one side without it is
    // enough to keep the value a possible callee.
    out.Method = a.Method && b.Method;
    out.Here = a.Here && b.Here;
    out.HereSeparated = out.Here && (a.HereSeparated || b.HereSeparated);
    // The trail explains the stronger taint: with a Derived and b Direct it is b's. On a tie a's
    // wins if tainted, and a missing trail falls back to whichever side has one.
    out.Trail = a.Taint >= b.Taint ? (a.Tainted() ? a.Trail : b.Trail) : b.Trail;
    if (!out.Trail) out.Trail = a.Trail ? a.Trail : b.Trail;
    return out;
}

// Leads, Unquoted and Separated are lost when the cap lowers the taint. Sink can raise a value
// with these marks back to Direct, so a Direct value capped at Derived would otherwise regain what
// the cap took away.
TValue Carried(const TValue& from, TTaint most) {
    TValue out;
    out.Taint = std::min(from.Taint, most);
    out.Input = from.Input && out.Tainted();
    out.Params = out.Tainted() ? from.Params : 0;
    out.Decoded = from.Decoded;
    out.Metadata = from.Metadata;
    out.Leads = from.Leads && out.Taint == from.Taint;
    out.Unquoted = from.Unquoted && out.Taint == from.Taint;
    out.Separated = from.Separated && out.Taint == from.Taint;
    out.Trail = from.Trail;
    return out;
}

// A tainted path taints its stream, so a later write through the stream is judged like a write to
// the path. With no path, or one whose text is unknown, the name after the prefix stays empty.
TValue OutputStream(const TValue* path) {
    TValue stream = path && path->Tainted() ? Carried(*path, path->Taint) : TValue{};
    stream.Object = "outputfile:";
    if (path && path->Text) stream.Object += *path->Text;
    stream.Here = path && path->Here;
    stream.HereSeparated = path && path->HereSeparated;
    return stream;
}

TValue NetworkConnection(bool requested) {
    TValue socket;
    socket.Object = std::string(requested ? kRequestedConnection : kConnection);
    socket.Socket = true;
    return socket;
}

bool IsConnection(const TValue& value) { return value.Object == kConnection || value.Object == kRequestedConnection; }

// A command naming /dev/tcp/ or /dev/udp/ opens its own connection. Descriptor 3 alone could be
// any open file, so "sh <&3" counts only when the caller knows of a connection.
bool HandsAShellToAConnection(std::string_view command, bool connected) {
    if (!RunsAShell(command)) return false;
    if (command.find("/dev/tcp/") != std::string_view::npos || command.find("/dev/udp/") != std::string_view::npos) return true;
    return connected && (command.find("<&3") != std::string_view::npos || command.find(">&3") != std::string_view::npos);
}

bool IsOutputStream(const TValue& value) { return value.Object.starts_with("outputfile:"); }

// 11 is the length of "outputfile:". The view points into the stream's Object, so it must not
// outlive that value.
std::string_view StreamFile(const TValue& stream) {
    return IsOutputStream(stream) ? std::string_view(stream.Object).substr(11) : std::string_view();
}

std::optional<long long> NumberOf(const TValue& value) { return value.Text ? NumberText(*value.Text) : std::nullopt; }

// A shell counts wherever it stands in the line: "nc -e /bin/bash" is read as nc, -e and bash.
// Words must match whole, so "bashful" does not.
bool RunsAShell(std::string_view command) {
    static constexpr std::string_view kShells[] = {"sh", "bash", "dash", "zsh", "ksh", "csh", "tcsh", "cmd", "cmd.exe",
                                                   "powershell", "powershell.exe"};
    const std::string lower = LowerText(command);
    std::size_t at = 0;
    while (at < lower.size()) {
        // The words of the line, a path's last part each: "/bin/sh" is "sh".
        const std::size_t end = lower.find_first_of(" \t;|&\n", at);
        std::string_view word = std::string_view(lower).substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (const std::size_t slash = word.find_last_of("/\\"); slash != std::string_view::npos) word.remove_prefix(slash + 1);
        if (std::find(std::begin(kShells), std::end(kShells), word) != std::end(kShells)) return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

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
        // The character before the switch must end a word or a path part: "/usr/bin/bash -c"
        // passes on its slash, while "mysh -c" does not. Checking the size first keeps the index
        // from wrapping below zero.
        return t.size() > shell.size() && t.ends_with(shell) &&
               (t[t.size() - shell.size() - 1] == ' ' || t[t.size() - shell.size() - 1] == '/' || t[t.size() - shell.size() - 1] == '\\');
    });
}

bool IsShellSuffix(std::string_view text) {
    std::string_view t = text;
    while (!t.empty() && (IsBlank(static_cast<unsigned char>(t.front())) || t.front() == '\n')) t.remove_prefix(1);
    return t.empty() || t == "2>&1" || t == "2>&1\n" || t == ";";
}

// "?><?php " is stripped to nothing and passes, while "<?=" leaves "=" and fails. "<?php" has to
// be tried before "<?", or "php" would be left over.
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

// Scans from the start as if the text began in code. Comments are tested before quotes, so an
// apostrophe inside a comment opens no literal.
bool EndsOutsideLiterals(std::string_view text) {
    char quote = 0;
    bool lineComment = false, blockComment = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (lineComment) {
            lineComment = c != '\n';
        } else if (blockComment) {
            if (c == '*' && i + 1 < text.size() && text[i + 1] == '/') {
                blockComment = false;
                ++i;
            }
        } else if (quote) {
            // An escaped quote does not close the literal, so "a\" is still open at the end.
            if (c == '\\' && quote != '`') ++i;
            else if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'' || c == '`') {
            quote = c;
        } else if (c == '#' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/')) {
            lineComment = true;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            blockComment = true;
            ++i;
        }
    }
    return !quote && !lineComment && !blockComment;
}

bool EndsACommand(std::string_view text) {
    while (!text.empty() && IsBlank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if (text.empty()) return false;
    const char last = text.back();
    return last == ';' || last == '&' || last == '|' || last == '\n' || last == '`' || text.ends_with("$(");
}

std::string Quoted(std::string_view text) { return "\"" + Shorten(text) + "\""; }

}  // namespace webward::analysis::detail
