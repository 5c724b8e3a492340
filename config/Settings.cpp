/*
 * Turns the settings into the bytes of Config.xml and back. Writing goes through FormatConfig,
 * which lays out every section in a fixed order, converts the element names to GBK and passes each
 * value through XmlText. Reading goes through ParseConfig, which lets libxml2 build a tree and
 * hands the root's children one by one to ReadSection; ElementText brings each text back from the
 * tree's UTF-8 to GB18030. ReadConfig, SeedConfig and WriteConfig put the file access around these
 * two, all on the same path below the data folder.
 */
#include "config/Settings.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <optional>

#include "engine/SignatureDatabase.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward {

namespace {

// Element names, in UTF-8 as the DOM reader gives them.
constexpr const char* kRoot = "控制台";
constexpr const char* kScan = "扫描";
constexpr const char* kAutoProtect = "自动保护";
constexpr const char* kLowRisk = "低风险";
constexpr const char* kHeuristic = "启发式防护";
constexpr const char* kExclude = "排除";
constexpr const char* kExcludeEnabled = "扫描排除";
// Used in both the exclusion and the real-time section; the enclosing section decides which list a
// path joins.
constexpr const char* kPath = "路径";
constexpr const char* kUpdate = "更新";
constexpr const char* kAutoUpdate = "自动更新";
constexpr const char* kRealtime = "实时防护";
constexpr const char* kRealtimeProtect = "自动防护";
constexpr const char* kBurstLimit = "每分钟隔离上限";
constexpr const char* kMetricsFile = "指标文件";
constexpr const char* kOnThreat = "威胁时运行";
constexpr const char* kSuffixes = "扫描文件后缀";
constexpr const char* kManualSuffixes = "手动扫描其他后缀";
// Used in both suffix sections, which treat it differently: one text is split at commas into a
// list, the other is kept whole.
constexpr const char* kSuffixSet = "后缀集";

std::string ToGbk(std::string_view utf8) { return Utf8ToGbk(utf8).value_or(std::string(utf8)); }

// A text as XML character data in GBK: markup characters and characters outside GBK become
// references. A text that is not valid GB18030 (it never comes from the windows or the file
// system) is written as it is, with only the markup characters replaced.
std::string XmlText(std::string_view text) {
    // Going through UTF-8 gives the character boundaries. Without a conversion the loop below
    // steps one byte at a time.
    const std::optional<std::string> utf8 = Gb18030ToUtf8(text);
    std::string out;
    std::string_view rest = utf8 ? std::string_view(*utf8) : text;
    while (!rest.empty()) {
        const std::size_t length = utf8 ? Utf8CharLength(rest) : 1;
        const std::string_view ch = rest.substr(0, length);
        rest.remove_prefix(length);
        if (ch == "&") {
            out += "&amp;";
        } else if (ch == "<") {
            out += "&lt;";
        } else if (ch == ">") {
            out += "&gt;";
        } else if (!utf8 || length == 1) {
            // ASCII is the same in GBK and needs no conversion; bytes of a text that did not
            // convert also pass here.
            out += ch;
        } else if (const auto gbk = Utf8ToGbk(ch)) {
            out += *gbk;
        } else {
            const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(ch[i]) & 0x3Fu; };
            // The mask strips the length bits from the lead byte, and each further byte adds six
            // bits. For F0 9F 98 80 the length is 4 and the mask 0x07, so the parts 0, 1F, 18 and
            // 0 make 1F600, written as "&#x1F600;".
            char32_t cp = static_cast<unsigned char>(ch[0]) & (0xFFu >> (length + 1));
            for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | byte(i);
            // Eight hexadecimal digits, the most a 32-bit value can have, need 13 bytes with the
            // markup and the closing zero.
            char reference[16];
            std::snprintf(reference, sizeof reference, "&#x%X;", static_cast<unsigned>(cp));
            out += reference;
        }
    }
    return out;
}

std::string Join(const std::vector<std::string>& items, char separator) {
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) joined.push_back(separator);
        joined += items[i];
    }
    return joined;
}

// Lets a unique_ptr own the tree, so that the early failure returns of ParseConfig free it too.
struct XmlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

bool NameIs(const xmlNode* node, const char* name) {
    // The type is tested first because the blanks and line ends between elements are text nodes in
    // the same child list. The name is compared as UTF-8.
    return node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, BAD_CAST name);
}

// Looks at direct children only; when a name occurs twice, the later element is ignored.
const xmlNode* FirstChildElement(const xmlNode* parent, const char* name) {
    for (const xmlNode* child = parent->children; child; child = child->next) {
        if (NameIs(child, name)) return child;
    }
    return nullptr;
}

// The text of a value element, which must be empty or hold one single text.
bool ElementText(const xmlNode* element, std::string& text, std::string& error) {
    const xmlNode* child = element->children;
    if (!child) {
        text.clear();
        return true;
    }
    // A comment or a nested element makes a second node and is refused. Character references and
    // "&amp;" do not split a text: libxml2 merges them into it, so what XmlText writes comes back
    // as one node.
    const bool singleText = child->next == nullptr &&
                            (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE);
    if (!singleText) {
        error = "Element '" + std::string(reinterpret_cast<const char*>(element->name)) +
                "' holds more than one text (line " + std::to_string(xmlGetLineNo(element)) + ")";
        return false;
    }
    const char* content = reinterpret_cast<const char*>(child->content);
    // GB18030 rather than GBK, so that characters written as references for lack of a GBK form can
    // be held again. A text that does not convert becomes empty and is no failure.
    text = Utf8ToGb18030(content ? content : "").value_or("");
    return true;
}

// Switch rule: on exactly when the first direct child of that name holds the text "1".
bool ReadSwitch(const xmlNode* section, const char* name, bool& value, std::string& error) {
    const xmlNode* element = FirstChildElement(section, name);
    // An absent element leaves the value alone, so the caller must have set what absence means.
    if (!element) return true;
    std::string text;
    if (!ElementText(element, text, error)) return false;
    // The text is compared untrimmed: " 1" reads as off.
    value = text == "1";
    return true;
}

// Absence keeps the value already set, but an element that is present and empty fails, since
// ParseBurstLimit refuses an empty text. Blanks around the number are allowed here and trimmed
// first.
bool ReadBurstLimit(const xmlNode* section, const char* name, unsigned& value, std::string& error) {
    const xmlNode* element = FirstChildElement(section, name);
    if (!element) return true;
    std::string text;
    if (!ElementText(element, text, error)) return false;
    const std::optional<unsigned> limit = ParseBurstLimit(Trim(text));
    if (!limit) {
        error = "Element '" + std::string(name) + "' is not a number from 0 to " +
                std::to_string(kMaxQuarantineBurstSetting) + " (line " + std::to_string(xmlGetLineNo(element)) + ")";
        return false;
    }
    value = *limit;
    return true;
}

bool ReadPaths(const xmlNode* section, std::vector<std::string>& paths, std::string& error) {
    // The list is replaced, not extended: when a section occurs twice, the paths of the later one
    // remain.
    paths.clear();
    for (const xmlNode* child = section->children; child; child = child->next) {
        if (!NameIs(child, kPath)) continue;
        std::string text;
        if (!ElementText(child, text, error)) return false;
        paths.push_back(std::move(text));
    }
    return true;
}

// Nodes that match no section, such as blanks, comments and unknown elements, count as success and
// change nothing. On failure the settings may be half changed, so the caller must discard them.
bool ReadSection(const xmlNode* section, TSettings& settings, std::string& error) {
    if (NameIs(section, kScan)) {
        if (!ReadSwitch(section, kAutoProtect, settings.ScanAutoProtect, error) ||
            !ReadSwitch(section, kLowRisk, settings.ScanLowRisk, error) ||
            !ReadSwitch(section, kHeuristic, settings.ScanHeuristic, error)) {
            return false;
        }
    } else if (NameIs(section, kExclude)) {
        settings.ExcludePaths.clear();
        if (!ReadSwitch(section, kExcludeEnabled, settings.ExcludeEnabled, error) ||
            !ReadPaths(section, settings.ExcludePaths, error)) {
            return false;
        }
    } else if (NameIs(section, kUpdate)) {
        return ReadSwitch(section, kAutoUpdate, settings.AutoUpdate, error);
    } else if (NameIs(section, kRealtime)) {
        settings.ProtectPaths.clear();
        if (!ReadSwitch(section, kRealtimeProtect, settings.RealtimeProtect, error) ||
            !ReadBurstLimit(section, kBurstLimit, settings.MaxQuarantineBurst, error) ||
            !ReadPaths(section, settings.ProtectPaths, error)) {
            return false;
        }
        if (const xmlNode* metrics = FirstChildElement(section, kMetricsFile)) {
            std::string text;
            if (!ElementText(metrics, text, error)) return false;
            settings.MetricsFile = std::string(Trim(text));
        }
        if (const xmlNode* program = FirstChildElement(section, kOnThreat)) {
            std::string text;
            if (!ElementText(program, text, error)) return false;
            settings.OnThreat = std::string(Trim(text));
        }
    } else if (NameIs(section, kSuffixes)) {
        // Cleared before the element is looked for: a section without a suffix set gives an empty
        // list, while a file without the section keeps the list of the base.
        settings.ScanSuffixes.clear();
        if (const xmlNode* set = FirstChildElement(section, kSuffixSet)) {
            std::string text;
            if (!ElementText(set, text, error)) return false;
            settings.ScanSuffixes = SplitText(text, ',');
        }
    } else if (NameIs(section, kManualSuffixes)) {
        // Unlike the list above, the text already there stays when the section has no suffix set;
        // an empty element does clear it.
        if (const xmlNode* set = FirstChildElement(section, kSuffixSet)) {
            return ElementText(set, settings.ManualSuffixes, error);
        }
    }
    return true;
}

}  // namespace

std::string FormatConfig(const TSettings& settings) {
    std::string out;
    // Each line: indent, then its pieces, then CR LF.
    auto line = [&](int indent, std::initializer_list<std::string_view> pieces) {
        out.append(static_cast<std::size_t>(indent), ' ');
        for (std::string_view piece : pieces) out += piece;
        out += "\r\n";
    };
    auto value = [&](const char* name, std::string_view text) {
        const std::string tag = ToGbk(name);
        line(8, {"<", tag, ">", XmlText(text), "</", tag, ">"});
    };
    // The views handed to line point into temporary strings, which live until the call ends. Line
    // copies them at once and must not keep them.
    auto open = [&](const char* name) { line(4, {"<", ToGbk(name), ">"}); };
    auto close = [&](const char* name) { line(4, {"</", ToGbk(name), ">"}); };
    auto flag = [](bool on) { return on ? "1" : "0"; };

    // The declared encoding must match the bytes below, because libxml2 chooses its decoder by it.
    line(0, {R"(<?xml version="1.0" encoding="GBK"?>)"});
    line(0, {"<", ToGbk(kRoot), ">"});
    open(kScan);
    value(kAutoProtect, flag(settings.ScanAutoProtect));
    value(kLowRisk, flag(settings.ScanLowRisk));
    value(kHeuristic, flag(settings.ScanHeuristic));
    close(kScan);
    open(kExclude);
    value(kExcludeEnabled, flag(settings.ExcludeEnabled));
    for (const std::string& path : settings.ExcludePaths) value(kPath, Trim(path));
    close(kExclude);
    open(kUpdate);
    value(kAutoUpdate, flag(settings.AutoUpdate));
    close(kUpdate);
    open(kRealtime);
    value(kRealtimeProtect, flag(settings.RealtimeProtect));
    value(kBurstLimit, std::to_string(settings.MaxQuarantineBurst));
    // Only when set: a file without it reads the same in every version.
    if (!Trim(settings.MetricsFile).empty()) value(kMetricsFile, Trim(settings.MetricsFile));
    if (!Trim(settings.OnThreat).empty()) value(kOnThreat, Trim(settings.OnThreat));
    for (const std::string& path : settings.ProtectPaths) value(kPath, Trim(path));
    close(kRealtime);
    open(kSuffixes);
    // {"ASP", "PHP"} is written as "ASP,PHP", which ReadSection splits at the comma again.
    value(kSuffixSet, Join(settings.ScanSuffixes, ','));
    close(kSuffixes);
    open(kManualSuffixes);
    value(kSuffixSet, settings.ManualSuffixes);
    close(kManualSuffixes);
    line(0, {"</", ToGbk(kRoot), ">"});
    return out;
}

TResult<TSettings> ParseConfig(std::string_view bytes, const TSettings& base) {
    // libxml2 records no error for an empty buffer
    if (bytes.empty()) return Failure("Document is empty");
    // xmlReadMemory takes the length as an int, so a larger size would not survive the cast.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return Failure("Document is too large");
    xmlInitParser();
    // The reader's first error explains best what is wrong; libxml2's handlers are per thread,
    // and this one also keeps encoding errors off standard error.
    std::string firstError;
    // A lambda without captures converts to the C function pointer libxml2 wants; the string it
    // fills therefore travels as the context.
    xmlSetStructuredErrorFunc(&firstError, [](void* context, xmlErrorPtr reported) {
        auto& first = *static_cast<std::string*>(context);
        if (first.empty() && reported && reported->message) first = Trim(reported->message);
    });
    // No network, no entity expansion: a settings file never reaches outside itself.
    const std::unique_ptr<xmlDoc, XmlDocFree> doc(
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "Config.xml", nullptr,
                      XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET));
    // Must run before firstError goes out of scope, or a later parse on this thread would write
    // through a dangling pointer.
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (!doc) return Failure(firstError.empty() ? "Document is not well-formed" : firstError);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return Failure("Document has no root element");
    TSettings staged = base;
    // These resets must come before the loop, because the readers leave a value alone when its
    // element is absent. With AutoUpdate on in the base and no update section in the file, the
    // result is off; ExcludePaths is not reset and stays the base's.
    staged.ScanAutoProtect = staged.ScanLowRisk = staged.ScanHeuristic = false;
    staged.ExcludeEnabled = staged.AutoUpdate = staged.RealtimeProtect = false;
    staged.MaxQuarantineBurst = kDefaultQuarantineBurst;
    staged.MetricsFile.clear();
    staged.OnThreat.clear();
    std::string error;
    for (const xmlNode* section = root->children; section; section = section->next) {
        // Sections are applied in file order to the staged copy alone, so a failure in a late
        // section hands out nothing of the earlier ones.
        if (!ReadSection(section, staged, error)) return Failure(std::move(error));
    }
    return staged;
}

TSettings FirstRunSettings() {
    TSettings settings;
    settings.ScanSuffixes = {"ASP", "PHP", "ASPX", "JSP"};
    // This switch alone makes WatchersActive true, although RealtimeProtect stays off.
    settings.ScanHeuristic = true;
    return settings;
}

TStatus SeedConfig(const std::string& dataDir) {
    const std::string path = dataDir + "/Config.xml";
    // Anything at that path, even a folder, ends here as success, so the caller cannot tell a new
    // file from an old one.
    if (GetPathKind(path) != TPathKind::Missing) return {};
    if (!WriteNewFile(path, FormatConfig(FirstRunSettings()))) return Failure(PathToOs(path) + ": cannot write");
    return {};
}

TResult<TSettings> ReadConfig(const std::string& dataDir, const TSettings& base) {
    const std::string path = dataDir + "/Config.xml";
    // Here the base comes back whole, switches included, whereas a file that exists but lacks its
    // sections turns the switches off.
    if (!FileExists(path)) return base;
    std::string bytes;
    if (!ReadWhole(path, bytes)) return Failure("Cannot read Config.xml");
    return ParseConfig(bytes, base);
}

std::optional<unsigned> ParseBurstLimit(std::string_view text) {
    // strtoul needs a closing zero, which a string_view does not promise.
    const std::string digits(text);
    char* end = nullptr;
    const unsigned long number = std::strtoul(digits.c_str(), &end, 10);
    // strtoul itself would skip leading blanks and take a sign, so the first character must be a
    // digit: "+5" and " 5" are refused. "12x" stops at the x, and a number too long for the type
    // comes back as ULONG_MAX, above the limit.
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0])) || *end != '\0' ||
        number > kMaxQuarantineBurstSetting) {
        return std::nullopt;
    }
    return static_cast<unsigned>(number);
}

std::string ReplaceFullWidthCommas(std::string_view text) {
    std::string out;
    // The result is never longer than the input, as the one replacement turns two bytes into one.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = [&](std::size_t at) {
            return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
        };
        std::size_t length = 1;
        // A lead byte with nothing after it is copied as a single byte.
        if (byte(i) >= 0x81 && byte(i) <= 0xFE && i + 1 < text.size()) {
            // A second byte from 0x30 to 0x39 marks a four-byte character, as two-byte characters
            // have none below 0x40.
            const bool fourBytes = byte(i + 1) >= 0x30 && byte(i + 1) <= 0x39 && i + 3 < text.size();
            length = fourBytes ? 4 : 2;
        }
        // In B0 A3 AC 41 the bytes A3 AC stand side by side but belong to two characters: the
        // first step takes B0 A3, the second AC 41, and both are copied unchanged.
        if (length == 2 && byte(i) == 0xA3 && byte(i + 1) == 0xAC) {
            out.push_back(',');
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

TStatus WriteConfig(const std::string& dataDir, const TSettings& settings) {
    const std::string path = dataDir + "/Config.xml";
    // The file is made entirely from the settings, so elements that ReadSection ignores are gone
    // after a read and a write.
    return WriteFileAtomic(path, FormatConfig(settings));
}

}  // namespace webward
