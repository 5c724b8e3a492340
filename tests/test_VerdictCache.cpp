// The verdict cache on real files: what it keeps is found again only under the same key and
// context and for the same file; a changed or relinked file, a damaged or foreign cache
// and a file changed within the clock's tick are never taken for clean.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/ProgramIdentity.h"
#include "tests/TestSupport.h"
#include "verdict/VerdictCache.h"

namespace webward {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

const std::string kKey(32, 'k');

TFileKey KeyOfFile(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    std::string name = path.substr(path.rfind('/') + 1);
    return KeyOf(st, name);
}

// A key as a file settled long ago would have it.
TFileKey Settled(std::uint64_t inode) { return {1, inode, 10, 1000, 1000, 7}; }

TEST(VerdictCache, FindsWhatItKeptUnderTheSameKeyAndContextOnly) {
    TempDir dir;
    const std::string path = dir / "verdicts.cache";
    const std::string context = VerdictContext({"database", "allow list", "options"});
    {
        TVerdictCache cache(path, kKey, context);  // none there yet: empty
        cache.Add(Settled(1));
        cache.Add(Settled(2));
        cache.Add(Settled(2));
        ASSERT_TRUE(cache.Save().Ok());
    }
    TVerdictCache loaded(path, kKey, context);
    EXPECT_TRUE(loaded.Clean(Settled(1)));
    EXPECT_TRUE(loaded.Clean(Settled(2)));
    TFileKey changed = Settled(1);
    changed.Changed += 1;
    EXPECT_FALSE(loaded.Clean(changed));
    EXPECT_FALSE(loaded.Clean(Settled(3)));

    // What was not found clean again in a run drops out of the next cache.
    loaded.Add(Settled(2));
    ASSERT_TRUE(loaded.Save().Ok());
    TVerdictCache again(path, kKey, context);
    EXPECT_FALSE(again.Clean(Settled(1)));
    EXPECT_TRUE(again.Clean(Settled(2)));

    const std::string good = ReadFile(path);
    struct TCase {
        const char* what;
        std::string bytes;
        std::string key;
        std::string context;
    };
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x01;
    const TCase cases[] = {
        {"another key", good, std::string(32, 'x'), context},
        {"another context (a new database)", good, kKey, VerdictContext({"database 2", "allow list", "options"})},
        {"a byte changed", flipped, kKey, context},
        {"cut short", good.substr(0, good.size() - 1), kKey, context},
        {"empty", "", kKey, context},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, c.bytes);
        EXPECT_FALSE(TVerdictCache(path, c.key, c.context).Clean(Settled(2)));
    }
    EXPECT_FALSE(TVerdictCache(dir / "missing", kKey, context).Clean(Settled(2)));
    EXPECT_NE(VerdictContext({"ab", "c"}), VerdictContext({"a", "bc"}));
}

TEST(VerdictCache, AFileIsKnownByItsIdentityItsTimesAndItsName) {
    TempDir dir;
    const std::string file = dir / "a.txt";
    WriteFile(file, "<?php echo 1;");
    const TFileKey before = KeyOfFile(file);
    EXPECT_EQ(KeyOfFile(file), before);
    // A hard link shares the inode (and, after the link, the times) but not the name's language.
    ASSERT_EQ(link(file.c_str(), (dir / "a.php").c_str()), 0);
    EXPECT_NE(KeyOfFile(dir / "a.php").Name, KeyOfFile(file).Name);
    EXPECT_NE(KeyOfFile(file), before);  // linking moved the change time
    // A rewrite whose modification time is put back still moves the change time.
    const TFileKey linked = KeyOfFile(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    WriteFile(file, "<?php eval(1);");
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const TFileKey rewritten = KeyOfFile(file);
    EXPECT_EQ(rewritten.Modified, linked.Modified);
    EXPECT_NE(rewritten, linked);

    // A file changed just now is judged, never kept: a second change within the same tick of the
    // kernel's clock could not be told apart.
    TVerdictCache cache(dir / "verdicts.cache", kKey, VerdictContext({"x"}));
    cache.Add(rewritten);
    ASSERT_TRUE(cache.Save().Ok());
    EXPECT_FALSE(TVerdictCache(dir / "verdicts.cache", kKey, VerdictContext({"x"})).Clean(rewritten));
}

// A cache names the build that made it: every build of the program tells itself apart.
TEST(VerdictCache, TheProgramKnowsItsBuild) {
    const std::string id = ProgramBuildId();
    EXPECT_GE(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(ProgramBuildId(), id);
}

}  // namespace
}  // namespace webward
