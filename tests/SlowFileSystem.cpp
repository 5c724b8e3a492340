// A file system whose files answer reads only after a delay, as a FUSE mount of a slow or hostile
// server does: what the tests hold protection against.
//   webward_slow_fs MOUNTPOINT SECONDS [FILES]
// serves FILES (default 4) files slow1.php ... each of 64 bytes, whose every read waits SECONDS
// (or until the file system is unmounted); runs in the foreground until unmounted.
#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

int seconds = 100;
int files = 4;
std::atomic<bool> leaving = false;

bool IsOurs(const char* path, int& index) {
    index = 0;
    return std::sscanf(path, "/slow%d.php", &index) == 1 && index >= 1 && index <= files &&
           std::string(path) == "/slow" + std::to_string(index) + ".php";
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    int index = 0;
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (!IsOurs(path, index)) return -ENOENT;
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = 64;
    return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    if (std::strcmp(path, "/") != 0) return -ENOENT;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (int i = 1; i <= files; ++i) {
        fill(buffer, ("slow" + std::to_string(i) + ".php").c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
}

int Open(const char* path, fuse_file_info* info) {
    int index = 0;
    if (!IsOurs(path, index)) return -ENOENT;
    // Reads come to this server every time: nothing is answered from the page cache.
    info->direct_io = 1;
    return 0;
}

int Read(const char* path, char* buffer, std::size_t size, off_t offset, fuse_file_info*) {
    int index = 0;
    if (!IsOurs(path, index)) return -ENOENT;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!leaving && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    static const std::string content = "<?php echo 'slow'; ?>" + std::string(64 - 21, ' ');
    if (offset >= static_cast<off_t>(content.size())) return 0;
    const std::size_t n = std::min(size, content.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, content.data() + offset, n);
    return static_cast<int>(n);
}

void Destroy(void*) { leaving = true; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    seconds = std::atoi(argv[2]);
    if (argc > 3) files = std::atoi(argv[3]);
    fuse_operations operations{};
    operations.getattr = GetAttr;
    operations.readdir = ReadDir;
    operations.open = Open;
    operations.read = Read;
    operations.destroy = Destroy;
    char name[] = "webward_slow_fs";
    char foreground[] = "-f";
    char* args[] = {name, foreground, argv[1], nullptr};
    return fuse_main(3, args, &operations, nullptr);
}
