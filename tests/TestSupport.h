// Helpers shared by the tests: fresh temporary folders, files, and running the real programs.
#pragma once

#include <string>
#include <string_view>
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

// Runs a program of the build (by name, from the build's program folder) with an argument vector.
RunResult RunProgram(const std::string& name, const std::vector<std::string>& args);

// A program of the build running beside the test, its output going to files.
class TBackgroundProgram {
public:
    // Starts `program` (a full path) with an argument vector.
    TBackgroundProgram(const std::string& program, const std::vector<std::string>& args);
    ~TBackgroundProgram();
    std::string Out() const;
    std::string Err() const;
    void Signal(int signal) const;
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
