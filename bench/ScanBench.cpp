// Matcher speed on a folder of files: the time to merely read every file, the compiled matcher
// on each engine with each database given (the shipped one, say), and with generated signature
// sets of several sizes beside the plain per-signature reference. Each pass runs three times and
// reports the fastest, since a shared machine adds noise only upwards; compiling (with
// Hyperscan's self-test) is timed apart.
//   scan_bench FOLDER [DATABASE...]
//   scan_bench --read FOLDER          times the read-only pass alone: one thread walks the folder
//                                     and reads every regular file in it (best of 3)
//   scan_bench --reference FOLDER DB  times the plain per-signature reference on every regular
//                                     file (one pass) and prints the threats it finds
//   scan_bench --analyse FOLDER       times the heuristic analyser on every script file (best of 3):
//                                     its quick look alone, and the whole analysis; with the share
//                                     of files it reads past the quick look
//   scan_bench --normalise FOLDER     the normal form's throughput on every script file (best of
//                                     5), for each kind of normaliser this processor runs
//   scan_bench --write COUNT STEM     writes a generated set as STEM.txt (the source form that
//                                     "webward-sig assemble" takes) and as STEM.yar, YARA rules
//                                     that give the same verdicts
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "analysis/QuickLook.h"
#include "analysis/ScriptAnalyser.h"
#include "engine/CompiledMatcher.h"
#include "engine/ReferenceMatcher.h"
#include "platform/Descriptor.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"

using namespace webward;
using Clock = std::chrono::steady_clock;

namespace {

// Realistic content patterns: calls of risky functions on request data, 10% in two parts.
TSignatureList MakeSignatures(std::size_t count) {
    static const char* kFunctions[] = {"eval", "assert", "system", "exec", "passthru", "shell_exec",
                                       "popen", "proc_open", "create_function", "call_user_func",
                                       "preg_replace", "file_put_contents", "fwrite", "include",
                                       "require", "unserialize", "base64_decode", "gzinflate",
                                       "str_rot13", "array_map", "usort", "pcntl_exec"};
    static const char* kSources[] = {"$_POST[", "$_GET[", "$_REQUEST[", "$_COOKIE[", "$_SERVER[",
                                     "$_FILES[", "base64_decode(", "gzinflate(", "str_rot13("};
    std::mt19937 random(7);
    TSignatureList codes;
    for (std::size_t i = 0; codes.size() < count; ++i) {
        const std::string function = kFunctions[random() % std::size(kFunctions)];
        const std::string source = kSources[random() % std::size(kSources)];
        std::string pattern = i % 10 == 9 ? function + "((*)" + source : function + "(" + source;
        pattern += std::to_string(random() % 1000);  // keeps the patterns distinct
        codes.push_back(ParseSignature("3" + std::string("\xCE\xA3\xCF\xD5") + "=" + pattern));
    }
    return codes;
}

// A pattern as a YARA text string: the generated ones are printable ASCII.
std::string YaraString(std::string_view pattern) {
    std::string quoted = "\"";
    for (const char c : pattern) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\" nocase ascii";
}

// One rule per signature; a two-part one holds when the last occurrence of Part2 starts at or
// after the last byte of Part1's first occurrence.
int WriteSignatures(std::size_t count, const std::string& stem) {
    const TSignatureList codes = MakeSignatures(count);
    FILE* text = std::fopen((stem + ".txt").c_str(), "w");
    FILE* yara = std::fopen((stem + ".yar").c_str(), "w");
    if (!text || !yara) {
        std::fprintf(stderr, "scan_bench: cannot write %s.txt and .yar\n", stem.c_str());
        return 2;
    }
    std::fprintf(text, "2026-01-01\n1\n");
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const TSignature& code = codes[i];
        std::fprintf(text, "3\u5371\u9669=%s\n", code.TwoPart ? (code.Part1 + "(*)" + code.Part2).c_str() : code.Code.c_str());
        if (code.TwoPart) {
            std::fprintf(yara, "rule s%zu { strings: $a = %s $b = %s condition: $a and $b and @b[#b] >= @a[1] + !a[1] - 1 }\n",
                         i, YaraString(code.Part1).c_str(), YaraString(code.Part2).c_str());
        } else {
            std::fprintf(yara, "rule s%zu { strings: $a = %s condition: $a }\n", i, YaraString(code.Code).c_str());
        }
    }
    return std::fclose(text) == 0 && std::fclose(yara) == 0 ? 0 : 2;
}

// Reads a file to its end in blocks of the buffer's size; false when it cannot be opened.
bool ReadThrough(const std::string& osPath, std::vector<char>& buffer) {
    const TFd fd(open(osPath.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!fd.Ok()) return false;
    while (read(fd.Get(), buffer.data(), buffer.size()) > 0) {
    }
    return true;
}

// Walks a tree and reads every regular file in it, in blocks of 1 MiB into one buffer; the
// baseline that a scan is measured against.
void ReadTree(const std::string& dir, std::vector<char>& buffer, std::uint64_t& files) {
    DIR* handle = opendir(dir.c_str());
    if (!handle) return;
    while (const dirent* entry = readdir(handle)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + entry->d_name;
        if (entry->d_type == DT_DIR) {
            ReadTree(path, buffer, files);
        } else if (entry->d_type == DT_REG && ReadThrough(path, buffer)) {
            ++files;
        }
    }
    closedir(handle);
}

int ReadOnlyPass(const std::string& folder) {
    std::vector<char> buffer(1 << 20);
    double best = 1e300;
    std::uint64_t files = 0;
    for (int run = 0; run < 3; ++run) {
        files = 0;
        const auto start = Clock::now();
        ReadTree(folder, buffer, files);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("%.3f s, %llu files\n", best, static_cast<unsigned long long>(files));
    return 0;
}

int ReferencePass(const std::string& folder, const std::string& database) {
    TSignatureList codes;
    std::string date;
    if (LoadSignatureListFrom(PathFromOs(database), codes, date) != kLoadOk) {
        std::fprintf(stderr, "scan_bench: cannot load %s\n", database.c_str());
        return 2;
    }
    const TMatchOptions options{TMatchVariant::scan, true, false};
    const auto start = Clock::now();
    int threats = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        const std::string file = PathFromOs(entry.path().string());
        threats += MatchFile(BaseName(file), ReadWholeFile(file), codes, options) != nullptr;
    }
    std::printf("%.3f s, %d threats\n", std::chrono::duration<double>(Clock::now() - start).count(), threats);
    return 0;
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

const char* NameOf(TEngine engine) { return engine == TEngine::Hyperscan ? "hyperscan" : "automaton"; }

}  // namespace

// The heuristic analyser alone, on the script files of a folder read into memory first.
int AnalyserPass(const char* folder) {
    std::vector<std::pair<std::string, webward::TLanguages>> files;
    std::size_t bytes = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, std::filesystem::directory_options::skip_permission_denied)) {
        if (!entry.is_regular_file()) continue;
        const webward::TLanguages language = webward::LanguageOfName(entry.path().filename().string());
        if (language == 0) continue;
        std::string content;
        if (!webward::ReadWhole(webward::PathFromOs(entry.path().string()), content)) continue;
        bytes += content.size();
        files.emplace_back(std::move(content), language);
    }
    const auto best = [&](const std::function<void()>& pass) {
        double fastest = 1e9;
        for (int run = 0; run < 3; ++run) {
            const auto started = std::chrono::steady_clock::now();
            pass();
            fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        }
        return fastest;
    };
    std::size_t read = 0, found = 0;
    const double look = best([&] {
        read = 0;
        for (const auto& [content, language] : files) read += webward::analysis::MayHoldAFlow(content, language) ? 1 : 0;
    });
    const double whole = best([&] {
        found = 0;
        for (const auto& [content, language] : files) found += webward::analysis::AnalyseScript(content, language).Finding ? 1 : 0;
    });
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("%zu script files, %.1f MB\nquick look: %.3f s (%.0f MB/s), %zu files (%.1f%%) read further\n"
                "analysis:   %.3f s (%.0f MB/s), %zu findings at any level\n",
                files.size(), mb, look, mb / look, read, files.empty() ? 0.0 : 100.0 * static_cast<double>(read) / static_cast<double>(files.size()),
                whole, mb / whole, found);
    return 0;
}

int NormaliserPass(const char* folder) {
    std::vector<std::string> files;
    std::size_t bytes = 0, largest = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, std::filesystem::directory_options::skip_permission_denied)) {
        if (!entry.is_regular_file() || webward::LanguageOfName(entry.path().filename().string()) == 0) continue;
        std::string content;
        if (!webward::ReadWhole(webward::PathFromOs(entry.path().string()), content)) continue;
        bytes += content.size();
        largest = std::max(largest, content.size());
        files.push_back(std::move(content));
    }
    std::printf("%zu script files, %.1f MB\n", files.size(), static_cast<double>(bytes) / 1e6);
    std::string out(largest + 2, '\0');
    std::size_t check = 0;
    for (const webward::TNormaliserKind kind : webward::SupportedNormalisers()) {
        double fastest = 1e9;
        for (int run = 0; run < 5; ++run) {
            const auto started = std::chrono::steady_clock::now();
            for (const std::string& content : files) {
                webward::TNormaliser normaliser(kind);
                char* end = normaliser.Feed(content, out.data());
                check += static_cast<std::size_t>(normaliser.Finish(end) - out.data());
            }
            fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        }
        std::printf("normaliser %-8s %8.3f s %8.0f MB/s\n", webward::NormaliserName(kind), fastest,
                    static_cast<double>(bytes) / 1e6 / fastest);
    }
    return check == 0 && bytes != 0 ? 1 : 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--read") return ReadOnlyPass(argv[2]);
    if (argc == 3 && std::string_view(argv[1]) == "--analyse") return AnalyserPass(argv[2]);
    if (argc == 3 && std::string_view(argv[1]) == "--normalise") return NormaliserPass(argv[2]);
    if (argc == 4 && std::string_view(argv[1]) == "--reference") return ReferencePass(argv[2], argv[3]);
    if (argc == 4 && std::string_view(argv[1]) == "--write") {
        return WriteSignatures(std::strtoul(argv[2], nullptr, 10), argv[3]);
    }
    const bool help = argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h");
    if (argc < 2 || help || argv[1][0] == '-') {
        std::fprintf(help ? stdout : stderr,
                     "usage: scan_bench FOLDER [DATABASE...]\n       scan_bench --read FOLDER\n"
                     "       scan_bench --reference FOLDER DATABASE\n       scan_bench --normalise FOLDER\n"
                     "       scan_bench --analyse FOLDER\n       scan_bench --write COUNT STEM\n");
        return help ? 0 : 2;
    }
    std::vector<std::string> files;
    std::uintmax_t bytes = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(argv[1], error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file() || it->is_symlink()) continue;
        files.push_back(PathFromOs(it->path().string()));
        bytes += it->file_size();
    }
    if (error) {
        std::fprintf(stderr, "scan_bench: %s: %s\n", argv[1], error.message().c_str());
        return 2;
    }
    const double megabytes = static_cast<double>(bytes) / (1 << 20);
    std::printf("%zu files, %.0f MB\n", files.size(), megabytes);

    // Reading alone, as the matcher reads: blocks of 1 MiB into one buffer.
    std::vector<char> buffer(1 << 20);
    const auto readOnly = Best(files, [&](const std::string& file) {
        ReadThrough(PathToOs(file), buffer);
        return false;
    });
    auto row = [&](const char* what, const TTiming& t) {
        std::printf("%-34s %7.2f s %9.0f files/s %8.1f MB/s %6.2fx read\n", what, t.seconds,
                    files.size() / t.seconds, megabytes / t.seconds, t.seconds / readOnly.seconds);
    };
    row("read every file", readOnly);
    const TMatchOptions options{TMatchVariant::scan, true, false};
    // Times one signature list on every engine; returns the threats each found.
    auto measure = [&](const TSignatureList& codes, const std::string& what) {
        std::vector<int> threats;
        for (const TEngine engine : EnginesBuiltIn()) {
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
        TSignatureList codes;
        std::string date;
        if (LoadSignatureListFrom(PathFromOs(argv[db]), codes, date) != kLoadOk) {
            std::fprintf(stderr, "scan_bench: cannot load %s\n", argv[db]);
            return 2;
        }
        const std::vector<int> threats = measure(codes, std::to_string(codes.size()) + " from " + BaseName(argv[db]).data());
        if (std::adjacent_find(threats.begin(), threats.end(), std::not_equal_to<>()) != threats.end()) {
            std::printf("  engines differ in threats found\n");
        }
    }
    for (const std::size_t count : {100, 500, 2000}) {
        const TSignatureList codes = MakeSignatures(count);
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
