// What every program answers to --version and --help.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace webward {

// The version of the programs, as "1.2.0".
std::string_view WebwardVersion();

// "<program> <version>", then the signature database the program would use with its date, the
// matching engine and the data folder; one fact per line.
std::string VersionText(std::string_view program);

// When the only argument is --version, or --help (-h), prints the answer on standard output and
// gives the exit status 0; otherwise nothing.
std::optional<int> AnswerAbout(int argc, char** argv, std::string_view program, std::string_view help);

}  // namespace webward
