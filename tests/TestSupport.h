// Helpers shared by the tests: fresh temporary folders, files, and running the real programs.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webward::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path + "/" + relative.
    std::string operator/(std::string_view relative) const;

private:
    std::string path_;
};

// Writes bytes to a file (OS path), creating missing parent folders.
void WriteFile(const std::string& path, std::string_view contents);
std::string ReadFile(const std::string& path);

// Text converted from UTF-8 (as written in the test sources) to GBK.
std::string Gbk(std::string_view utf8);

struct RunResult {
    int exitStatus = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
    long peakKib = 0;  // peak resident memory
};

// How a program is started besides its arguments.
struct TSpawnOptions {
    // Standard error is what systemd's JOURNAL_STREAM names, as for a service whose output goes
    // to the journal.
    bool ErrorIsJournalStream = false;
    // Standard input comes from this file instead of /dev/null.
    std::string InputFile;

    static TSpawnOptions UnderJournal() {
        TSpawnOptions options;
        options.ErrorIsJournalStream = true;
        return options;
    }
    static TSpawnOptions WithInput(std::string file) {
        TSpawnOptions options;
        options.InputFile = std::move(file);
        return options;
    }
};

// Runs a program of the build (by name, from the build's program folder) with an argument vector.
RunResult RunProgram(const std::string& name, const std::vector<std::string>& args, const TSpawnOptions& options = {});

// A program of the build running beside the test, its output going to files.
class TBackgroundProgram {
public:
    // Starts `program` (a full path) with an argument vector.
    TBackgroundProgram(const std::string& program, const std::vector<std::string>& args,
                       const TSpawnOptions& options = {});
    ~TBackgroundProgram();
    std::string Out() const;
    std::string Err() const;
    void Signal(int signal) const;
    int Pid() const { return pid_; }
    // Waits for the end; the exit status, or -1 when it did not exit normally.
    int Wait();
    // After Wait: the program's peak resident memory.
    long PeakKib() const { return peakKib_; }

private:
    TempDir capture_;
    int pid_ = -1;
    long peakKib_ = 0;
};

// The build's program folder, where the programs and the built scandata.dll live.
std::string ProgramDir();

}  // namespace webward::test
