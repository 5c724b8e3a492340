/*
 * Checks the start-at-logon entry, the lock that admits one running instance, and the lookup of
 * the machine's own address. The entry tests work in a temporary folder, passed in as the
 * autostart folder, and compare the file left there byte for byte.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Desktop.h"
#include "tests/TestSupport.h"

namespace webward {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// An existing entry counts whatever its letter case, so switching on beside
// "korvanewebward.DESKTOP" must not add a second file or alter the first.
TEST(StartAtLogon, FollowsTheSwitchAndNeverRewritesAnEntry) {
    const struct {
        const char* what;
        const char* existing;  // name of an entry already there, or nullptr
        bool wanted;
        bool present;          // afterwards
        bool rewritten;
    } cases[] = {
        {"switched on, no entry: written", nullptr, true, true, true},
        {"switched on, entry in another case: kept as it is", "korvanewebward.DESKTOP", true, true, false},
        {"switched off, entry in another case: deleted", "KORVANEWEBWARD.desktop", false, false, false},
        {"switched off, no entry: nothing", nullptr, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.existing) WriteFile(dir / c.existing, "old");
        ApplyStartAtLogon(c.wanted, dir.Path(), "/opt/web ward/webward");
        EXPECT_EQ(StartAtLogonPresent(dir.Path()), c.present);
        if (c.rewritten) {
            EXPECT_EQ(ReadFile(dir / "KorvaneWebward.desktop"),
                      "[Desktop Entry]\nType=Application\nName=Webward\n"
                      "Exec=\"/opt/web ward/webward\"\nX-GNOME-Autostart-enabled=true\n");
        } else if (c.existing && c.present) {
            EXPECT_EQ(ReadFile(dir / c.existing), "old");
        }
    }
}

TEST(StartAtLogon, QuotesThePathForTheExecKey) {
    TempDir dir;
    ApplyStartAtLogon(true, dir.Path(), "/opt/a\"b$c%d\\e/webward");
    // Two layers of escaping apply. A quote or dollar sign gets a backslash, which is then
    // doubled; one backslash becomes two and then four; a percent sign is doubled.
    EXPECT_NE(ReadFile(dir / "KorvaneWebward.desktop").find("Exec=\"/opt/a\\\\\"b\\\\$c%%d\\\\\\\\e/webward\"\n"),
              std::string::npos);
}

// The entry is dropped rather than the folder created.
TEST(StartAtLogon, AMissingFolderIsLeftAlone) {
    TempDir dir;
    ApplyStartAtLogon(true, dir / "autostart", "/opt/webward/webward");
    EXPECT_FALSE(std::filesystem::exists(dir / "autostart"));
}

TEST(InstanceLock, OnlyOneHolderAtATime) {
    // The process id keeps test runs going on at the same time from blocking each other.
    const std::string name = "webward-lock-test-" + std::to_string(getpid());
    {
        TInstanceLock first;
        ASSERT_TRUE(first.Acquire(name));
        // The lock belongs to the object, so even a second holder in the same process is refused.
        TInstanceLock second;
        EXPECT_FALSE(second.Acquire(name));
    }
    TInstanceLock again;  // released with its holder
    EXPECT_TRUE(again.Acquire(name));
}

TEST(LocalIpAddress, IsDottedDecimalOrEmpty) {
    const std::string address = LocalIpAddress();
    if (address.empty()) GTEST_SKIP() << "this machine's name has no IPv4 address";
    // The octets are merely counted, so four numbers suffice and their range is not checked.
    int a, b, c, d;
    EXPECT_EQ(std::sscanf(address.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d), 4) << address;
}

}  // namespace
}  // namespace webward
