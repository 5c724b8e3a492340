// The client side of bench/onaccess.sh: what a web server's opens cost while webward-protect
// judges them on access.
//   onaccess_bench prepare DIR            writes 1,000 clean PHP files and one of 50 KB
//   onaccess_bench read DIR ROUNDS        opens and reads every file ROUNDS times; the seconds
//   onaccess_bench first DIR COUNT        COUNT times: changes the 50 KB file, then times its
//                                         first open (p50, p99, max in ms)
//   onaccess_bench race DIR COUNT         COUNT times: writes a back door and opens it at once;
//                                         prints how many opens succeeded
//   onaccess_bench tree DIR FOLDERS       makes FOLDERS folders, a thousand to a parent
//   onaccess_bench burst DIR FOLDERS FILES [ROUNDS]  ROUNDS times (default 1): writes FILES
//                                         files into random folders of the tree, every hundredth
//                                         a back door, and waits; times each back door from its
//                                         close to its removal (p50, p99, max in ms over all
//                                         rounds, and how many were removed within 10 s)
//   onaccess_bench floor DIR ROUNDS       the kernel's own share of that cost (root): the read
//                                         above under a bare fanotify group that marks DIR's
//                                         file system for opens, allows each and ignores the file
//                                         from then on; then with a second group that marks it
//                                         for changes, as the service holds both; the seconds of
//                                         each
//   onaccess_bench churn DIR SECONDS      for SECONDS: back doors written and opened at once,
//                                         clean files read, the 50 KB file changed and opened,
//                                         folders made, removed, and moved in from DIR/../outside;
//                                         prints the back doors written and the opens that
//                                         succeeded
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr int kFiles = 1000;

std::string CleanFile(int index) {
    std::string text = "<?php\n// page " + std::to_string(index) + "\nfunction render_" +
                       std::to_string(index) + "($items) {\n    $out = '';\n";
    while (text.size() < 4000)
        text += "    foreach ($items as $item) { $out .= htmlspecialchars($item); }\n";
    return text + "    return $out;\n}\n";
}

bool Write(const std::string& path, std::string_view text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

// Opens and reads the whole file; false when the open is refused or the file is gone.
bool OpenAndRead(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[65536];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    close(fd);
    return true;
}

std::string PagePath(const std::string& dir, int index) {
    return dir + "/page" + std::to_string(index) + ".php";
}

int Prepare(const std::string& dir) {
    for (int i = 0; i < kFiles; ++i) {
        if (!Write(PagePath(dir, i), CleanFile(i))) return 2;
    }
    std::string big;
    while (big.size() < 50 * 1024) big += CleanFile(static_cast<int>(big.size()));
    return Write(dir + "/big.php", big) ? 0 : 2;
}

// Opens and reads every file `rounds` times: the seconds it took, or nothing when an open failed.
std::optional<double> ReadAll(const std::string& dir, int rounds) {
    const auto started = TClock::now();
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < kFiles; ++i) {
            if (!OpenAndRead(PagePath(dir, i))) return std::nullopt;
        }
    }
    return std::chrono::duration<double>(TClock::now() - started).count();
}

int Read(const std::string& dir, int rounds) {
    const std::optional<double> seconds = ReadAll(dir, rounds);
    if (!seconds) return 2;
    std::printf("%.3f\n", *seconds);
    return 0;
}

// Allows every open the group reports and ignores its file from then on, as protection does
// with a clean file, until the group is closed.
void AllowAndIgnore(int group) {
    alignas(fanotify_event_metadata) char buffer[8192];
    for (;;) {
        const ssize_t got = read(group, buffer, sizeof buffer);
        if (got <= 0) return;
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            if (event->fd < 0) continue;
            const fanotify_response allow{event->fd, FAN_ALLOW};
            if (write(group, &allow, sizeof allow) < 0) return;
            fanotify_mark(group, FAN_MARK_ADD | FAN_MARK_IGNORED_MASK, FAN_OPEN_PERM, event->fd, nullptr);
            close(event->fd);
        }
    }
}

int Floor(const std::string& dir, int rounds) {
    const int permissions = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (permissions < 0 || fanotify_mark(permissions, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_OPEN_PERM, AT_FDCWD, dir.c_str()) != 0) {
        std::perror("onaccess_bench: fanotify");
        return 2;
    }
    std::thread(AllowAndIgnore, permissions).detach();
    if (!ReadAll(dir, 1)) return 2;  // every file judged once
    if (Read(dir, rounds) != 0) return 2;
    const int changes = fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY);
    if (changes < 0 || fanotify_mark(changes, FAN_MARK_ADD | FAN_MARK_FILESYSTEM,
                                     FAN_CLOSE_WRITE | FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_ONDIR,
                                     AT_FDCWD, dir.c_str()) != 0) {
        std::perror("onaccess_bench: fanotify");
        return 2;
    }
    return Read(dir, rounds);
}

int First(const std::string& dir, int count) {
    std::string big;
    while (big.size() < 50 * 1024) big += CleanFile(static_cast<int>(big.size()));
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        big[10] = static_cast<char>('a' + i % 26);  // a change inside a comment: still clean
        if (!Write(dir + "/big.php", big)) return 2;
        const auto started = TClock::now();
        if (!OpenAndRead(dir + "/big.php")) return 2;
        ms.push_back(std::chrono::duration<double, std::milli>(TClock::now() - started).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%.2f %.2f %.2f\n", ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back());
    return 0;
}

int Race(const std::string& dir, int count) {
    int opened = 0;
    for (int i = 0; i < count; ++i) {
        const std::string path = dir + "/up" + std::to_string(i) + ".php";
        if (!Write(path, "<?php eval($_POST['k']); ?>")) return 2;
        opened += OpenAndRead(path) ? 1 : 0;
    }
    std::printf("%d\n", opened);
    return 0;
}

std::string Folder(const std::string& dir, int index) {
    return dir + "/t" + std::to_string(index / 1000) + "/f" + std::to_string(index % 1000);
}

int Tree(const std::string& dir, int folders) {
    for (int i = 0; i < folders; ++i) {
        if (i % 1000 == 0 && mkdir((dir + "/t" + std::to_string(i / 1000)).c_str(), 0755) != 0)
            return 2;
        if (mkdir(Folder(dir, i).c_str(), 0755) != 0) return 2;
    }
    return 0;
}

int Burst(const std::string& dir, int folders, int files, int rounds) {
    // The removals are seen through inotify watches on the folders that get a back door.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) return 2;
    std::mt19937 random(42);
    std::map<std::string, TClock::time_point> closed;  // back door -> its close
    std::map<int, std::string> folderOf;
    std::vector<double> ms;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::pair<std::string, bool>> plan;
        for (int i = 0; i < files; ++i) {
            const std::string folder =
                Folder(dir, static_cast<int>(random() % static_cast<unsigned>(folders)));
            const bool threat = i % 100 == 99;
            plan.push_back(
                {folder + "/b" + std::to_string(round) + "-" + std::to_string(i) + ".php", threat});
            if (threat)
                folderOf[inotify_add_watch(watch, folder.c_str(), IN_DELETE | IN_MOVED_FROM)] =
                    folder;
        }
        const auto drain = [&] {
            alignas(inotify_event) char buffer[65536];
            for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
                const auto now = TClock::now();
                for (char* at = buffer; at < buffer + got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(at);
                    at += sizeof *event + event->len;
                    if (event->len == 0) continue;
                    const auto found = closed.find(folderOf[event->wd] + "/" + event->name);
                    if (found == closed.end()) continue;
                    ms.push_back(
                        std::chrono::duration<double, std::milli>(now - found->second).count());
                    closed.erase(found);
                }
            }
        };
        const std::string clean = CleanFile(7);
        for (const auto& [path, threat] : plan) {
            if (!Write(path, threat ? "<?php eval($_POST['k']); ?>" : clean)) return 2;
            if (threat) closed[path] = TClock::now();
            drain();
        }
        for (const auto end = TClock::now() + std::chrono::seconds(10);
             !closed.empty() && TClock::now() < end;) {
            pollfd fd{watch, POLLIN, 0};
            poll(&fd, 1, 100);
            drain();
        }
        closed.clear();
    }
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) ms.push_back(-1);
    std::printf("%.2f %.2f %.2f %zu\n", ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back(),
                ms.front() < 0 ? 0 : ms.size());
    return 0;
}

int Churn(const std::string& dir, int seconds) {
    const std::string outside = dir + "/../outside";
    mkdir(outside.c_str(), 0755);
    std::string big;
    while (big.size() < 50 * 1024) big += CleanFile(static_cast<int>(big.size()));
    const std::string shell = "<?php eval($_POST['k']); ?>";
    long written = 0, opened = 0;
    const auto end = TClock::now() + std::chrono::seconds(seconds);
    for (long i = 0; TClock::now() < end; ++i) {
        const std::string door = dir + "/c" + std::to_string(i % 5000) + ".php";
        if (Write(door, shell)) {
            ++written;
            opened += OpenAndRead(door) ? 1 : 0;
        }
        for (int page = 0; page < 10; ++page)
            OpenAndRead(PagePath(dir, static_cast<int>((i * 10 + page) % kFiles)));
        if (i % 10 == 0) {
            big[10] = static_cast<char>('a' + i % 26);
            Write(dir + "/big.php", big);
            OpenAndRead(dir + "/big.php");
        }
        if (i % 50 == 0) {
            // A folder made and removed, and one that arrives with a back door in it.
            const std::string made = dir + "/made" + std::to_string(i);
            mkdir(made.c_str(), 0755);
            rmdir(made.c_str());
            const std::string pack = outside + "/pack" + std::to_string(i);
            mkdir(pack.c_str(), 0755);
            if (Write(pack + "/in.php", shell)) ++written;
            rename(pack.c_str(), (dir + "/pack" + std::to_string(i)).c_str());
        }
    }
    std::printf("%ld %ld\n", written, opened);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs(
            "usage: onaccess_bench prepare|read|floor|first|race|tree|burst|churn DIR [N [FILES]]\n",
            stderr);
        return 2;
    }
    const std::string_view what = argv[1];
    const std::string dir = argv[2];
    const int n = argc > 3 ? std::atoi(argv[3]) : 0;
    if (what == "prepare") return Prepare(dir);
    if (what == "read") return Read(dir, n);
    if (what == "floor") return Floor(dir, n);
    if (what == "first") return First(dir, n);
    if (what == "race") return Race(dir, n);
    if (what == "tree") return Tree(dir, n);
    if (what == "churn") return Churn(dir, n);
    if (what == "burst")
        return argc > 4 ? Burst(dir, n, std::atoi(argv[4]), argc > 5 ? std::atoi(argv[5]) : 1) : 2;
    return 2;
}
