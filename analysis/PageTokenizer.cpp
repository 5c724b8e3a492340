// The code blocks of an ASP, ASP.NET or JSP page and the dialect of each:
//   <%@ ... Language="..." %>     sets the page's dialect (VBScript / VB.NET / Java by default:
//                                 ASP.NET compiles a page that names no language as VB)
//   <%-- ... --%>                 a server comment, skipped
//   <% %>, <%= %>, <%: %>, <%! %>  code in the page's dialect, up to the first "%>" (as the
//                                 servers read it: a "%>" inside a string still ends the block)
//   <script runat="server" language="...">   code in its own dialect, up to "</script"
//   <jsp:scriptlet|declaration|expression>   Java, entities and CDATA markers removed
//   <%@ WebHandler|WebService|ServiceHost %> an ASP.NET handler or service: the rest is code
// Blocks in one dialect are one program at run time, so they are read as one token run. What
// lies between the blocks is markup, not code; a JSP page's "${...}" and "#{...}" expressions
// are evaluated by the server and count as code too.
#include <algorithm>

#include "analysis/TokenText.h"
#include "analysis/Tokens.h"

namespace webward::analysis {
namespace {

// The value of attribute `name` in a tag's text, or empty.
std::string AttributeOf(std::string_view tag, std::string_view name) {
    std::size_t at = 0;
    while ((at = FindNoCase(tag, name, at)) != std::string_view::npos) {
        const bool startsWord = at == 0 || !IsNameByte(static_cast<unsigned char>(tag[at - 1]));
        std::size_t j = at + name.size();
        while (j < tag.size() && IsBlank(static_cast<unsigned char>(tag[j]))) ++j;
        if (!startsWord || j >= tag.size() || tag[j] != '=') {
            at += name.size();
            continue;
        }
        ++j;
        while (j < tag.size() && IsBlank(static_cast<unsigned char>(tag[j]))) ++j;
        const char quote = j < tag.size() && (tag[j] == '"' || tag[j] == '\'') ? tag[j] : 0;
        if (quote) ++j;
        std::size_t end = j;
        while (end < tag.size() && (quote ? tag[end] != quote : !IsBlank(static_cast<unsigned char>(tag[end])) && tag[end] != '>' && tag[end] != '%')) ++end;
        return LowerText(tag.substr(j, end - j));
    }
    return {};
}

// The dialect a "language" attribute names in a page of `language`, or `otherwise`.
TDialect DialectNamed(std::string_view name, TLanguages language, TDialect otherwise) {
    if (name.empty()) return otherwise;
    if (name.find("vb") != std::string_view::npos) return language == kLanguageAspx ? TDialect::VBNet : TDialect::VBScript;
    if (name.find("jscript") != std::string_view::npos || name.find("javascript") != std::string_view::npos) return TDialect::JScript;
    if (name.find('c') != std::string_view::npos) return TDialect::CSharp;
    if (name.find("java") != std::string_view::npos) return TDialect::Java;
    return otherwise;
}

// JSP XML elements hold escaped text.
std::string XmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("<![CDATA[")) {
            i += 9;
        } else if (rest.starts_with("]]>")) {
            i += 3;
        } else if (rest.starts_with("&lt;")) {
            out += '<', i += 4;
        } else if (rest.starts_with("&gt;")) {
            out += '>', i += 4;
        } else if (rest.starts_with("&amp;")) {
            out += '&', i += 5;
        } else if (rest.starts_with("&quot;")) {
            out += '"', i += 6;
        } else if (rest.starts_with("&apos;")) {
            out += '\'', i += 6;
        } else {
            out += text[i++];
        }
    }
    return out;
}

class TPageReader {
public:
    TPageReader(std::string_view page, TLanguages language, TNotCode* notCode)
        : s_(page), language_(language), notCode_(notCode) {
        pageDialect_ = language == kLanguageAsp ? TDialect::VBScript : language == kLanguageAspx ? TDialect::VBNet : TDialect::Java;
    }

    std::vector<TTokenBlock> Run() {
        std::size_t i = 0;
        while (i < s_.size()) {
            const std::size_t open = s_.find('<', i);
            if (open == std::string_view::npos) break;
            const std::string_view rest = s_.substr(open);
            if (rest.starts_with("<%--")) {
                i = Past(s_.find("--%>", open + 4), 4);
            } else if (rest.starts_with("<%@")) {
                const std::size_t close = std::min(s_.find("%>", open), s_.size());
                const std::string_view directive = s_.substr(open, close - open);
                const std::string dialect = AttributeOf(directive, "language");
                if (!dialect.empty()) pageDialect_ = DialectNamed(dialect, language_, pageDialect_);
                i = Past(close, 2);
                Code(open, i);
                if (language_ == kLanguageAspx && IsHandlerDirective(directive)) {
                    Block(pageDialect_, s_.substr(i), i);
                    Code(i, s_.size());
                    break;
                }
            } else if (rest.starts_with("<%")) {
                std::size_t from = open + 2;
                if (from < s_.size() && (s_[from] == '=' || s_[from] == ':' || s_[from] == '!' || s_[from] == '#')) ++from;
                if (from < s_.size() && s_[from] == '$') {  // an ASP.NET expression builder, not code
                    i = Past(s_.find("%>", from), 2);
                    Code(open, i);
                    continue;
                }
                const std::size_t close = std::min(s_.find("%>", from), s_.size());
                Block(pageDialect_, s_.substr(from, close - from), from);
                i = Past(close, 2);
                Code(open, i);
            } else if (StartsWithNoCase(rest, "<script")) {
                const std::size_t tagEnd = std::min(s_.find('>', open), s_.size());
                const std::string_view tag = s_.substr(open, tagEnd - open);
                if (AttributeOf(tag, "runat") == "server" && tagEnd < s_.size()) {
                    const std::size_t bodyEnd = std::min(FindNoCase(s_, "</script", tagEnd), s_.size());
                    Block(DialectNamed(AttributeOf(tag, "language"), language_, pageDialect_), s_.substr(tagEnd + 1, bodyEnd - tagEnd - 1),
                          tagEnd + 1);
                    i = Past(bodyEnd, 1);
                    Code(open, i);
                } else {
                    i = Past(tagEnd, 1);  // a browser's script may hold "<% %>" blocks
                }
            } else if (language_ == kLanguageJsp && (StartsWithNoCase(rest, "<jsp:scriptlet") || StartsWithNoCase(rest, "<jsp:declaration") ||
                                                     StartsWithNoCase(rest, "<jsp:expression"))) {
                const std::size_t tagEnd = std::min(s_.find('>', open), s_.size());
                const std::size_t bodyEnd = std::min(FindNoCase(s_, "</jsp:", tagEnd), s_.size());
                if (tagEnd < s_.size()) Block(TDialect::Java, XmlText(s_.substr(tagEnd + 1, bodyEnd - tagEnd - 1)), tagEnd + 1);
                i = Past(bodyEnd, 1);
                Code(open, i);
            } else {
                i = open + 1;
            }
        }
        Code(s_.size(), s_.size());
        return std::move(blocks_);
    }

private:
    // A directive that makes the whole file a handler's or a service's code.
    static bool IsHandlerDirective(std::string_view directive) {
        std::size_t at = 3;
        while (at < directive.size() && IsBlank(static_cast<unsigned char>(directive[at]))) ++at;
        const std::string_view kind = directive.substr(at);
        return StartsWithNoCase(kind, "webhandler") || StartsWithNoCase(kind, "webservice") || StartsWithNoCase(kind, "servicehost");
    }

    // [from, to) is code: the markup since the last code is not, apart from a JSP page's
    // expressions.
    void Code(std::size_t from, std::size_t to) {
        if (notCode_ && from > codeEnd_) {
            if (language_ == kLanguageJsp) {
                Markup(codeEnd_, from);
            } else {
                notCode_->Add(TNotCodeKind::Markup, s_, codeEnd_, from);
            }
        }
        codeEnd_ = std::max(codeEnd_, to);
    }

    // Template text of a JSP page, where "${...}" and "#{...}" are code.
    void Markup(std::size_t from, std::size_t to) {
        std::size_t at = from;
        while (at < to) {
            std::size_t open = at;
            while (open + 1 < to && !((s_[open] == '$' || s_[open] == '#') && s_[open + 1] == '{')) ++open;
            if (open + 1 >= to) break;
            const std::size_t close = s_.substr(0, to).find('}', open + 2);
            const std::size_t end = close == std::string_view::npos ? to : close + 1;
            notCode_->Add(TNotCodeKind::Markup, s_, at, open);
            at = end;
        }
        notCode_->Add(TNotCodeKind::Markup, s_, at, to);
    }

    // The position `length` bytes after `at`, or the end when `at` was not found.
    std::size_t Past(std::size_t at, std::size_t length) const { return at == std::string_view::npos ? s_.size() : std::min(s_.size(), at + length); }

    void Block(TDialect dialect, std::string_view code, std::size_t offset) {
        // Lines are counted from where the last block started, so the page is read once.
        line_ += static_cast<std::uint32_t>(std::count(s_.begin() + static_cast<std::ptrdiff_t>(counted_),
                                                       s_.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
        counted_ = offset;
        if (blocks_.empty() || blocks_.back().Dialect != dialect) blocks_.push_back(TTokenBlock{dialect, {}});
        std::vector<TToken>& tokens = blocks_.back().Tokens;
        if (tokens.size() >= kMaxTokens) return;
        if (IsBasic(dialect)) {
            TokenizeBasic(code, line_, tokens, notCode_);
        } else {
            TokenizeCLike(code, dialect, line_, tokens, notCode_);
        }
        if (!tokens.empty() && tokens.back().Kind != TTokenKind::End) tokens.push_back(TToken{TTokenKind::End, {}, line_});
    }

    std::string_view s_;
    TLanguages language_;
    TDialect pageDialect_;
    std::vector<TTokenBlock> blocks_;
    std::uint32_t line_ = 1;
    std::size_t counted_ = 0;
    TNotCode* notCode_;
    std::size_t codeEnd_ = 0;  // where the last code ended
};

}  // namespace

std::vector<TTokenBlock> TokenizeFile(std::string_view content, TLanguages language, TNotCode* notCode) {
    if (language == kLanguagePhp) {
        std::vector<TTokenBlock> blocks(1);
        blocks[0].Dialect = TDialect::Php;
        blocks[0].Tokens.reserve(std::min<std::size_t>(16384, content.size() / 5 + 16));  // about one token per five bytes
        TokenizePhp(content, false, 1, blocks[0].Tokens, 0, notCode);
        return blocks;
    }
    if (language != kLanguageAsp && language != kLanguageAspx && language != kLanguageJsp) return {};
    return TPageReader(content, language, notCode).Run();
}

std::vector<TToken> TokenizeCode(std::string_view code, TDialect dialect, std::uint32_t line) {
    std::vector<TToken> tokens;
    if (dialect == TDialect::Php) {
        TokenizePhp(code, true, line, tokens);
    } else if (IsBasic(dialect)) {
        TokenizeBasic(code, line, tokens);
    } else {
        TokenizeCLike(code, dialect, line, tokens);
    }
    return tokens;
}

}  // namespace webward::analysis
