// The quick look: one pass over a file's bytes that decides whether the analyser reads it at all.
#include "analysis/QuickLook.h"

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "analysis/LanguageRules.h"
#include "analysis/ScriptAnalyser.h"
#include "analysis/TokenText.h"

namespace webward::analysis {
namespace {

// What a mark of MayHoldAFlow says a file may hold.
enum TMark : std::uint8_t { kInput = 1, kSink = 2, kHidden = 4 };

// PHP functions by what a call of one says (lower-case).
const std::unordered_map<std::string_view, std::uint8_t>& PhpCallMarks() {
    static const std::unordered_map<std::string_view, std::uint8_t> marks = [] {
        std::unordered_map<std::string_view, std::uint8_t> table;
        for (const std::string_view name : {"getallheaders", "apache_request_headers", "getenv", "filter_input",
                                            "filter_input_array", "get_defined_vars", "extract", "parse_str",
                                            "import_request_variables"}) {
            table[name] = kInput;
        }
        for (const std::string_view name : ConnectionOpenFunctions()) table[name] = kInput;  // a connection is input too
        // An image's metadata, where a back door hides the code it runs.
        for (const std::string_view name : {"exif_read_data", "read_exif_data", "iptcparse"}) table[name] = kInput;
        // Every function the rules make a sink, and those the analyser judges by their arguments.
        for (const std::string_view name : SinkFunctions(TDialect::Php)) table[name] = kSink;
        // A file manager needs no sink: its file actions at request-given paths are what it does.
        for (const std::string_view name : FileActionFunctions()) table.try_emplace(name, kSink);
        for (const std::string_view name : {"mb_ereg_replace", "mb_eregi_replace", "filter_var"}) table[name] = kSink;
        // What move_uploaded_file moves is an upload, whatever the page calls it (register_globals).
        table["move_uploaded_file"] = kInput | kSink;
        // A SQL console needs no sink: a connection to the server the request names is its mark.
        for (const std::string_view name : DatabaseConnectFunctions()) table[name] = kSink;
        for (const std::string_view name : {"eval", "assert", "create_function", "base64_decode", "gzinflate", "gzuncompress",
                                            "gzdecode", "str_rot13", "strrev", "hex2bin", "str_replace"}) {
            table[name] = kHidden;
        }
        return table;
    }();
    return marks;
}

// The lower-case name that ends just before `end` in `content` (at most 40 bytes), and where it starts.
std::string_view NameBefore(std::string_view content, std::size_t end, std::array<char, 40>& buffer, std::size_t& start) {
    start = end;
    while (start > 0 && end - start < buffer.size() && IsNameByte(static_cast<unsigned char>(content[start - 1]))) --start;
    for (std::size_t k = start; k < end; ++k) buffer[k - start] = LowerAscii(content[k]);
    return std::string_view(buffer.data(), end - start);
}

// True when the first `count` arguments of a call are quoted literals.
bool LiteralArguments(std::string_view arguments, int count) {
    std::size_t k = 0;
    for (int n = 0; n < count; ++n) {
        while (k < arguments.size() && IsBlank(static_cast<unsigned char>(arguments[k]))) ++k;
        if (k >= arguments.size() || (arguments[k] != '\'' && arguments[k] != '"')) return false;
        const std::size_t close = arguments.substr(0, k + 513).find(arguments[k], k + 1);
        if (close == std::string_view::npos || arguments.substr(k, close - k).find('\\') != std::string_view::npos) return false;
        k = close + 1;
        while (k < arguments.size() && IsBlank(static_cast<unsigned char>(arguments[k]))) ++k;
        if (n + 1 < count && (k >= arguments.size() || arguments[k] != ',')) return false;
        ++k;
    }
    return true;
}

// Calls that are sinks only with some arguments: preg_replace with the "e" modifier in a
// literal pattern (or a pattern that is not literal), ob_start with a callback in a variable,
// filter_var with FILTER_CALLBACK, a database connection to a server the request names; and
// str_replace on three literals, how a name is hidden among junk ("sxxyxxstem").
bool CallMayRun(std::string_view name, std::string_view arguments) {
    if (name == "str_replace") return LiteralArguments(arguments, 3);
    if (name == "filter_var") return FindNoCase(arguments.substr(0, 256), "filter_callback") != std::string_view::npos;
    if (DatabaseActionOf(TDialect::Php, name) == kConnect) return arguments.substr(0, 256).find("$_") != std::string_view::npos;
    std::size_t k = 0;
    while (k < arguments.size() && IsBlank(static_cast<unsigned char>(arguments[k]))) ++k;
    const std::string_view rest = arguments.substr(k);
    if (name == "ob_start") {
        if (rest.starts_with('$')) return true;
        if (rest.empty() || (rest[0] != '\'' && rest[0] != '"')) return false;
        const std::size_t close = rest.substr(0, 64).find(rest[0], 1);
        return close != std::string_view::npos && IsDangerousCallee(LowerText(rest.substr(1, close - 1)));
    }
    if (name != "preg_replace" && name != "preg_filter") return true;
    if (rest.empty() || (rest[0] != '\'' && rest[0] != '"')) return true;
    const char quote = rest[0];
    const std::size_t close = rest.substr(0, 512).find(quote, 1);
    if (close == std::string_view::npos || close < 3) return true;
    const std::string_view pattern = rest.substr(1, close - 1);
    char delimiter = pattern[0];
    delimiter = delimiter == '(' ? ')' : delimiter == '{' ? '}' : delimiter == '[' ? ']' : delimiter == '<' ? '>' : delimiter;
    const std::size_t end = pattern.rfind(delimiter);
    return end == 0 || end == std::string_view::npos || pattern.substr(end + 1).find_first_of("eE") != std::string_view::npos;
}

bool PhpMayHoldAFlow(std::string_view content) {
    // A large file is read further only for a sign of hidden code: the back doors no signature
    // names are small, and a large application file with input and a sink is common and costly.
    const bool large = content.size() > kMaxPlainAnalysedBytes;
    const auto& marks = PhpCallMarks();
    std::array<char, 40> buffer{};
    std::uint8_t found = 0;
    // Few bytes start anything worth a look: "(" of a call, "$" of a variable, a backtick, the ":"
    // of a stream, and the operators that combine strings byte by byte. One table lookup a byte.
    static constexpr std::array<bool, 256> kStarts = [] {
        std::array<bool, 256> starts{};
        for (const unsigned char c : std::string_view("($`:^|&\\")) starts[c] = true;
        return starts;
    }();
    // Letters spelt as escapes ("\x73\x79s\164em"): text written so that it cannot be read.
    int letterEscapes = 0;
    const auto octal = [](char d) { return d >= '0' && d <= '7' ? d - '0' : -1; };
    for (std::size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (!kStarts[static_cast<unsigned char>(c)]) continue;
        if (c == '\\') {
            if (i + 3 < content.size()) {
                const std::string_view e = content.substr(i + 1, 3);
                int a = -1, b = -1, d = -1;
                if (e[0] == 'x' && (a = HexValue(static_cast<unsigned char>(e[1]))) >= 0 &&
                    (b = HexValue(static_cast<unsigned char>(e[2]))) >= 0) {
                    if (IsAsciiLetter(static_cast<unsigned char>(a * 16 + b))) ++letterEscapes;
                } else if ((a = octal(e[0])) >= 0 && (b = octal(e[1])) >= 0 && (d = octal(e[2])) >= 0) {
                    const int value = a * 64 + b * 8 + d;
                    if (value < 256 && IsAsciiLetter(static_cast<unsigned char>(value))) ++letterEscapes;
                }
                if (letterEscapes >= 4) found |= kHidden;
            }
            ++i;  // an escaped byte starts nothing
        } else if (c == '^' || c == '|' || c == '&') {
            // A string combined byte by byte with another ('...' ^ '...'): a name spelt to hide it.
            std::size_t before = i, after = i + 1;
            while (before > 0 && IsBlank(static_cast<unsigned char>(content[before - 1]))) --before;
            while (after < content.size() && IsBlank(static_cast<unsigned char>(content[after]))) ++after;
            // The quote before closes a string ("'ab'^"), it does not open one ("('|'", "'&amp;").
            const bool quotedBefore = before > 1 && (content[before - 1] == '\'' || content[before - 1] == '"') &&
                                      std::string_view("(,=[.!?:{ \t\r\n").find(content[before - 2]) == std::string_view::npos;
            const bool operandAfter = after < content.size() && (content[after] == '\'' || content[after] == '"' ||
                                                                 IsAsciiLetter(static_cast<unsigned char>(content[after])));
            if (quotedBefore && operandAfter && content[after] != c) found |= kHidden;
        } else if (c == '`') {
            // Backticks run a command; with a variable in them it can be the request's.
            std::size_t j = i + 1;
            while (j < content.size() && (IsBlank(static_cast<unsigned char>(content[j])) || content[j] == '{')) ++j;
            if (j < content.size() && content[j] == '$') found |= kSink;
        } else if (c == ':') {
            // Streams that include runs as code: the request body, or text in the file.
            if (i >= 3 && StartsWithNoCase(content.substr(i - 3), "php://input")) found |= kHidden;
            if (i >= 4 && StartsWithNoCase(content.substr(i - 4), "data://")) found |= kHidden;
        } else if (c == '$') {
            const std::string_view next = content.substr(i + 1, 7);
            if (next.starts_with('_') || next.starts_with('{') || next.starts_with('$') || next.starts_with("HTTP_") ||
                next.starts_with("GLOBALS")) {
                found |= kInput;
            }
        } else {
            std::size_t j = i;
            while (j > 0 && IsBlank(static_cast<unsigned char>(content[j - 1]))) --j;
            if (j > 0 && content[j - 1] == ']') {
                found |= kSink;  // a call of an element: "$handlers[$name](...)"
            } else {
                std::size_t start = 0;
                const std::string_view name = NameBefore(content, j, buffer, start);
                const char before = start > 0 ? content[start - 1] : ' ';
                if (!name.empty() && before == '$') {
                    found |= kSink;  // "$f(": a variable called
                } else if (!name.empty() && before != '>' && before != ':') {
                    if (const auto mark = marks.find(name); mark != marks.end() && CallMayRun(name, content.substr(i + 1))) {
                        found |= mark->second;
                    }
                }
            }
        }
        if ((found & kHidden) || (!large && (found & (kInput | kSink)) == (kInput | kSink))) return true;
    }
    return false;
}

// The page languages: any trace of the request object or of what runs code.
bool PageMayHoldAFlow(std::string_view content, TLanguages language) {
    // A page's form fields may be server controls that never name the request: the file writes
    // they can reach are markers too.
    static const std::vector<std::string_view> aspMarkers = {"request", "execute", "eval", "createobject", "activexobject",
                                                             "process", "assembly", "strreverse", "frombase64",
                                                             "writeall", "appendall", "streamwriter", "filestream",
                                                             "createtext", "saveas", "iocontrol"};
    static const std::vector<std::string_view> jspMarkers = {"request", "getruntime", "processbuilder", "defineclass",
                                                             "scriptengine", "classloader", "lookup", "\\u"};
    const std::vector<std::string_view>& markers = language == kLanguageJsp ? jspMarkers : aspMarkers;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const char c = LowerAscii(content[i]);
        for (const std::string_view marker : markers) {
            if (marker[0] == c && StartsWithNoCase(content.substr(i), marker)) return true;
        }
    }
    return false;
}

}  // namespace

bool MayHoldAFlow(std::string_view content, TLanguages language) {
    content = content.substr(0, kMaxAnalysedBytes);
    if (language == kLanguagePhp) return PhpMayHoldAFlow(content);
    if (language == kLanguageAsp || language == kLanguageAspx || language == kLanguageJsp) return PageMayHoldAFlow(content, language);
    return false;
}

}  // namespace webward::analysis
