#include "engine/Unit_func_Matcher_Compiled.h"

#include <fcntl.h>
#include <hs/hs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/GbkText.h"

namespace webward {

namespace {

constexpr std::size_t kBlock = 1 << 20;

bool IsContent(const TFeatureCode& code) { return code.Kind == "3"; }

// Literal ids: 2 x signature index, + 1 for the second part of a two-part signature.
unsigned IdOf(std::size_t index, int part) { return static_cast<unsigned>(2 * index + part); }

}  // namespace

TCompiledSignatures::TCompiledSignatures(const TFeatureCodeList& codes) : codes_(codes) {
    // Each literal becomes an expression of escaped bytes: the literal interface of the library
    // refuses literals that begin with a zero byte, and the expression interface takes any byte.
    std::vector<std::string> expressions;
    std::vector<unsigned> flags;
    std::vector<unsigned> ids;
    auto add = [&](const std::string& literal, std::size_t index, int part, unsigned extra) {
        std::string expression;
        for (const char c : literal) {
            if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
                expression.push_back(c);
            } else {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
                expression += escaped;
            }
        }
        expressions.push_back(std::move(expression));
        // Vectorscan 5.4 loses single-match one-byte patterns past the 64th byte of the data,
        // so those report every occurrence; only the first is kept.
        if (literal.size() == 1) extra &= ~static_cast<unsigned>(HS_FLAG_SINGLEMATCH);
        flags.push_back(HS_FLAG_CASELESS | extra);
        ids.push_back(IdOf(index, part));
    };
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const TFeatureCode& code = codes[i];
        if (!IsContent(code)) continue;
        if (!code.TwoPart) {
            if (!code.Code.empty()) add(code.Code, i, 0, HS_FLAG_SINGLEMATCH);
        } else if (!code.Part1.empty() && !code.Part2.empty()) {
            add(code.Part1, i, 0, HS_FLAG_SINGLEMATCH);  // its first occurrence decides
            add(code.Part2, i, 1, 0);                      // and the last one of the second part
        }
    }
    if (expressions.empty()) return;
    std::vector<const char*> pointers;
    for (const std::string& expression : expressions) pointers.push_back(expression.c_str());
    hs_compile_error_t* error = nullptr;
    if (hs_compile_multi(pointers.data(), flags.data(), ids.data(),
                         static_cast<unsigned>(pointers.size()), HS_MODE_STREAM, nullptr, &database_,
                         &error) != HS_SUCCESS) {
        hs_free_compile_error(error);
        database_ = nullptr;
        fallback_ = true;
    }
}

TCompiledSignatures::~TCompiledSignatures() {
    if (database_) hs_free_database(database_);
}

TCompiledSignatures::TMatcher::TMatcher(const TCompiledSignatures& compiled) : compiled_(compiled) {
    if (compiled_.database_) hs_alloc_scratch(compiled_.database_, &scratch_);
    firstEnd1_.assign(compiled_.codes_.size(), 0);
    lastEnd2_.assign(compiled_.codes_.size(), 0);
}

TCompiledSignatures::TMatcher::~TMatcher() {
    if (scratch_) hs_free_scratch(scratch_);
}

void TCompiledSignatures::TMatcher::Reset() {
    std::fill(firstEnd1_.begin(), firstEnd1_.end(), 0);
    std::fill(lastEnd2_.begin(), lastEnd2_.end(), 0);
}

namespace {

struct TStreamContext {
    std::vector<unsigned long long>* firstEnd1;
    std::vector<unsigned long long>* lastEnd2;
};

int OnMatch(unsigned id, unsigned long long, unsigned long long to, unsigned, void* context) {
    auto& facts = *static_cast<TStreamContext*>(context);
    const std::size_t index = id / 2;
    if (id % 2 == 0) {
        if ((*facts.firstEnd1)[index] == 0) (*facts.firstEnd1)[index] = to;
    } else {
        (*facts.lastEnd2)[index] = to;  // reported in order of their ends
    }
    return 0;
}

// A stream scan over blocks, closed (and its trailing matches reported) at the end.
class TStream {
public:
    TStream(hs_database* database, hs_scratch* scratch, TStreamContext& context)
        : scratch_(scratch), context_(context) {
        if (hs_open_stream(database, 0, &stream_) != HS_SUCCESS) stream_ = nullptr;
    }
    ~TStream() {
        if (stream_) hs_close_stream(stream_, scratch_, OnMatch, &context_);
    }
    bool Feed(const char* data, std::size_t size) {
        if (!stream_) return false;
        while (size > 0) {
            const auto piece = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
            if (hs_scan_stream(stream_, data, piece, 0, scratch_, OnMatch, &context_) != HS_SUCCESS) {
                return false;
            }
            data += piece;
            size -= piece;
        }
        return true;
    }

private:
    hs_stream_t* stream_ = nullptr;
    hs_scratch* scratch_;
    TStreamContext& context_;
};

}  // namespace

bool TCompiledSignatures::TMatcher::Scan(std::string_view content) {
    Reset();
    if (!compiled_.database_ || content.empty()) return true;
    TStreamContext context{&firstEnd1_, &lastEnd2_};
    TStream stream(compiled_.database_, scratch_, context);
    return stream.Feed(content.data(), content.size());
}

bool TCompiledSignatures::SignatureFound(std::size_t index, const TMatcher& matcher) const {
    const TFeatureCode& code = codes_[index];
    const unsigned long long end1 = matcher.firstEnd1_[index];
    if (end1 == 0) return false;
    if (!code.TwoPart) return true;
    const unsigned long long end2 = matcher.lastEnd2_[index];
    // The remainder starts on the last byte of Part1's first occurrence.
    return end2 != 0 && end2 - code.Part2.size() + 1 >= end1;
}

const TFeatureCode* TCompiledSignatures::TMatcher::Decide(std::string_view name, bool contentEmpty,
                                                          const TMatchOptions& options) {
    const TFeatureCodeList& codes = compiled_.codes_;
    std::string upperName;
    bool nameFolded = false;
    auto matches = [&](std::size_t i) {
        if (IsContent(codes[i])) return compiled_.SignatureFound(i, *this);
        if (!nameFolded) {
            upperName = UpperCase(name);
            nameFolded = true;
        }
        return SignatureMatches(codes[i], upperName);
    };
    auto subjectEmpty = [&](std::size_t i, bool nameOnly) {
        return IsContent(codes[i]) ? (nameOnly || contentEmpty) : name.empty();
    };
    if (options.Variant == TMatchVariant::scan) {
        for (std::size_t i = 0; i < codes.size(); ++i) {
            if (!options.LowRisk && codes[i].Name.find(kRiskWordScan) == std::string::npos) continue;
            if (subjectEmpty(i, options.NameOnly)) continue;
            if (matches(i)) return &codes[i];
        }
        return nullptr;
    }
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (subjectEmpty(i, false)) return nullptr;
        if (!matches(i)) continue;
        const bool threat = options.LowRisk || codes[i].Name.find(kRiskWordProtect) != std::string::npos;
        return threat ? &codes[i] : nullptr;
    }
    return nullptr;
}

const TFeatureCode* TCompiledSignatures::TMatcher::Match(std::string_view name, std::string_view content,
                                                         const TMatchOptions& options) {
    if (compiled_.fallback_) return MatchFile(name, content, compiled_.codes_, options);
    const bool searched = Scan(content);
    return Decide(name, content.empty() || !searched, options);
}

const TFeatureCode* TCompiledSignatures::TMatcher::MatchPath(const std::string& path, std::string_view name,
                                                             const TMatchOptions& options) {
    if (compiled_.fallback_) return MatchFile(name, ReadWholeFile(path), compiled_.codes_, options);
    Reset();
    // Opened as ReadWholeFile opens: read-only, never blocking, regular files only.
    const int fd = open(PathToOs(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    bool empty = true;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (buffer_.empty()) buffer_.resize(kBlock);
        TStreamContext context{&firstEnd1_, &lastEnd2_};
        std::optional<TStream> stream;
        if (compiled_.database_) stream.emplace(compiled_.database_, scratch_, context);
        bool ok = true;
        for (;;) {
            const ssize_t got = read(fd, buffer_.data(), buffer_.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                ok = false;
                break;
            }
            if (got == 0) break;
            empty = false;
            if (stream && !stream->Feed(buffer_.data(), static_cast<std::size_t>(got))) {
                ok = false;
                break;
            }
        }
        stream.reset();  // reports the matches that end with the stream
        if (!ok) {
            // A file that fails while being read counts as empty, as a failed whole read does.
            Reset();
            empty = true;
        }
    }
    if (fd >= 0) close(fd);
    return Decide(name, empty, options);
}

}  // namespace webward
