/*
 * Gives tests scratch folders and files, and runs programs with their output captured in such a
 * folder. RunProgram and TBackgroundProgram share Spawn, which sets up the environment and the
 * three standard streams, and WaitFor, which reaps the child. Output goes to files, not pipes, so
 * a child cannot stall because nobody reads it. A background program is reaped by Wait or, failing
 * that, by its destructor.
 */
#include "tests/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/GbkText.h"

// Declared outside the namespace so that it names the C library's variable.
extern char** environ;

namespace webward::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "webward-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern then holds the real folder name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken the owner's rights to the folder away, and remove_all needs them.
    // Errors are dropped because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::operator/(std::string_view relative) const {
    return path_ + "/" + std::string(relative);
}

void WriteFile(const std::string& path, std::string_view contents) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // A failed open also leaves the stream in a failed state, so this check covers it too.
    if (!file) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    // A file that cannot be opened gives an empty string, the same as an empty file.
    contents << file.rdbuf();
    return contents.str();
}

std::string Gbk(std::string_view utf8) {
    auto gbk = Utf8ToGbk(utf8);
    if (!gbk) throw std::runtime_error("no GBK form: " + std::string(utf8));
    return *gbk;
}

std::string ProgramDir() { return WEBWARD_PROGRAM_DIR; }

namespace {

pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& outPath,
            const std::string& errPath, const TSpawnOptions& options) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        // An inherited value would describe the test run's own output, not the child's.
        if (!std::string_view(*entry).starts_with("JOURNAL_STREAM=")) environment.push_back(*entry);
    }
    if (options.ErrorIsJournalStream) {
        // Made now, so that its device and inode are known; the child opens the same file.
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        struct stat st {};
        if (err < 0 || fstat(err, &st) != 0) throw std::runtime_error("cannot make " + errPath);
        close(err);
        // The value is the device and inode joined by a colon. The child's open truncates the file
        // but does not replace it, so both numbers stay valid.
        environment.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    }
    std::vector<char*> env;
    // Pointers are taken only once environment is complete, because a further push_back could move
    // the strings and leave them dangling.
    for (std::string& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string input = options.InputFile.empty() ? "/dev/null" : options.InputFile;
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // There is no PATH search, so program must be a path. The error comes back as the result, not
    // in errno.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    return pid;
}

// The exit status; `peakKib`, when given, receives the child's peak resident memory.
int WaitFor(pid_t pid, long* peakKib = nullptr) {
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0) {
        // A wait interrupted by a signal is repeated; any other error gives -1, like an abnormal
        // end.
        if (errno != EINTR) return -1;
    }
    if (peakKib) *peakKib = usage.ru_maxrss;
    // A child that calls exit(3) gives 3; one killed by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Spawn uses capture_ while pid_ is being initialised, so capture_ must stay declared before pid_
// in the class.
TBackgroundProgram::TBackgroundProgram(const std::string& program, const std::vector<std::string>& args,
                                       const TSpawnOptions& options)
    : pid_(Spawn(program, args, capture_ / "out", capture_ / "err", options)) {}

TBackgroundProgram::~TBackgroundProgram() {
    if (pid_ > 0) {
        // A program nobody waited for is killed and reaped here, before capture_ removes its
        // output files.
        kill(pid_, SIGKILL);
        WaitFor(pid_);
    }
}

std::string TBackgroundProgram::Out() const { return ReadFile(capture_ / "out"); }

std::string TBackgroundProgram::Err() const { return ReadFile(capture_ / "err"); }

// Comes before Wait, which gives up the pid.
void TBackgroundProgram::Signal(int signal) const { kill(pid_, signal); }

int TBackgroundProgram::Wait() {
    const int status = WaitFor(pid_, &peakKib_);
    // The pid may be reused once the child is reaped, so it is forgotten and the destructor leaves
    // it alone.
    pid_ = -1;
    return status;
}

RunResult RunProgram(const std::string& name, const std::vector<std::string>& args, const TSpawnOptions& options) {
    TempDir capture;
    const pid_t pid = Spawn(ProgramDir() + "/" + name, args, capture / "out", capture / "err", options);
    RunResult result;
    // The files are read only after the child has ended, and before capture goes out of scope and
    // deletes them.
    result.exitStatus = WaitFor(pid, &result.peakKib);
    result.out = ReadFile(capture / "out");
    result.err = ReadFile(capture / "err");
    return result;
}

}  // namespace webward::test
