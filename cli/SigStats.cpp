#include "cli/SigStats.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "cli/SigText.h"
#include "engine/CompiledMatcher.h"
#include "engine/Normaliser.h"
#include "engine/ReferenceMatcher.h"
#include "platform/GbkText.h"
#include "verdict/SignatureRoles.h"
#include "verdict/Verdict.h"

namespace webward {

namespace {

namespace fs = std::filesystem;

// The regular files below a folder (OS bytes), in a stable order.
bool ListFiles(const std::string& osDir, std::vector<fs::path>& files, std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(osDir, ec)) {
        error = osDir + ": not a folder";
        return false;
    }
    // A subfolder that may not be read is passed over instead of failing the listing. Links to
    // folders are not entered, which is the iterator's default.
    fs::recursive_directory_iterator it(osDir, fs::directory_options::skip_permission_denied, ec);
    // A failed step ends the loop with ec set, and the test below turns that into an error, so a
    // listing cut short does not pass for a complete one.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_regular_file looks through a link at its target, so links need a test of their own.
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path());
    }
    if (ec) {
        error = osDir + ": " + ec.message();
        return false;
    }
    // Directory order is unspecified; sorting keeps FirstBenign and the order of Unflagged the
    // same from run to run.
    std::sort(files.begin(), files.end());
    return true;
}

}  // namespace

bool CollectSignatureStats(const TSignatureList& codes, const std::string& threatDir,
                           const std::string& benignDir, bool lowRisk, TSignatureStats& stats,
                           std::string& error) {
    std::vector<fs::path> threats, benign;
    if (!ListFiles(threatDir, threats, error) || !ListFiles(benignDir, benign, error)) return false;

    stats = {};
    stats.Rows.resize(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        stats.Rows[i].Counted = lowRisk || codes[i].Name.find(kRiskWordScan) != std::string::npos;
    }
    const TCompiledSignatures compiled(codes);
    TVerdictJudge judge(compiled, codes);
    // A signature counts where the verdict counts its hit: one lowered to "可疑" (outside the
    // code, a word alone, input beside a call) is no "危险" flag of a benign file.
    auto counted = [&](const fs::path& file) {
        const TVerdict& verdict = judge.JudgePath(PathFromOs(file.string()), PathFromOs(file.filename().string()),
                                                  {TMatchVariant::scan, lowRisk, false, false});
        std::vector<std::size_t> found;
        for (const THit& hit : verdict.Hits) {
            const auto index = static_cast<std::size_t>(hit.Signature - codes.data());
            if (stats.Rows[index].Counted && hit.Level >= (lowRisk ? TLevel::Suspicious : TLevel::Dangerous)) found.push_back(index);
        }
        return found;
    };

    stats.ThreatFiles = threats.size();
    for (const fs::path& file : threats) {
        const std::vector<std::size_t> found = counted(file);
        for (const std::size_t i : found) ++stats.Rows[i].Threats;
        if (found.size() == 1) ++stats.Rows[found.front()].Only;
        if (found.empty()) {
            stats.Unflagged.push_back(file.lexically_relative(threatDir).string());
        } else {
            ++stats.ThreatsFlagged;
        }
    }
    stats.BenignFiles = benign.size();
    for (const fs::path& file : benign) {
        const std::vector<std::size_t> found = counted(file);
        for (const std::size_t i : found) {
            if (stats.Rows[i].Benign++ == 0) stats.Rows[i].FirstBenign = file.lexically_relative(benignDir).string();
        }
        stats.BenignFlagged += !found.empty();
    }
    return true;
}

std::vector<std::string> PublishingFaults(const TSignatureList& codes, const TSignatureStats& stats) {
    std::vector<std::string> faults;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const TSignature& code = codes[i];
        if (code.Name.find(kRiskWordScan) == std::string::npos) continue;
        const std::string shown = "signature " + std::to_string(i + 1) + " (" +
                                  EscapeGbk(code.Kind + code.Name + AttributeText(code) + "=" + code.Code) + ")";
        if (i < stats.Rows.size() && stats.Rows[i].Benign > 0) {
            faults.push_back(shown + " flags " + std::to_string(stats.Rows[i].Benign) + " benign files, first " +
                             stats.Rows[i].FirstBenign);
        }
        if (SubjectOf(code) == TSubject::Name) continue;
        if (code.Languages == 0) faults.push_back(shown + " names no language");
        // A word (a name, a banner, the syntax around it aside) must not match inside a longer
        // word of ordinary code: bounded at each end that is a word byte. GBK banners stand
        // inside Chinese text, where every neighbour is a word byte, and are left as they are.
        const bool ascii = std::all_of(code.Code.begin(), code.Code.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        const auto wordByte = [](char c) { return IsWordByte(static_cast<unsigned char>(c)); };
        if (ascii && IsBareWord(code) && ((wordByte(code.Code.front()) && !code.WordStart) || (wordByte(code.Code.back()) && !code.WordEnd))) {
            faults.push_back(shown + " is a bare word without boundaries");
        }
    }
    return faults;
}

}  // namespace webward
