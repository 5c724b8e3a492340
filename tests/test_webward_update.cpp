#include <gtest/gtest.h>

#include <filesystem>

#include "tests/MirrorSupport.h"
#include "tests/TestSupport.h"

namespace webward {
namespace {

using test::Database;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
namespace fs = std::filesystem;

TEST(WebwardUpdate, OneAttemptWithItsThreeOutcomes) {
    // The command updates the database beside itself: it runs from a folder of its own.
    TempDir app;
    fs::copy_file(test::ProgramDir() + "/webward-update", app / "webward-update");
    WriteFile(app / "scandata.dll", Database("2026-01-01", "1", {"1old"}));
    const std::string fresh = Database("2026-12-24", "1", {"1new"});
    test::TMirror mirror([&](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Encoding", "gzip");
        response.set_content(test::Gzip(fresh), "application/octet-stream");
    });
    const auto run = [&](const std::vector<std::string>& args) {
        test::TBackgroundProgram program(app / "webward-update", args);
        const int status = program.Wait();
        return std::pair{status, program.Out()};
    };

    EXPECT_EQ(run({"--mirror", test::ClosedMirror(), "--mirror", mirror.Url() + "/"}),
              (std::pair{0, std::string("updated: 2026-12-24\n")}));
    EXPECT_EQ(ReadFile(app / "scandata.dll"), fresh);
    EXPECT_EQ(run({"--mirror=" + mirror.Url()}), (std::pair{1, std::string("current: 2026-12-24\n")}));

    const auto [status, out] = run({"--mirror", test::ClosedMirror()});
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(out.starts_with("failed: ")) << out;
    EXPECT_EQ(ReadFile(app / "scandata.dll"), fresh);

    const auto [badStatus, badOut] = run({"--mirror", "file:///etc/passwd"});
    EXPECT_EQ(badStatus, 2);
    EXPECT_TRUE(badOut.starts_with("failed: not a mirror address")) << badOut;
}

}  // namespace
}  // namespace webward
