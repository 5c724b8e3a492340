/*
 * Runs copies of webward-update, each in a temporary folder beside a scandata.dll, against mirrors
 * that the tests serve themselves. A run is judged by its exit status (0 updated, 1 current, 2
 * failed), by its result line, and by whether the database file is now the new one or still the
 * old one. Further tests look at the metrics file, HTTPS, size and time limits, signatures, kills
 * in mid-update and journal entries. Mirror handlers capture test variables by reference, so what
 * is served can change from one run to the next.
 */
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/Journal.h"
#include "tests/JournalSink.h"
#include "tests/MirrorSupport.h"
#include "tests/TestSupport.h"
#include "update/UpdateJob.h"

namespace webward {
namespace {

using test::Database;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
namespace fs = std::filesystem;

// The metrics file says what the last attempt came to and keeps the last success after a failure.
TEST(WebwardUpdate, WritesWhatTheAttemptCameToForMonitoring) {
    TempDir app;
    fs::copy_file(test::ProgramDir() + "/webward-update", app / "webward-update");
    WriteFile(app / "scandata.dll", Database("2026-01-01", "1", {"1old"}));
    // The handler ignores the path and answers each request with the same database. No key is
    // trusted in this folder, so the update goes through without a signature.
    test::TMirror mirror(
        [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(Database("2026-12-24", "1", {"1new"}), "application/octet-stream");
        });
    const std::string metrics = app / "update.prom";
    const auto run = [&](const std::string& mirrorUrl) {
        test::TBackgroundProgram program(app / "webward-update", {"--metrics-file", metrics, "--mirror", mirrorUrl});
        return program.Wait();
    };
    ASSERT_EQ(run(mirror.Url()), 0);
    std::string text = ReadFile(metrics);
    EXPECT_NE(text.find("webward_update_last_result{result=\"updated\"} 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("webward_update_last_success_seconds "), std::string::npos) << text;
    // 1798070400 is midnight UTC on 2026-12-24, the date of the database just taken: 1767225600
    // for 2026-01-01 plus 357 days of 86400 seconds.
    EXPECT_NE(text.find("webward_signature_database_date_seconds 1798070400\n"), std::string::npos) << text;
    // Keeps the text from the success entry onward. After the failed run its first line is looked
    // for again, line break included, so a changed or longer value would not match.
    const std::string success = text.substr(text.find("webward_update_last_success_seconds "));
    ASSERT_EQ(run(test::ClosedMirror()), 2);
    text = ReadFile(metrics);
    EXPECT_NE(text.find("webward_update_last_result{result=\"failed\"} 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find(success.substr(0, success.find('\n') + 1)), std::string::npos) << text;
    EXPECT_NE(text.find("webward_update_last_failure_seconds "), std::string::npos) << text;
    EXPECT_NE(text.find("webward_update_failure_info{reason=\""), std::string::npos) << text;
}

TEST(WebwardUpdate, OneAttemptWithItsThreeOutcomes) {
    // The command updates the database beside itself: it runs from a folder of its own.
    TempDir app;
    fs::copy_file(test::ProgramDir() + "/webward-update", app / "webward-update");
    WriteFile(app / "scandata.dll", Database("2026-01-01", "1", {"1old"}));
    const std::string fresh = Database("2026-12-24", "1", {"1new"});
    // The body is always sent compressed, while the file on disk is later compared with the plain
    // text, so the program must unpack it before storing it.
    test::TMirror mirror([&](const httplib::Request&, httplib::Response& response) {
        response.set_header("Content-Encoding", "gzip");
        response.set_content(test::Gzip(fresh), "application/octet-stream");
    });
    const auto run = [&](const std::vector<std::string>& args) {
        test::TBackgroundProgram program(app / "webward-update", args);
        const int status = program.Wait();
        return std::pair{status, program.Out()};
    };

    // Nothing answers at the first address, so the run has to go on to the second. The slash at
    // the end of that address must not spoil the request path.
    EXPECT_EQ(run({"--mirror", test::ClosedMirror(), "--mirror", mirror.Url() + "/"}),
              (std::pair{0, std::string("updated: 2026-12-24\n")}));
    EXPECT_EQ(ReadFile(app / "scandata.dll"), fresh);
    // The mirror still serves the date that is now on disk, which makes this run current with
    // status 1. It also covers the form of the option with an equals sign.
    EXPECT_EQ(run({"--mirror=" + mirror.Url()}), (std::pair{1, std::string("current: 2026-12-24\n")}));

    const auto [status, out] = run({"--mirror", test::ClosedMirror()});
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(out.starts_with("failed: ")) << out;
    EXPECT_EQ(ReadFile(app / "scandata.dll"), fresh);

    // A command line that cannot be followed is said on standard error, as by every tool.
    test::TBackgroundProgram bad(app / "webward-update", {"--mirror", "file:///etc/passwd"});
    // Status 2 is shared with a failed attempt. The difference lies in the stream: a failed
    // attempt puts its "failed: " line on standard output, which stays empty here.
    EXPECT_EQ(bad.Wait(), 2);
    EXPECT_EQ(bad.Out(), "");
    EXPECT_TRUE(bad.Err().starts_with("webward-update: not a mirror address")) << bad.Err();
}

// An https:// mirror on 127.0.0.1 with a certificate of the test's own: refused while nothing
// vouches for it, taken with --ca-file; the database arrives as over plain HTTP.
TEST(WebwardUpdate, AnHttpsMirrorIsVerifiedAndTakenWithItsCertificate) {
    if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no openssl to serve HTTPS";
    TempDir dir;
    const TempDir& app = dir;
    fs::copy_file(test::ProgramDir() + "/webward-update", app / "webward-update");
    WriteFile(app / "scandata.dll", Database("2026-01-01", "1", {"1old"}));
    const std::string fresh = Database("2026-12-24", "1", {"1new"});
    // The file lies under www at the path the client requests, because the server maps a request
    // path onto its working folder.
    WriteFile(dir / ("www" + std::string(kUpdatePath)), fresh);
    // The certificate is self-signed, so the same file can later serve as --ca-file. The client
    // connects to a bare IP address, which has to appear as an IP entry in subjectAltName for the
    // host check to succeed. With -nodes the key has no passphrase, so the server starts without
    // asking for one.
    test::TBackgroundProgram made("/usr/bin/openssl",
                                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                                   "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", dir / "key.pem", "-out", dir / "cert.pem"});
    ASSERT_EQ(made.Wait(), 0) << made.Err();
    const std::string closed = test::ClosedMirror();
    // Takes the digits after the last colon as a port that nothing is using: an address ending in
    // :40123 gives 40123.
    const std::string port = closed.substr(closed.rfind(':') + 1);
    // openssl s_server -WWW serves the files of the folder it starts in.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    // The working folder belongs to the whole process and a child inherits it at its start. It is
    // therefore changed just around the start of the server and set back at once, before anything
    // else relies on it.
    ASSERT_EQ(chdir((dir / "www").c_str()), 0);
    test::TBackgroundProgram server("/usr/bin/openssl", {"s_server", "-accept", "127.0.0.1:" + port, "-cert", dir / "cert.pem",
                                                         "-key", dir / "key.pem", "-WWW"});
    ASSERT_EQ(chdir(here), 0);
    // The server prints ACCEPT once it listens; a client started earlier could be turned away and
    // fail for the wrong reason. The wait ends after 20 seconds at the latest, and the runs below
    // then report the failure.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server.Out().find("ACCEPT") == std::string::npos && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string mirror = "https://127.0.0.1:" + port;
    const auto run = [&](const std::vector<std::string>& args) {
        test::TBackgroundProgram program(app / "webward-update", args);
        const int status = program.Wait();
        return std::pair{status, program.Out()};
    };
    // Without --ca-file nothing vouches for the certificate, so the attempt must fail and leave
    // the file alone. The next run differs only in that option, which pins the refusal on the
    // certificate.
    const auto [refused, why] = run({"--mirror", mirror});
    EXPECT_EQ(refused, 2);
    EXPECT_TRUE(why.starts_with("failed: ")) << why;
    EXPECT_NE(ReadFile(app / "scandata.dll"), fresh);
    EXPECT_EQ(run({"--mirror", mirror, "--ca-file", dir / "cert.pem"}), (std::pair{0, std::string("updated: 2026-12-24\n")}));
    EXPECT_EQ(ReadFile(app / "scandata.dll"), fresh);
    // The server would go on accepting connections, so it is told to end and then waited for.
    server.Signal(SIGTERM);
    server.Wait();
}

TEST(WebwardUpdate, AnEndlessOrTricklingMirrorEndsAsAFailedAttemptWithinItsLimits) {
    TempDir app;
    fs::copy_file(test::ProgramDir() + "/webward-update", app / "webward-update");
    const std::string old = Database("2026-01-01", "1", {"1old"});
    WriteFile(app / "scandata.dll", old);
    // Read by the handlers while the test is blocked waiting for the program, hence atomic. It is
    // declared before the mirrors and so outlives them, as their handlers refer to it.
    std::atomic<bool> serving = true;
    // Streams a database-looking body without end, as fast as the loopback takes it.
    test::TMirror endless([&](const httplib::Request&, httplib::Response& response) {
        // A chunked answer announces no total length, so the client cannot refuse it beforehand
        // and has to count the bytes as they arrive. Returning false ends the answer.
        response.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
            const std::string chunk(64 * 1024, '0');
            return serving && sink.write(chunk.data(), chunk.size());
        });
    });
    // One byte every 200 ms.
    test::TMirror trickle([&](const httplib::Request&, httplib::Response& response) {
        // Data keeps arriving, so a limit on silence alone would not be reached; about ten bytes
        // come in 2 seconds. Only a limit on the whole answer ends this attempt.
        response.set_chunked_content_provider("application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return serving && sink.write("0", 1);
        });
    });

    test::TBackgroundProgram flood(app / "webward-update", {"--mirror", endless.Url()});
    EXPECT_EQ(flood.Wait(), 2);
    // 67108864 bytes are 64 MiB, the same 64 that the memory bound below starts from.
    EXPECT_TRUE(flood.Out().starts_with("failed: an answer larger than 67108864 bytes")) << flood.Out();
    // The cap, and a few MB for the program itself: the body never grows past the cap. Under
    // AddressSanitizer the program carries its shadow memory and allocator on top.
#ifdef __SANITIZE_ADDRESS__
    constexpr long kOverheadMib = 64;
#else
    constexpr long kOverheadMib = 24;
#endif
    // In the plain build this allows (64 + 24) * 1024 = 90112 KiB. A second full copy of the body
    // in memory would exceed it.
    EXPECT_LT(flood.PeakKib(), (64 + kOverheadMib) * 1024);

    const auto start = std::chrono::steady_clock::now();
    test::TBackgroundProgram slow(app / "webward-update", {"--timeout", "2", "--mirror", trickle.Url()});
    EXPECT_EQ(slow.Wait(), 2);
    EXPECT_TRUE(slow.Out().starts_with("failed: no complete answer within 2 s")) << slow.Out();
    // The limit is 2 seconds; the bound of 10 leaves room for a slow machine and still catches a
    // program that waits for the answer to end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(ReadFile(app / "scandata.dll"), old);
    // Set before the mirrors are destroyed at the end of the scope, so that a handler still
    // sending stops.
    serving = false;
}

TEST(WebwardUpdate, APublisherSignsWithWebwardSigAndTheClientVerifies) {
    // The private key stays in the publisher's folder and only mirror.pub is copied to the client.
    TempDir app, publisher;
    fs::copy_file(test::ProgramDir() + "/webward-update", app / "webward-update");
    const std::string old = Database("2026-01-01", "1", {"1old"});
    WriteFile(app / "scandata.dll", old);
    // The publishing step: a key pair once, then a signature for each database.
    const auto keygen = test::RunProgram("webward-sig", {"keygen", "-o", publisher / "mirror"});
    ASSERT_EQ(keygen.exitStatus, 0) << keygen.err;
    // The mask leaves just the permission bits, which must be read and write for the owner and
    // nothing for group or others.
    EXPECT_EQ(fs::status(publisher / "mirror.key").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string fresh = Database("2026-12-24", "1", {"1new"});
    WriteFile(publisher / "scandata.dll", fresh);
    ASSERT_EQ(test::RunProgram("webward-sig", {"sign", "-k", publisher / "mirror.key", publisher / "scandata.dll"}).exitStatus, 0);
    std::string served = fresh;
    // Requests ending in .sig get the signature made for fresh, whatever served holds at the time.
    // Changing served alone thus gives a body that does not fit its signature.
    test::TMirror mirror([&](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.path.ends_with(".sig") ? ReadFile(publisher / "scandata.dll.sig") : served,
                             "application/octet-stream");
    });
    fs::create_directory(app / "trusted-keys");
    fs::copy_file(publisher / "mirror.pub", app / "trusted-keys/mirror.pub");
    const auto run = [&] {
        test::TBackgroundProgram program(app / "webward-update", {"--mirror", mirror.Url()});
        const int status = program.Wait();
        return std::pair{status, program.Out()};
    };
    // A body changed on the way fails, and the database stays.
    served = Database("2026-12-24", "1", {"1new", "1planted"});
    EXPECT_EQ(run(), (std::pair{2, std::string("failed: signature\n")}));
    EXPECT_EQ(ReadFile(app / "scandata.dll"), old);
    served = fresh;
    // The key and the folder are unchanged since the refusal, so a refused attempt must not stand
    // in the way of a later good one.
    EXPECT_EQ(run(), (std::pair{0, std::string("updated: 2026-12-24\n")}));
    EXPECT_EQ(ReadFile(app / "scandata.dll"), fresh);
}

TEST(WebwardUpdate, AKillAtAnyMomentLeavesTheOldDatabaseOrTheNewOne) {
    TempDir app;
    fs::copy_file(test::ProgramDir() + "/webward-update", app / "webward-update");
    const std::string old = Database("2026-01-01", "1", {"1old"});
    std::vector<std::string> records;
    // 20000 records make the file large enough to need many pieces, which gives the kills a chance
    // to fall into the transfer.
    for (int i = 0; i < 20000; ++i) records.push_back("3record number " + std::to_string(i));
    const std::string fresh = Database("2026-12-24", "1", records);
    // A slow mirror: the database arrives in small pieces over about half a second.
    test::TMirror mirror([&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(fresh.size(), "application/octet-stream",
                                      [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                          // Each call sends at most 65536 bytes from the given
                                          // offset after a pause of 5 ms, and the library calls
                                          // again with the next offset until fresh.size() is
                                          // reached.
                                          sink.write(fresh.data() + offset, std::min<std::size_t>(length, 65536));
                                          return true;
                                      });
    });
    int sawNew = 0;
    for (const int delay : {300, 900, 1100, 1250, 1400, 1600, 2500}) {
        // Each round starts from the old database, or a finished update would leave the next one
        // nothing to do. The folder itself is kept, so whatever a killed run left there is present
        // in the next round.
        WriteFile(app / "scandata.dll", old);
        test::TBackgroundProgram update(app / "webward-update", {"--mirror", mirror.Url()});
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        // SIGKILL cannot be caught, so the program gets no chance to tidy up; the file has to be
        // whole at every moment. A partly written one would equal neither text.
        update.Signal(SIGKILL);
        update.Wait();
        const std::string now = ReadFile(app / "scandata.dll");
        EXPECT_TRUE(now == old || now == fresh) << "after " << delay << " ms: " << now.size() << " bytes";
        sawNew += now == fresh;
    }
    // Without this the test would also pass if no update ever completed.
    EXPECT_GE(sawNew, 1);  // the last kill comes after the update
}

// Under systemd each attempt is a journal entry with its result, reason and database date, at
// the priority its severity has: a mirror whose database fails the signature check is critical.
TEST(WebwardUpdateJournal, EachOutcomeIsAnEntryWithItsFields) {
    test::TJournalSink journal;
    if (!journal.Unavailable().empty()) GTEST_SKIP() << "no stand-in for the journal: " << journal.Unavailable();
    TempDir app;
    TempDir publisher;
    fs::copy_file(test::ProgramDir() + "/webward-update", app / "webward-update");
    WriteFile(app / "scandata.dll", Database("2026-01-01", "1", {"1old"}));
    std::string served = Database("2026-12-24", "1", {"1new"});
    // The mirror has no signature to offer. That is accepted while no key is trusted and refused
    // further down, once one is.
    test::TMirror mirror([&](const httplib::Request& request, httplib::Response& response) {
        if (request.path.ends_with(".sig")) {
            response.status = 404;
            return;
        }
        response.set_content(served, "application/octet-stream");
    });
    const auto run = [&](const std::string& url) {
        test::TBackgroundProgram program(app / "webward-update", {"--mirror", url}, test::TSpawnOptions::UnderJournal());
        test::RunResult result;
        result.exitStatus = program.Wait();
        result.out = program.Out();
        result.err = program.Err();
        return result;
    };
    struct TCase {
        std::string url;
        const char* id;
        const char* priority;
        const char* result;
        int status;
    };
    // The order counts: the first row brings in the database of 2026-12-24, the second finds it
    // already there, and the third fails but must still report that date. The priorities are
    // syslog levels, 5 notice, 6 info and 3 error.
    const TCase cases[] = {
        {mirror.Url(), journal_id::kUpdateUpdated, "5", "updated", 0},
        {mirror.Url(), journal_id::kUpdateCurrent, "6", "current", 1},
        {test::ClosedMirror(), journal_id::kUpdateFailed, "3", "failed", 2},
    };
    for (const TCase& c : cases) {
        const auto ran = run(c.url);
        EXPECT_EQ(ran.exitStatus, c.status) << ran.err;
        // The entry may arrive after the program has ended, so it is waited for. The assertion
        // also protects back() on the next line, which needs at least one entry.
        ASSERT_TRUE(journal.WaitFor(c.id)) << c.result;
        const auto entry = journal.WithId(c.id).back();
        EXPECT_EQ(test::Field(entry, "WEBWARD_RESULT"), c.result);
        EXPECT_EQ(test::Field(entry, "WEBWARD_DATABASE_DATE"), "2026-12-24");
        EXPECT_EQ(test::Field(entry, "PRIORITY"), c.priority);
        EXPECT_EQ(test::Field(entry, "SYSLOG_IDENTIFIER"), "webward-update");
        // Standard output is a file here, not the journal: the result line stays.
        EXPECT_TRUE(ran.out.starts_with(std::string(c.result) + ": ")) << ran.out;
    }
    EXPECT_NE(test::Field(journal.WithId(journal_id::kUpdateFailed).back(), "WEBWARD_REASON"), "(none)");
    // Taken unchecked while no key is trusted: said as a warning of its own.
    EXPECT_FALSE(journal.WithId(journal_id::kUpdateUnverified).empty());

    const auto keygen = test::RunProgram("webward-sig", {"keygen", "-o", publisher / "mirror"});
    ASSERT_EQ(keygen.exitStatus, 0) << keygen.err;
    fs::create_directory(app / "trusted-keys");
    fs::copy_file(publisher / "mirror.pub", app / "trusted-keys/mirror.pub");
    // The later date makes this a database worth taking, so the run is not simply current. With a
    // key now trusted and a 404 for the signature, it must be refused.
    served = Database("2026-12-25", "1", {"1planted"});
    EXPECT_EQ(run(mirror.Url()).exitStatus, 2);
    ASSERT_TRUE(journal.WaitFor(journal_id::kUpdateSignatureFailed));
    const auto refused = journal.WithId(journal_id::kUpdateSignatureFailed)[0];
    EXPECT_EQ(test::Field(refused, "WEBWARD_REASON"), "signature");
    // Level 2 is critical, one step above the 3 of the unreachable mirror in the table.
    EXPECT_EQ(test::Field(refused, "PRIORITY"), "2");
}

}  // namespace
}  // namespace webward
