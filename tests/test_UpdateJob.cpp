/*
 * Runs the update job against small local HTTP servers and checks what it leaves in the data
 * folder. The fixture's Attempt builds a one-shot job, starts it, waits for it, and keeps its
 * failure text and known date, so a later attempt in the same test starts from the date the
 * earlier one left. An attempt tries the mirrors in order: a failure moves on to the next, while
 * an update or an answer with nothing new ends it. Later tests add signature checks, the periodic
 * mode with its pause, and the unpacking of gzip bodies.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "engine/SignatureDatabase.h"
#include "platform/DataFolder.h"
#include "tests/MirrorSupport.h"
#include "tests/TestSupport.h"
#include "update/UpdateJob.h"
#include "update/UpdateSigning.h"

namespace webward {
namespace {

using test::Database;
using test::ReadFile;
using test::TempDir;
using test::TMirror;
using test::WriteFile;
namespace fs = std::filesystem;
using TOutcome = TUpdateJob::TOutcome;

// Counts the WM_CODE_UPDATED messages sent to it (and checks they come synchronously).
class TCountingWindow : public TMessageTarget {
public:
    // Counts any posted message, so a notice that came by Post instead of Send would show up here
    // and be missing from the other count.
    void Post(unsigned, std::uintptr_t, std::intptr_t) override { ++posted; }
    void Send(unsigned message, std::uintptr_t, std::intptr_t) override {
        if (message == WM_CODE_UPDATED) ++updated;
    }
    // Atomic because the job's thread may be the one that calls in while the test's thread reads.
    std::atomic<int> updated = 0;
    std::atomic<int> posted = 0;
};

// Serves `body` with an optional Content-Encoding.
TMirror::THandler Serve(std::string body, std::string encoding = "") {
    // Body and encoding are captured by value, since the handler runs long after Serve has
    // returned. The body is sent as given: a caller that names an encoding must pass a body
    // already packed that way.
    return [body, encoding](const httplib::Request&, httplib::Response& response) {
        if (!encoding.empty()) response.set_header("Content-Encoding", encoding);
        response.set_content(body, "application/octet-stream");
    };
}

// Holds what outlives a single job: the folder, the window, and the date and failure text carried
// from one attempt to the next.
class UpdateTest : public ::testing::Test {
protected:
    // One attempt of a one-shot thread against the mirrors, as the program makes it.
    TOutcome Attempt(const std::vector<std::string>& mirrors,
                     std::chrono::milliseconds readTimeout = std::chrono::seconds(5),
                     const THttpLimits& limits = DefaultHttpLimits()) {
        // The false asks for a one-shot job, which ends by itself after its attempt; with a
        // periodic one the Wait below would need a stop request first.
        TUpdateJob update(&window_, false, dir_.Path(), mirrors);
        update.SetKnownDate(date_);
        // Date, timing and limits are all set before Start, so the thread never runs with half of
        // its settings.
        update.SetTiming(std::chrono::milliseconds(1), 1, readTimeout);
        update.SetLimits(limits);
        update.Start();
        update.Wait();
        EXPECT_TRUE(update.Finished);
        failure_ = update.LastFailure();
        // Feeds the job's date into the next attempt. A test that downloads the same database
        // again must set date_ back first, or the attempt finds the same date and ends as Current.
        date_ = update.KnownDate();
        return update.LastOutcome();
    }

    std::string Local() const { return ReadFile(dir_ / "scandata.dll"); }

    TempDir dir_;
    TCountingWindow window_;
    std::string failure_;
    std::string date_ = "2026-01-01";  // the date of the database in use
};

// The whole request is compared, so the order of the headers, their spelling and even the missing
// blank after one comma in Accept count. The raw mirror answers with an empty body, which ends the
// attempt as Current and sends the window nothing.
TEST_F(UpdateTest, TheRequestIsSentByteForByte) {
    test::TRawMirror mirror("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(Attempt({mirror.Url()}), TOutcome::Current);
    EXPECT_EQ(mirror.Request(),
              "GET /korvane_/Webward/scandata.dll HTTP/1.1\r\n"
              "Host: " + mirror.Url().substr(7) + "\r\n"
              "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
              "application/x-shockwave-flash, application/vnd.ms-excel, "
              "application/vnd.ms-powerpoint,application/msword, application/x-silverlight, "
              "application/xaml+xml, application/x-ms-xbap, application/x-ms-application, */*\r\n"
              "Accept-Encoding: gzip, deflate\r\n"
              "Accept-Language: zh-CN\r\n"
              "Connection: Keep-Alive\r\n"
              "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; TencentTraveler "
              "4.0; .NET CLR 2.0.50727; .NET4.0C; .NET4.0E)\r\n"
              "\r\n");
    EXPECT_EQ(window_.updated, 0);
}

// The secondary offers a still later date, yet it must get no request: the first mirror that
// serves a valid new database ends the attempt. The window hears of it through one Send, not
// through a Post.
TEST_F(UpdateTest, ANewDatabaseReplacesTheLocalOneAndTellsTheWindowOnce) {
    WriteFile(dir_ / "scandata.dll", Database("2026-01-01", "1", {"1old"}));
    const std::string body = Database("2026-12-24", "1", {"1new", "3危=x"});
    TMirror primary(Serve(body));
    TMirror secondary(Serve(Database("2030-01-01", "1", {})));
    EXPECT_EQ(Attempt({primary.Url(), secondary.Url()}), TOutcome::Updated);
    EXPECT_EQ(Local(), body);
    EXPECT_EQ(date_, "2026-12-24");
    EXPECT_EQ(window_.updated, 1);
    EXPECT_EQ(window_.posted, 0);
    EXPECT_EQ(secondary.Requests(), 0);
}

TEST_F(UpdateTest, ADatabaseLinkedElsewhereIsReplacedWhereItLivesAndTheLinkStays) {
    // A system installation: scandata.dll links into the folder of the update's own user.
    TempDir own;
    WriteFile(own / "scandata.dll", Database("2026-01-01", "1", {"1old"}));
    fs::create_symlink(own / "scandata.dll", dir_ / "scandata.dll");
    const std::string body = Database("2026-12-24", "1", {"1new"});
    TMirror mirror(Serve(body));
    EXPECT_EQ(Attempt({mirror.Url()}), TOutcome::Updated);
    EXPECT_TRUE(fs::is_symlink(dir_ / "scandata.dll"));
    EXPECT_EQ(ReadFile(own / "scandata.dll"), body);
    // A dangling link: the first database is written where the link points.
    fs::remove(own / "scandata.dll");
    // The first attempt moved the date to 2026-12-24. Without this reset the same body would count
    // as already known and nothing would be written through the link.
    date_ = "2026-01-01";
    EXPECT_EQ(Attempt({mirror.Url()}), TOutcome::Updated);
    EXPECT_TRUE(fs::is_symlink(dir_ / "scandata.dll"));
    EXPECT_EQ(ReadFile(own / "scandata.dll"), body);
}

// The primary fails in a different way in each round, before or after an answer arrives, and the
// secondary must be asked exactly once. In the last case the date decodes well, but the record
// "0101" holds only four bits, half a byte, and that is enough to refuse the whole download.
TEST_F(UpdateTest, TheSecondaryServesWhenThePrimaryFails) {
    const std::string good = Database("2026-12-24", "1", {"1new"});
    TMirror secondary(Serve(good));
    const struct {
        const char* what;
        TMirror::THandler primary;  // null: nothing listens
    } cases[] = {
        {"primary down", nullptr},
        {"an error status", [](const httplib::Request&, httplib::Response& r) { r.status = 503; }},
        {"a damaged gzip body", Serve(test::Gzip(good).substr(0, 20), "gzip")},
        {"not a database", Serve("<html><body>Please log in</body></html>")},
        {"a record that is not bit text", Serve(TextToBits("2026-12-24") + "\r\n1\r\n0101\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts back a text no mirror serves, so finding the good database afterwards proves that
        // this round wrote it.
        WriteFile(dir_ / "scandata.dll", "good old file");
        date_ = "2026-01-01";
        std::unique_ptr<TMirror> primary = c.primary ? std::make_unique<TMirror>(c.primary) : nullptr;
        const std::string primaryUrl = primary ? primary->Url() : test::ClosedMirror();
        // One secondary serves all rounds and its count keeps growing, so each round compares with
        // the count before it.
        const int before = secondary.Requests();
        EXPECT_EQ(Attempt({primaryUrl, secondary.Url()}), TOutcome::Updated);
        EXPECT_EQ(secondary.Requests(), before + 1);
        EXPECT_EQ(Local(), good);
    }
}

// When the last mirror fails too, the attempt must leave file, date and window as they were and
// still give a reason for the failure.
TEST_F(UpdateTest, ABodyThatIsNotADatabaseNeverReplacesTheGoodFile) {
    WriteFile(dir_ / "scandata.dll", "good old file");
    TMirror portal(Serve("<html>captive portal</html>"));
    EXPECT_EQ(Attempt({portal.Url(), test::ClosedMirror()}), TOutcome::Failed);
    EXPECT_EQ(Local(), "good old file");
    EXPECT_EQ(date_, "2026-01-01");
    EXPECT_EQ(window_.updated, 0);
    EXPECT_FALSE(failure_.empty());
}

// The encoding name is compared exactly, with case. Under any other name the body stays packed, is
// then no database, and the attempt fails without writing a file.
TEST_F(UpdateTest, OnlyTheExactGzipEncodingIsDecoded) {
    const std::string body = Database("2026-12-24", "1", {"1new"});
    const struct {
        std::string encoding;
        bool decoded;
    } cases[] = {{"gzip", true}, {"GZIP", false}, {"deflate", false}, {"x-gzip", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        // Starts each round without a file, so its existence afterwards depends on this round
        // alone.
        fs::remove(dir_ / "scandata.dll");
        date_ = "2026-01-01";
        TMirror mirror(Serve(test::Gzip(body), c.encoding));
        const TOutcome outcome = Attempt({mirror.Url()});
        EXPECT_EQ(outcome, c.decoded ? TOutcome::Updated : TOutcome::Failed);
        EXPECT_EQ(fs::exists(dir_ / "scandata.dll"), c.decoded);
    }
}

// The mirror sends each path but "/moved.dll" on with a 302, so the body can only arrive if the
// job follows the redirect.
TEST_F(UpdateTest, RedirectsAreFollowed) {
    const std::string body = Database("2026-12-24", "1", {"1new"});
    TMirror mirror([body](const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/moved.dll") {
            response.set_content(body, "application/octet-stream");
        } else {
            response.set_redirect("/moved.dll", 302);
        }
    });
    EXPECT_EQ(Attempt({mirror.Url()}), TOutcome::Updated);
    EXPECT_EQ(Local(), body);
}

// An answer with the known date is a success, not a failure, so the attempt stops there although
// the secondary has something newer.
TEST_F(UpdateTest, TheSameDateChangesNothingAndStops) {
    WriteFile(dir_ / "scandata.dll", "local");
    TMirror primary(Serve(Database("2026-01-01", "1", {"1new"})));
    TMirror secondary(Serve(Database("2026-12-24", "1", {})));
    EXPECT_EQ(Attempt({primary.Url(), secondary.Url()}), TOutcome::Current);
    EXPECT_EQ(Local(), "local");
    EXPECT_EQ(window_.updated, 0);
    EXPECT_EQ(secondary.Requests(), 0);
}

// Unlike a body that is no database, an empty one does not send the job on to the next mirror, and
// no empty file is left behind.
TEST_F(UpdateTest, AnEmptyBodyIsASuccessThatChangesNothing) {
    TMirror primary(Serve(""));
    TMirror secondary(Serve(Database("2026-12-24", "1", {})));
    EXPECT_EQ(Attempt({primary.Url(), secondary.Url()}), TOutcome::Current);
    EXPECT_FALSE(fs::exists(dir_ / "scandata.dll"));
    EXPECT_EQ(secondary.Requests(), 0);
}

// The second line decides: "0" marks an increment, while "1" or no marker line replaces the file.
// An increment writes its own date and marker, then the local records from the third line on, then
// its own. Nothing is merged or sorted out: "1old", "1a" plus "1a", "1b" keeps "1a" twice. A local
// file of one line or none has no records to add. Without a configured key even an older date is
// taken.
TEST_F(UpdateTest, IncrementsAndWholeDatabases) {
    const struct {
        const char* what;
        std::optional<std::string> local;  // none: no local file
        std::string download;
        std::string expected;
    } cases[] = {
        {"an increment without a local file is written whole", std::nullopt,
         Database("2026-12-24", "0", {"1a"}), Database("2026-12-24", "0", {"1a"})},
        {"an increment is appended after the new date and marker",
         Database("2026-01-01", "1", {"1old", "1a"}), Database("2026-12-24", "0", {"1a", "1b"}),
         Database("2026-12-24", "0", {"1old", "1a", "1a", "1b"})},
        {"an increment onto an empty local file", std::string(),
         Database("2026-12-24", "0", {"1a"}), Database("2026-12-24", "0", {"1a"})},
        {"a two-line increment changes only the date and marker",
         Database("2026-01-01", "1", {"1old"}), Database("2026-12-24", "0", {}),
         Database("2026-12-24", "0", {"1old"})},
        {"an increment onto a one-line local file", TextToBits("2026-01-01"),
         Database("2026-12-24", "0", {"1a"}), Database("2026-12-24", "0", {"1a"})},
        {"an older date is taken all the same", Database("2026-01-01", "1", {"1old"}),
         Database("2020-05-05", "1", {"1older"}), Database("2020-05-05", "1", {"1older"})},
        {"a database without a marker line", Database("2026-01-01", "1", {"1old"}),
         Database("2026-12-24", nullptr, {}), Database("2026-12-24", nullptr, {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir_ / "scandata.dll");
        if (c.local) WriteFile(dir_ / "scandata.dll", *c.local);
        date_ = "2026-01-01";
        TMirror mirror(Serve(c.download));
        EXPECT_EQ(Attempt({mirror.Url()}), TOutcome::Updated);
        EXPECT_EQ(Local(), c.expected);
        // The known date must follow the download's first line, also when that date is older than
        // the one before.
        EXPECT_EQ(date_, BitsToText(SplitLines(c.download)[0]));
    }
}

TEST_F(UpdateTest, AStalledMirrorHitsTheReadTimeOut) {
    std::atomic<bool> release = false;
    TMirror stalled([&](const httplib::Request&, httplib::Response& response) {
        // The handler holds its answer for up to ten seconds, 1000 naps of 10 ms. The bound of 8
        // seconds below is therefore only met if the 300 ms read time-out cuts the wait short.
        for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        response.set_content(Database("2026-06-06", "1", {}), "application/octet-stream");
    });
    TMirror secondary(Serve(Database("2026-12-24", "1", {"1new"})));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Attempt({stalled.Url(), secondary.Url()}, std::chrono::milliseconds(300)), TOutcome::Updated);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(date_, "2026-12-24");
    // Lets the stalled handler leave its loop at the next nap instead of sleeping out its ten
    // seconds.
    release = true;
}

// Each case trips one limit while it keeps within the others. The trickle sends about 7 bytes in
// 700 ms, far below 1024. The steady stream sends about 28 KB in that time but only some 60 KB in
// 1.5 seconds, so neither speed nor size stops it, only the total time. The packed 4 MB of zeros
// is small on the wire and passes 1 MB only when unpacked.
TEST_F(UpdateTest, AMirrorPastALimitFailsAndTheNextOneServes) {
    using std::chrono::milliseconds;
    // In order: the largest answer in bytes, the time for a complete answer, and the span within
    // which at least the last number of bytes must arrive.
    const THttpLimits limits{1 << 20, milliseconds(1500), milliseconds(700), 1024};
    const std::string good = Database("2026-12-24", "1", {"1new"});
    TMirror secondary(Serve(good));
    std::atomic<bool> serving = true;
    // Sends `piece` every `pause`, without end.
    auto stream = [&](std::string piece, milliseconds pause) {
        return [&serving, piece, pause](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/octet-stream", [&serving, piece, pause](std::size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(pause);
                // Returning false ends the stream, either because the test is over or because the
                // client has hung up and the write fails.
                return serving && sink.write(piece.data(), piece.size());
            });
        };
    };
    const struct {
        const char* what;
        TMirror::THandler primary;
        std::string failure;
    } cases[] = {
        {"endless", stream(std::string(64 * 1024, '0'), milliseconds(0)), "an answer larger than 1048576 bytes"},
        {"declared too large", [](const httplib::Request&, httplib::Response& response) {
             // Declares 2 GB but never sends a byte, so the length in the header alone must be
             // enough to refuse the answer.
             response.set_content_provider(std::size_t{1} << 31, "application/octet-stream",
                                           [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
         }, "an answer larger than 1048576 bytes"},
        {"trickling", stream("0", milliseconds(100)), "fewer than 1024 bytes in 0.700 s"},
        {"steady but never done", stream(std::string(2048, '0'), milliseconds(50)), "no complete answer within 1.500 s"},
        {"a gzip bomb", Serve(test::Gzip(good + std::string(4 << 20, '0')), "gzip"), "oversized gzip body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir_ / "scandata.dll", "good old file");
        date_ = "2026-01-01";
        TMirror primary(c.primary);
        const auto start = std::chrono::steady_clock::now();
        // The mirror is first tried alone, to see its failure and the untouched file, and then
        // with the secondary behind it. The failed attempt leaves date_ as it was, so the second
        // one still finds a newer database.
        EXPECT_EQ(Attempt({primary.Url()}, std::chrono::seconds(5), limits), TOutcome::Failed);
        EXPECT_NE(failure_.find(c.failure), std::string::npos) << failure_;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(Local(), "good old file");
        EXPECT_EQ(Attempt({primary.Url(), secondary.Url()}, std::chrono::seconds(5), limits), TOutcome::Updated);
        EXPECT_EQ(Local(), good);
    }
    serving = false;
}

// A public key in the trusted-keys folder makes the job also fetch a signature, from the
// database's path with ".sig" added. The signature covers the unpacked database, so the gzip case
// uses the same one as the plain case. A valid signature is not enough by itself: a correctly
// signed database dated 2025-01-01 is refused because 2026-06-01 is installed.
TEST_F(UpdateTest, WithATrustedKeyOnlyASignedNewerDatabaseIsTaken) {
    const TKeyPair key = GenerateKeyPair();
    const TKeyPair stranger = GenerateKeyPair();
    WriteFile(dir_ / "trusted-keys/ours.pub", key.Public + "\n");
    const std::string good = Database("2026-12-24", "1", {"1new"});
    const std::string older = Database("2025-01-01", "1", {"1old"});
    const std::string signature = *SignDetached(good, key.Secret);
    // Serves a database and, at ".sig", a signature (none when empty).
    auto serve = [](std::string body, std::string sig) {
        return [body, sig](const httplib::Request& request, httplib::Response& response) {
            // One handler answers both requests and tells them apart by the end of the path. An
            // empty signature becomes a 404, as from a mirror that has none.
            if (!request.path.ends_with(".sig")) {
                response.set_content(body, "application/octet-stream");
            } else if (sig.empty()) {
                response.status = 404;
            } else {
                response.set_content(sig, "application/octet-stream");
            }
        };
    };
    const struct {
        const char* what;
        TMirror::THandler mirror;
        TOutcome outcome;
        std::string failure;
    } cases[] = {
        {"a good signature", serve(good, signature), TOutcome::Updated, ""},
        {"a gzip body, signed as decoded", [&](const httplib::Request& request, httplib::Response& response) {
             // Returns early so that the signature goes out without the gzip header, which belongs
             // to the database alone.
             if (request.path.ends_with(".sig")) return response.set_content(signature, "application/octet-stream");
             response.set_header("Content-Encoding", "gzip");
             response.set_content(test::Gzip(good), "application/octet-stream");
         }, TOutcome::Updated, ""},
        {"no signature", serve(good, ""), TOutcome::Failed, "signature"},
        {"another key", serve(good, *SignDetached(good, stranger.Secret)), TOutcome::Failed, "signature"},
        {"changed after signing", serve(Database("2026-12-24", "1", {"1new", "1more"}), signature), TOutcome::Failed,
         "signature"},
        {"a truncated signature", serve(good, signature.substr(0, 63)), TOutcome::Failed, "signature"},
        {"an older database, replayed", serve(older, *SignDetached(older, key.Secret)), TOutcome::Failed,
         "older database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string installed = Database("2026-06-01", "1", {"1installed"});
        WriteFile(dir_ / "scandata.dll", installed);
        // Set in each round because a successful one moves the date on to 2026-12-24.
        date_ = "2026-06-01";
        TMirror mirror(c.mirror);
        EXPECT_EQ(Attempt({mirror.Url()}), c.outcome);
        EXPECT_EQ(Local(), c.outcome == TOutcome::Updated ? good : installed);
        if (c.outcome == TOutcome::Failed) {
            // The failure text must match in full here, so rewording it in the job breaks this
            // test.
            EXPECT_EQ(failure_, c.failure);
        }
    }
    // A bad signature fails over to the next mirror.
    WriteFile(dir_ / "scandata.dll", "installed");
    date_ = "2026-06-01";
    // The database itself is the right one and only its signer is unknown, so nothing but the
    // signature check can send the job on to the second mirror.
    TMirror forged(serve(good, *SignDetached(good, stranger.Secret)));
    TMirror honest(serve(good, signature));
    EXPECT_EQ(Attempt({forged.Url(), honest.Url()}), TOutcome::Updated);
    EXPECT_EQ(Local(), good);
}

// The folder holds no key, so the update is taken but must give this one warning. The job is built
// by hand because Attempt offers no place to set the callback before Start.
TEST_F(UpdateTest, WithoutATrustedKeyAnUpdateSaysItIsNotVerified) {
    TMirror mirror(Serve(Database("2026-12-24", "1", {"1new"})));
    TUpdateJob update(&window_, false, dir_.Path(), {mirror.Url()});
    update.SetKnownDate(date_);
    update.SetTiming(std::chrono::milliseconds(1), 1, std::chrono::seconds(5));
    std::vector<std::string> warnings;
    // The callback fills a vector of this test without a lock; the vector is read only after Wait
    // has returned.
    update.SetOnWarning([&](const std::string& message) { warnings.push_back(message); });
    update.Start();
    update.Wait();
    EXPECT_EQ(update.LastOutcome(), TOutcome::Updated);
    EXPECT_EQ(warnings, std::vector<std::string>{"updates are not verified: no trusted signing key is configured"});
}

TEST(UpdateSignature, KeysSignAndVerifyAndMalformedOnesVerifyNothing) {
    const TKeyPair key = GenerateKeyPair();
    const std::optional<std::string> signature = SignDetached("data", key.Secret);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->size(), 64u);
    // One matching key in the list is enough, and an entry that is no key is passed over instead
    // of spoiling the check. With an empty list nothing verifies.
    EXPECT_TRUE(VerifyDetached("data", *signature, {"not a key", key.Public}));
    EXPECT_FALSE(VerifyDetached("date", *signature, {key.Public}));
    EXPECT_FALSE(VerifyDetached("data", *signature, {}));
    EXPECT_FALSE(SignDetached("data", key.Public));  // a public key signs nothing
}

// A one-shot job needs no unpausing, makes exactly one request and ends without a stop request.
// The empty body still counts as a successful attempt.
TEST_F(UpdateTest, AOneShotThreadMakesOneAttempt) {
    TMirror mirror(Serve(""));
    TUpdateJob update(&window_, false, dir_.Path(), {mirror.Url()});
    update.SetKnownDate(date_);
    update.SetTiming(std::chrono::milliseconds(5), 1, std::chrono::seconds(5));
    update.Start();
    update.Wait();
    EXPECT_TRUE(update.Finished);
    EXPECT_TRUE(update.LastAttemptOk);
    EXPECT_EQ(mirror.Requests(), 1);
}

// A periodic job starts paused and must send nothing in 300 ms. Once Paused is cleared, its
// attempts reach the mirror.
TEST_F(UpdateTest, APausedPeriodicThreadDropsItsDueAttempt) {
    TMirror mirror(Serve(""));
    TUpdateJob update(&window_, true, dir_.Path(), {mirror.Url()});
    update.SetKnownDate(date_);
    update.SetTiming(std::chrono::milliseconds(2), 25, std::chrono::seconds(5));
    update.Start();  // paused from the start
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(mirror.Requests(), 0);
    update.Paused = false;
    // Polls for up to 3 seconds instead of sleeping for a fixed time, so the test goes on as soon
    // as the first request arrives.
    for (int i = 0; i < 300 && mirror.Requests() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // At least one, not exactly one: the job keeps running and may have made further attempts by
    // now.
    EXPECT_GE(mirror.Requests(), 1);
    // Must come before Wait, since a periodic job does not end by itself after an attempt.
    update.RequestStop();
    update.Wait();
    EXPECT_TRUE(update.Finished);
}

// A gzip member ends in eight bytes, four of checksum and then four of length. Cutting the last
// four removes the length, and the byte six from the end lies in the checksum, so flipping one bit
// there leaves the data whole but its check wrong. Bytes after the member are refused as well, and
// so is an empty body.
TEST(GunzipBody, AcceptsOneCompleteMemberOnly) {
    const std::string text = "2026\r\n0\r\n";
    const std::string packed = test::Gzip(text);
    std::string decoded;
    EXPECT_TRUE(GunzipBody(packed, decoded, 1 << 20));
    EXPECT_EQ(decoded, text);
    EXPECT_FALSE(GunzipBody(packed.substr(0, packed.size() - 4), decoded, 1 << 20));  // no length
    std::string badCrc = packed;
    badCrc[badCrc.size() - 6] ^= 1;
    EXPECT_FALSE(GunzipBody(badCrc, decoded, 1 << 20));
    EXPECT_FALSE(GunzipBody(packed + "junk", decoded, 1 << 20));
    EXPECT_FALSE(GunzipBody("", decoded, 1 << 20));
}

}  // namespace
}  // namespace webward
