// The client side of bench/onaccess.sh: what a web server's opens cost while webward-protect
// judges them on access.
//   onaccess_bench prepare DIR            writes 1,000 clean PHP files and one of 50 KB
//   onaccess_bench read DIR ROUNDS        opens and reads every file ROUNDS times; the seconds
//   onaccess_bench first DIR COUNT        COUNT times: changes the 50 KB file, then times its
//                                         first open (p50, p99, max in ms)
//   onaccess_bench race DIR COUNT         COUNT times: writes a back door and opens it at once;
//                                         prints how many opens succeeded
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr int kFiles = 1000;

std::string CleanFile(int index) {
    std::string text = "<?php\n// page " + std::to_string(index) + "\nfunction render_" + std::to_string(index) +
                       "($items) {\n    $out = '';\n";
    while (text.size() < 4000) text += "    foreach ($items as $item) { $out .= htmlspecialchars($item); }\n";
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

std::string PagePath(const std::string& dir, int index) { return dir + "/page" + std::to_string(index) + ".php"; }

int Prepare(const std::string& dir) {
    for (int i = 0; i < kFiles; ++i) {
        if (!Write(PagePath(dir, i), CleanFile(i))) return 2;
    }
    std::string big;
    while (big.size() < 50 * 1024) big += CleanFile(static_cast<int>(big.size()));
    return Write(dir + "/big.php", big) ? 0 : 2;
}

int Read(const std::string& dir, int rounds) {
    const auto started = TClock::now();
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < kFiles; ++i) {
            if (!OpenAndRead(PagePath(dir, i))) return 2;
        }
    }
    std::printf("%.3f\n", std::chrono::duration<double>(TClock::now() - started).count());
    return 0;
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: onaccess_bench prepare|read|first|race DIR [N]\n", stderr);
        return 2;
    }
    const std::string_view what = argv[1];
    const std::string dir = argv[2];
    const int n = argc > 3 ? std::atoi(argv[3]) : 0;
    if (what == "prepare") return Prepare(dir);
    if (what == "read") return Read(dir, n);
    if (what == "first") return First(dir, n);
    if (what == "race") return Race(dir, n);
    return 2;
}
