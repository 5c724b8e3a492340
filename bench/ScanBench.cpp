// Matcher speed on a folder of files: the time to merely read every file, the compiled matcher
// on each engine with each database given (the shipped one, say), and with generated signature
// sets of several sizes beside the plain per-signature reference. Each pass runs three times and
// reports the fastest, since a shared machine adds noise only upwards; compiling (with
// Hyperscan's self-test) is timed apart.
//   scan_bench FOLDER [DATABASE...]
#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/Unit_func_Matcher.h"
#include "engine/Unit_func_Matcher_Compiled.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"

using namespace webward;
using Clock = std::chrono::steady_clock;

namespace {

// Realistic content patterns: calls of risky functions on request data, 10% in two parts.
TFeatureCodeList MakeSignatures(std::size_t count) {
    static const char* kFunctions[] = {"eval", "assert", "system", "exec", "passthru", "shell_exec",
                                       "popen", "proc_open", "create_function", "call_user_func",
                                       "preg_replace", "file_put_contents", "fwrite", "include",
                                       "require", "unserialize", "base64_decode", "gzinflate",
                                       "str_rot13", "array_map", "usort", "pcntl_exec"};
    static const char* kSources[] = {"$_POST[", "$_GET[", "$_REQUEST[", "$_COOKIE[", "$_SERVER[",
                                     "$_FILES[", "base64_decode(", "gzinflate(", "str_rot13("};
    std::mt19937 random(7);
    TFeatureCodeList codes;
    for (std::size_t i = 0; codes.size() < count; ++i) {
        const std::string function = kFunctions[random() % std::size(kFunctions)];
        const std::string source = kSources[random() % std::size(kSources)];
        std::string pattern = i % 10 == 9 ? function + "((*)" + source : function + "(" + source;
        pattern += std::to_string(random() % 1000);  // keeps the patterns distinct
        codes.push_back(ParseFeatureCode("3" + std::string("\xCE\xA3\xCF\xD5") + "=" + pattern));
    }
    return codes;
}

struct TTiming {
    double seconds;
    int threats;
};

template <typename Body>
TTiming Time(const std::vector<std::string>& files, Body body) {
    const auto start = Clock::now();
    int threats = 0;
    for (const std::string& file : files) threats += body(file) ? 1 : 0;
    return {std::chrono::duration<double>(Clock::now() - start).count(), threats};
}

template <typename Body>
TTiming Best(const std::vector<std::string>& files, Body body) {
    TTiming best{1e300, 0};
    for (int run = 0; run < 3; ++run) {
        const TTiming t = Time(files, body);
        if (t.seconds < best.seconds) best = t;
    }
    return best;
}

std::vector<TEngine> Engines() {
    std::vector<TEngine> engines = {TEngine::Automaton};
    if (HyperscanBuiltIn()) engines.push_back(TEngine::Hyperscan);
    return engines;
}

const char* NameOf(TEngine engine) { return engine == TEngine::Hyperscan ? "hyperscan" : "automaton"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: scan_bench FOLDER [DATABASE...]\n");
        return 2;
    }
    std::vector<std::string> files;
    std::uintmax_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1])) {
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        files.push_back(PathFromOs(entry.path().string()));
        bytes += entry.file_size();
    }
    const double megabytes = static_cast<double>(bytes) / (1 << 20);
    std::printf("%zu files, %.0f MB\n", files.size(), megabytes);

    const auto readOnly = Time(files, [&](const std::string& file) {
        std::string content;
        return ReadFileContents(file, content) == TReadStatus::Ok && content.empty();
    });
    auto row = [&](const char* what, const TTiming& t) {
        std::printf("%-34s %7.2f s %9.0f files/s %8.1f MB/s %6.2fx read\n", what, t.seconds,
                    files.size() / t.seconds, megabytes / t.seconds, t.seconds / readOnly.seconds);
    };
    row("read every file", readOnly);
    const TMatchOptions options{TMatchVariant::scan, true, false};
    // Times one signature list on every engine; returns the threats each found.
    auto measure = [&](const TFeatureCodeList& codes, const std::string& what) {
        std::vector<int> threats;
        for (const TEngine engine : Engines()) {
            const auto start = Clock::now();
            const TCompiledSignatures compiled(codes, engine);
            const double compile = std::chrono::duration<double>(Clock::now() - start).count();
            TCompiledSignatures::TMatcher matcher(compiled);
            const TTiming t = Best(files, [&](const std::string& file) {
                return matcher.MatchPath(file, BaseName(file), options) != nullptr;
            });
            char label[96];
            std::snprintf(label, sizeof label, "%s, %s", NameOf(compiled.Engine()), what.c_str());
            row(label, t);
            std::printf("%-34s %7.3f s to compile\n", "", compile);
            threats.push_back(t.threats);
        }
        return threats;
    };
    for (int db = 2; db < argc; ++db) {
        TFeatureCodeList codes;
        std::string date;
        if (LoadFeatureCodesFrom(PathFromOs(argv[db]), codes, date) != kLoadOk) {
            std::fprintf(stderr, "scan_bench: cannot load %s\n", argv[db]);
            return 2;
        }
        const std::vector<int> threats = measure(codes, std::to_string(codes.size()) + " from " + BaseName(argv[db]).data());
        if (std::adjacent_find(threats.begin(), threats.end(), std::not_equal_to<>()) != threats.end()) {
            std::printf("  engines differ in threats found\n");
        }
    }
    for (const std::size_t count : {100, 500, 2000}) {
        const TFeatureCodeList codes = MakeSignatures(count);
        const std::vector<int> threats = measure(codes, std::to_string(count) + " signatures");
        if (count == 2000) continue;  // the reference at 2000 takes minutes
        const auto plain = Time(files, [&](const std::string& file) {
            return MatchFile(BaseName(file), ReadWholeFile(file), codes, options) != nullptr;
        });
        char label[64];
        std::snprintf(label, sizeof label, "reference, %zu signatures", count);
        row(label, plain);
        for (const int found : threats) {
            if (found != plain.threats) std::printf("  verdicts differ: %d vs %d\n", plain.threats, found);
        }
    }
    return 0;
}
