// The command line of every tool: CLI11, with one look and one set of exit rules, so that
// options come in any order, --help and --version are answered anywhere on the line, and a
// mistake is named on standard error.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <functional>
#include <string>

namespace webward {

// The exit status of a command line that cannot be followed.
inline constexpr int kExitUsage = 2;

class TCommandLine {
public:
    // `program` as the user types it; `description` the lines under the usage line of --help.
    TCommandLine(std::string program, std::string description);

    CLI::App& App() { return app_; }
    // A line that --version adds after the common ones, made when asked.
    void AddVersionLine(std::function<std::string()> line);
    CLI::App* operator->() { return &app_; }

    // The exit status and what is said, when the program must end here: 0 after --help or
    // --version (answered on standard output), 2 after a mistake ("PROGRAM: WHAT" on standard
    // error, with a pointer to --help). Nothing when the program goes on.
    std::optional<int> Parse(int argc, char** argv);

    // A mistake found after parsing (two options that exclude each other, a bad value), said
    // the same way; gives 2.
    int Mistake(const std::string& what) const;

private:
    std::string program_;
    CLI::App app_;
};

}  // namespace webward
