/*
 * Compiles literal lists into Hyperscan stream databases, turns these into bytes and back, and
 * runs content through them. Index 0 is the raw view and index 1 the normal one in both structs,
 * and a null entry means that the view has no literals, so opening and scanning pass over it. The
 * order of calls is Open, then Scan for the blocks of either view, then Finish or Reset before the
 * next content, and at last Close. Matches reach the caller during Scan and Finish, through
 * OnMatch.
 */
#include "engine/HyperscanBackend.h"

#include <cstdlib>

#include <hs/hs.h>

namespace webward::hyperscan {

// Owns the databases of both views. hs_free_database accepts null, so an object filled for one
// view, or given up halfway through Compile or Deserialize, is released by the same loop.
struct TDatabases {
    hs_database_t* View[2] = {nullptr, nullptr};

    ~TDatabases() {
        for (hs_database_t* database : View) hs_free_database(database);
    }
};

struct TStreams {
    // Borrowed: Open stores only the address, so the databases must outlive the streams opened on
    // them.
    const TDatabases* Databases = nullptr;
    hs_scratch_t* Scratch = nullptr;
    hs_stream_t* Stream[2] = {nullptr, nullptr};
    TReport Report = nullptr;
    void* Context = nullptr;

    ~TStreams() {
        // Closing with no scratch reports nothing and only frees the stream.
        for (hs_stream_t* stream : Stream) {
            if (stream) hs_close_stream(stream, nullptr, nullptr, nullptr);
        }
        hs_free_scratch(Scratch);
    }
};

namespace {

// `to` counts from the start of the stream, not of the block: with blocks of 100 bytes, a 4-byte
// literal starting at offset 98 is reported during the second block with end 102. Returning
// nonzero would stop the search and make Scan report a failure.
int OnMatch(unsigned id, unsigned long long, unsigned long long to, unsigned, void* context) {
    const auto* streams = static_cast<const TStreams*>(context);
    streams->Report(streams->Context, id, to);
    return 0;
}

// The literals are folded (a-z as A-Z). The raw view is not, so its search folds ASCII letters
// as matching does; the normal view is folded already, and an exact search of it finds the same
// and filters better.
hs_database_t* CompileView(const std::vector<TLiteral>& literals, bool caseless, std::string& error) {
    // This null is no refusal and leaves `error` as it was; Compile tells the two apart by whether
    // the list is empty.
    if (literals.empty()) return nullptr;
    std::vector<const char*> texts;
    std::vector<std::size_t> lengths;
    std::vector<unsigned> flags;
    std::vector<unsigned> ids;
    for (const TLiteral& literal : literals) {
        texts.push_back(literal.Text.data());
        lengths.push_back(literal.Text.size());
        // A pattern whose first occurrence is enough is reported once per file.
        flags.push_back((caseless ? HS_FLAG_CASELESS : 0) | (literal.SeenIsEnough ? HS_FLAG_SINGLEMATCH : 0));
        ids.push_back(literal.Id);
    }
    hs_database_t* database = nullptr;
    hs_compile_error_t* failure = nullptr;
    // The literal interface takes the bytes as they stand, with their lengths, so '(' or '*' has
    // no regex meaning and a zero byte does not end a pattern.
    if (hs_compile_lit_multi(texts.data(), flags.data(), ids.data(), lengths.data(),
                             static_cast<unsigned>(literals.size()), HS_MODE_STREAM, nullptr, &database,
                             &failure) != HS_SUCCESS) {
        error = failure && failure->message ? failure->message : "compile failed";
        hs_free_compile_error(failure);
        return nullptr;
    }
    return database;
}

}  // namespace

bool ProcessorSupported() { return hs_valid_platform() == HS_SUCCESS; }

std::shared_ptr<TDatabases> Compile(const std::vector<TLiteral>& raw, const std::vector<TLiteral>& normal,
                                    std::string& error) {
    auto databases = std::make_shared<TDatabases>();
    for (const TView view : {kRaw, kNormal}) {
        const std::vector<TLiteral>& literals = view == kRaw ? raw : normal;
        databases->View[view] = CompileView(literals, view == kRaw, error);
        if (!literals.empty() && !databases->View[view]) return nullptr;
    }
    return databases;
}

std::string Serialize(const TDatabases& databases) {
    // Each view: its length as 8 bytes, least significant first (0: no database), then its bytes.
    std::string out;
    for (const hs_database_t* database : databases.View) {
        char* bytes = nullptr;
        std::size_t length = 0;
        // An empty result can only mean failure: even with no database in either view, the two
        // length fields make 16 bytes.
        if (database && hs_serialize_database(database, &bytes, &length) != HS_SUCCESS) return {};
        for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<char>((std::uint64_t{length} >> shift) & 0xFF));
        out.append(bytes ? bytes : "", length);
        std::free(bytes);
    }
    return out;
}

std::shared_ptr<TDatabases> Deserialize(std::string_view bytes, std::string& error) {
    auto databases = std::make_shared<TDatabases>();
    for (hs_database_t*& database : databases->View) {
        if (bytes.size() < 8) {
            error = "cut short";
            return nullptr;
        }
        std::uint64_t length = 0;
        // Goes from the last byte back to the first: 2C 01 followed by six zeros gives 0x01, then
        // 0x01 << 8 | 0x2C, which is 300. The cast keeps bytes from 0x80 up from being
        // sign-extended over the higher bits.
        for (int i = 7; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
        bytes.remove_prefix(8);
        // Must come before the length is used, or Hyperscan would be told to read past the end of
        // the input.
        if (length > bytes.size()) {
            error = "cut short";
            return nullptr;
        }
        if (length > 0 && hs_deserialize_database(bytes.data(), static_cast<std::size_t>(length), &database) != HS_SUCCESS) {
            error = "refused by Hyperscan";
            return nullptr;
        }
        bytes.remove_prefix(static_cast<std::size_t>(length));
    }
    if (!bytes.empty()) {
        error = "trailing bytes";
        return nullptr;
    }
    return databases;
}

std::string BuildIdentity() {
    hs_platform_info_t platform{};
    hs_populate_platform(&platform);
    return std::string(hs_version()) + " tune " + std::to_string(platform.tune) + " features " +
           std::to_string(platform.cpu_features);
}

TStreams* Open(const TDatabases& databases, TReport report, void* context) {
    auto streams = std::make_unique<TStreams>();
    streams->Databases = &databases;
    streams->Report = report;
    streams->Context = context;
    for (const TView view : {kRaw, kNormal}) {
        const hs_database_t* database = databases.View[view];
        if (!database) continue;
        // The second pass hands in the scratch of the first, which Hyperscan enlarges if needed,
        // so one scratch fits both databases.
        if (hs_alloc_scratch(database, &streams->Scratch) != HS_SUCCESS ||
            hs_open_stream(database, 0, &streams->Stream[view]) != HS_SUCCESS) {
            return nullptr;
        }
    }
    return streams.release();
}

void Close(TStreams* streams) { delete streams; }

bool Scan(TStreams& streams, TView view, std::string_view data) {
    hs_stream_t* stream = streams.Stream[view];
    // A view without literals has no stream; nothing can match there, so this counts as success.
    if (!stream || data.empty()) return true;
    return hs_scan_stream(stream, data.data(), static_cast<unsigned>(data.size()), 0, streams.Scratch, OnMatch,
                          &streams) == HS_SUCCESS;
}

bool Finish(TStreams& streams) {
    bool ok = true;
    for (hs_stream_t* stream : streams.Stream) {
        // The reset stands left of `&& ok` so that the second view starts over even when the first
        // has failed.
        if (stream) ok = hs_reset_stream(stream, 0, streams.Scratch, OnMatch, &streams) == HS_SUCCESS && ok;
    }
    return ok;
}

void Reset(TStreams& streams) {
    for (hs_stream_t* stream : streams.Stream) {
        // Without the reset, the start of a literal at the end of one content could be completed
        // by the next, and offsets would go on counting from the old one.
        if (stream) hs_reset_stream(stream, 0, nullptr, nullptr, nullptr);
    }
}

}  // namespace webward::hyperscan
