// Every caller of the verdict judges alike: a manual scan on its thread, webward-scan and
// real-time protection give each shape of false alarm, and its twin in code, the same level.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "engine/SignatureSet.h"
#include "protect/ProtectionWorker.h"
#include "scan/ScanJob.h"
#include "tests/TestSupport.h"
#include "tests/VerdictShapes.h"

namespace webward {
namespace {

using test::Gbk;
using test::RunProgram;
using test::TempDir;
using test::WriteFile;
namespace fs = std::filesystem;

// Waits for the end of a scan job.
class TFinishedWindow : public TMessageTarget {
public:
    void Post(unsigned message, std::uintptr_t, std::intptr_t) override {
        std::lock_guard lock(mutex_);
        if (message == WM_SCAN_FINISHED) finished_ = true;
        changed_.notify_all();
    }
    void Send(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override { Post(message, wParam, lParam); }
    void Wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finished_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
};

TEST(OneVerdict, TheDesktopScanWebwardScanAndProtectionGiveEachShapeTheSameLevel) {
    TempDir dir;
    std::string db = TextToBits("2026-12-13") + "\r\n1\r\n";
    for (const char* line : test::kShapeSignatures) db += TextToBits(Gbk(line)) + "\r\n";
    WriteFile(dir / "db", db);
    // A folder per row, so that rows of one file name stay apart.
    std::map<std::string, TLevel> expected;
    int row = 0;
    for (const test::TShape& shape : test::kShapes) {
        const std::string path = dir / ("site/" + std::to_string(row++) + "/" + shape.Name);
        WriteFile(path, shape.Content);
        expected[path] = shape.Level;
    }
    const auto levelsOf = [](const std::map<std::string, std::string>& names) {
        std::map<std::string, TLevel> levels;
        for (const auto& [path, name] : names) levels[path] = LevelOfName(name);
        return levels;
    };
    std::map<std::string, TLevel> shown;
    for (const auto& [path, level] : expected) {
        if (level != TLevel::Clean) shown[path] = level;
    }

    // webward-scan, every level counted.
    const auto scanned = RunProgram("webward-scan", {"--signatures", dir / "db", "--no-cache", "--low-risk", "--no-heuristic", dir / "site"});
    std::map<std::string, std::string> names;
    for (std::size_t start = 0; start < scanned.out.size();) {
        const std::size_t end = scanned.out.find('\n', start);
        const std::string line = scanned.out.substr(start, end - start);
        const std::size_t tab = line.find('\t');
        names[line.substr(0, tab)] = Gbk(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
        start = end + 1;
    }
    EXPECT_EQ(levelsOf(names), shown) << scanned.out;

    // The desktop scan's job.
    const auto signatures = std::make_shared<const TSignatureSet>(test::Signatures(), "d");
    TScanResults results;
    {
        TFinishedWindow window;
        TScanJob job(window, results);
        job.Configure({}, {dir / "site/"}, {"*.*"}, signatures);
        job.SetLowRisk(true);
        job.SetPauses({}, {});
        job.Start();
        window.Wait();
        job.Wait();
    }
    names.clear();
    for (const TScanRecord& record : results.Snapshot()) {
        if (record.Threat) names[record.FileDir + record.FileName] = record.CodeName;
    }
    EXPECT_EQ(levelsOf(names), shown);

    // Protection moves exactly the rows at the quarantine level.
    TempDir data;
    TProtectionWorker worker(data.Path());
    worker.Configure(signatures);
    for (const auto& [path, level] : expected) worker.Queue().Push(path);
    worker.DrainQueue();
    for (const auto& [path, level] : expected) EXPECT_EQ(!fs::exists(path), level == TLevel::Quarantine) << path;
}

}  // namespace
}  // namespace webward
