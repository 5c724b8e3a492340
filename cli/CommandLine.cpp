/*
 * Wraps CLI11 so that usage text, version answer and error status come from one place. The
 * constructor installs the formatter and both information flags, callers add their own options
 * through App(), and Parse turns what CLI11 throws into an exit status, or gives nothing when
 * parsing succeeds.
 */
#include "cli/CommandLine.h"

#include <cstdio>
#include <sstream>

#include "cli/About.h"

namespace webward {

namespace {

// The usage line first, as our manual pages and the other tools of a server have it, then the
// description, the arguments, the options and the commands.
class TFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
        std::stringstream out;
        out << make_usage(app, name) << make_description(app) << make_positionals(app) << make_groups(app, mode)
            << make_subcommands(app, mode) << make_footer(app);
        std::string text = out.str();
        if (!text.ends_with('\n')) text += '\n';
        return text;
    }
};

}  // namespace

// program_ is declared before app_, so it is already filled when app_ is built from it; the
// parameter has been moved from by then.
TCommandLine::TCommandLine(std::string program, std::string description)
    : program_(std::move(program)), app_(std::move(description), program_) {
    auto formatter = std::make_shared<TFormatter>();
    formatter->label("Usage", "usage");
    formatter->column_width(28);
    app_.formatter(formatter);
    app_.set_help_flag("-h,--help", "this text");
    AddVersionLine(nullptr);
}

// CLI11 keeps one version flag, so a new call replaces the last: the constructor's call without a
// line gives way to a later one with a line, and lines do not add up.
void TCommandLine::AddVersionLine(std::function<std::string()> line) {
    app_.set_version_flag("--version", [program = program_, line = std::move(line)] {
        std::string text = VersionText(program);
        if (line) text += line() + "\n";
        if (!text.empty() && text.back() == '\n') text.pop_back();  // CLI11 ends the line itself
        return text;
    }, "the version, the signature database, the engine and the data folder");
}

std::optional<int> TCommandLine::Parse(int argc, char** argv) {
    try {
        // The help and version requests derive from ParseError in CLI11, so their handlers must
        // precede the general one, or --help would end as a mistake with status 2.
        app_.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app_.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        std::fputs(app_.help("", CLI::AppFormatMode::All).c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        return 0;
    } catch (const CLI::ParseError& error) {
        return Mistake(error.what());
    }
    return std::nullopt;
}

int TCommandLine::Mistake(const std::string& what) const {
    std::fprintf(stderr, "%s: %s\nRun %s --help for the options.\n", program_.c_str(), what.c_str(), program_.c_str());
    return kExitUsage;
}

}  // namespace webward
