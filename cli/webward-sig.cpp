// webward-sig: read, write and try out signature databases.
//
//   webward-sig decode FILE
//   webward-sig encode [-o OUT] FILE
//   webward-sig check [--variant scan|protect] [--low-risk] [--name-only] DB FILE...
//   webward-sig assemble -o OUT SOURCE...
//   webward-sig stats [--low-risk] [--check] DB THREATS_DIR BENIGN_DIR
//   webward-sig keygen -o NAME
//   webward-sig sign -k NAME.key DB
//   webward-sig --help | --version
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/About.h"
#include "cli/SigStats.h"
#include "cli/SigText.h"
#include "engine/CompiledMatcher.h"
#include "engine/ReferenceMatcher.h"
#include "engine/SignatureDatabase.h"
#include "engine/SignatureSet.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"
#include "update/UpdateSigning.h"

using namespace webward;

namespace {

constexpr int kExitClean = 0;
constexpr int kExitThreat = 1;
constexpr int kExitError = 2;

constexpr std::string_view kUsage =
    "usage: webward-sig decode FILE\n"
    "       webward-sig encode [-o OUT] FILE\n"
    "       webward-sig check [--variant scan|protect] [--low-risk] [--name-only] DB FILE...\n"
    "       webward-sig assemble -o OUT SOURCE...\n"
    "       webward-sig stats [--low-risk] [--check] DB THREATS_DIR BENIGN_DIR\n"
    "       webward-sig keygen -o NAME\n"
    "       webward-sig sign -k NAME.key DB\n";

constexpr std::string_view kHelp =
    "usage: webward-sig COMMAND ARGUMENT...\n"
    "Reads, writes and tries out signature databases (scandata.dll).\n"
    "\n"
    "  decode FILE                      the database as readable text\n"
    "  encode [-o OUT] FILE             readable text back into a database\n"
    "  check [--variant scan|protect] [--low-risk] [--name-only] DB FILE...\n"
    "                                   which signature each FILE matches (exit 1 when any)\n"
    "  assemble -o OUT SOURCE...        builds a database from signature sources\n"
    "  stats [--low-risk] [--check] DB THREATS_DIR BENIGN_DIR\n"
    "                                   what each signature finds in two collections;\n"
    "                                   --check: exit 1 when a \"危险\" signature flags a benign\n"
    "                                   file, names no language or is a bare identifier\n"
    "                                   without boundaries\n"
    "  keygen -o NAME                   a signing key pair: NAME.key and NAME.pub\n"
    "  sign -k NAME.key DB              writes DB.sig, the signature mirrors serve\n"
    "  --help, --version                this text; the version, database and engine\n"
    "\n"
    "Exit status: 0 done (check: nothing found), 1 check found a threat or stats --check a\n"
    "fault, 2 error.\n";

int Fail(const std::string& message) {
    std::cerr << "webward-sig: " << message << "\n";
    return kExitError;
}

int Usage(const std::string& message) {
    std::cerr << "webward-sig: " << message << "\n" << kUsage;
    return kExitError;
}

std::string Describe(TReadStatus status) {
    switch (status) {
        case TReadStatus::Missing: return "no such file";
        case TReadStatus::NotRegularFile: return "not a regular file";
        case TReadStatus::TooLarge: return "too large to read into memory";
        default: return "cannot read";
    }
}

// Reads a file named on the command line (bytes as the shell gave them).
bool ReadArgument(const std::string& osPath, std::string& contents, std::string& error) {
    const TReadStatus status = ReadFileContents(PathFromOs(osPath), contents);
    if (status == TReadStatus::Ok) return true;
    error = osPath + ": " + Describe(status);
    return false;
}

int Decode(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage("decode takes one FILE");
    std::string database, error;
    if (!ReadArgument(args[0], database, error)) return Fail(error);
    std::cout << DecodeDatabase(database);
    return kExitClean;
}

int Encode(const std::vector<std::string>& args) {
    std::string output;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" && i + 1 < args.size()) {
            output = args[++i];
        } else if (args[i].starts_with("-") && args[i] != "-") {
            return Usage("unknown option " + args[i]);
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 1) return Usage("encode takes one FILE");
    std::string text, error, database;
    if (!ReadArgument(files[0], text, error)) return Fail(error);
    std::size_t line = 0;
    if (!EncodeDatabase(text, database, line, error)) {
        return Fail(files[0] + ":" + std::to_string(line) + ": " + error);
    }
    if (output.empty()) {
        std::cout << database;
    } else if (!WriteFileAtomic(PathFromOs(output), database)) {
        return Fail(output + ": cannot write");
    }
    return kExitClean;
}

int Assemble(const std::vector<std::string>& args) {
    std::string output;
    std::vector<TSourceLine> lines;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" && i + 1 < args.size()) {
            output = args[++i];
            continue;
        }
        if (args[i].starts_with("-")) return Usage("unknown option " + args[i]);
        std::string text, error;
        if (!ReadArgument(args[i], text, error)) return Fail(error);
        std::size_t number = 0;
        for (const std::string_view line : SplitLines(text)) lines.push_back({args[i], ++number, std::string(line)});
    }
    if (output.empty()) return Usage("assemble needs -o OUT");
    std::string database, error;
    if (!AssembleDatabase(lines, database, error)) return Fail(error);
    if (!WriteFileAtomic(PathFromOs(output), database)) return Fail(output + ": cannot write");
    return kExitClean;
}

// A database that finds nothing is an error: checking files against it would call them clean.
bool LoadDatabase(const std::string& db, TSignatureList& signatures, std::string& error) {
    std::string warning;
    TResult<TSignatureSetPtr> set = LoadSignatureSet(PathFromOs(db), &warning);
    if (!set) {
        error = set.Error();
        return false;
    }
    if (!warning.empty()) std::fprintf(stderr, "webward-sig: %s\n", warning.c_str());
    signatures = (*set)->List();
    return true;
}

std::string Percent(std::size_t part, std::size_t whole) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

int Stats(const std::vector<std::string>& args) {
    bool lowRisk = false;
    bool check = false;
    std::vector<std::string> positional;
    for (const std::string& arg : args) {
        if (arg == "--low-risk") lowRisk = true;
        else if (arg == "--check") check = true;
        else if (arg.starts_with("--")) return Usage("unknown option " + arg);
        else positional.push_back(arg);
    }
    if (positional.size() != 3) return Usage("stats takes DB, THREATS_DIR and BENIGN_DIR");
    TSignatureList signatures;
    std::string error;
    if (!LoadDatabase(positional[0], signatures, error)) return Fail(error);
    TSignatureStats stats;
    if (!CollectSignatureStats(signatures, positional[1], positional[2], lowRisk, stats, error)) return Fail(error);

    std::cout << "threat files: " << stats.ThreatFiles << ", flagged " << stats.ThreatsFlagged << " ("
              << Percent(stats.ThreatsFlagged, stats.ThreatFiles) << ")\n"
              << "benign files: " << stats.BenignFiles << ", flagged " << stats.BenignFlagged << " ("
              << Percent(stats.BenignFlagged, stats.BenignFiles) << ")\n\n"
              << "threats\tonly\tbenign\tsignature\n";
    std::vector<std::size_t> idle;
    std::size_t uncounted = 0;
    for (std::size_t i = 0; i < signatures.size(); ++i) {
        const TSignatureStats::TRow& row = stats.Rows[i];
        if (!row.Counted) {
            ++uncounted;
            continue;
        }
        const std::string signature =
            EscapeGbk(signatures[i].Kind + signatures[i].Name + AttributeText(signatures[i]) + "=" + signatures[i].Code);
        std::cout << row.Threats << "\t" << row.Only << "\t" << row.Benign << "\t" << signature << "\n";
        if (row.Threats == 0 && row.Benign == 0) idle.push_back(i);
    }
    if (uncounted > 0) std::cout << "(" << uncounted << " signatures without the risk wording left out; --low-risk counts them)\n";
    std::cout << "\nthreat files that no signature flags: " << stats.Unflagged.size() << "\n";
    for (const std::string& file : stats.Unflagged) std::cout << "    " << file << "\n";
    std::cout << "\nsignatures that flag nothing: " << idle.size() << "\n";
    for (const std::size_t i : idle) {
        std::cout << "    " << EscapeGbk(signatures[i].Kind + signatures[i].Name + AttributeText(signatures[i]) + "=" + signatures[i].Code) << "\n";
    }
    if (!check) return kExitClean;
    const std::vector<std::string> faults = PublishingFaults(signatures, stats);
    std::cout << "\nfaults that keep the database from being published: " << faults.size() << "\n";
    for (const std::string& fault : faults) std::cout << "    " << fault << "\n";
    return faults.empty() ? kExitClean : kExitThreat;
}

int Check(const std::vector<std::string>& args) {
    TMatchOptions options;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--variant") {
            if (i + 1 == args.size()) return Usage("--variant needs scan or protect");
            const std::string& value = args[++i];
            if (value == "scan") options.Variant = TMatchVariant::scan;
            else if (value == "protect") options.Variant = TMatchVariant::protect;
            else return Usage("unknown variant " + value + " (scan or protect)");
        } else if (arg == "--low-risk") {
            options.LowRisk = true;
        } else if (arg == "--name-only") {
            options.NameOnly = true;
        } else if (arg.starts_with("--")) {
            return Usage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() < 2) return Usage("check takes DB and at least one FILE");

    TSignatureList signatures;
    std::string loadError;
    if (!LoadDatabase(positional[0], signatures, loadError)) return Fail(loadError);

    TCompiledSignatures compiled(signatures);
    TCompiledSignatures::TMatcher matcher(compiled);
    // Nothing is printed until every file has been read, so an error leaves standard output empty.
    std::string report;
    bool anyThreat = false;
    for (std::size_t i = 1; i < positional.size(); ++i) {
        const std::string& file = positional[i];
        std::string content, error;
        if (!ReadArgument(file, content, error)) return Fail(error);
        const std::string name = PathFromOs(BaseName(file));
        const TSignature* match = matcher.Match(name, content, options);
        if (match) {
            anyThreat = true;
            report += file + "\tthreat\t" + EscapeGbk(match->Name) + "\t" + EscapeGbk(match->Code) + "\n";
        } else {
            report += file + "\tclean\n";
        }
    }
    std::cout << report;
    return anyThreat ? kExitThreat : kExitClean;
}

// NAME.key (secret, readable by its owner only) and NAME.pub, both base64 text.
int Keygen(const std::vector<std::string>& args) {
    if (args.size() != 2 || args[0] != "-o") return Usage("keygen needs -o NAME");
    const TKeyPair pair = GenerateKeyPair();
    // Never over an existing key, and whole or not at all.
    if (WriteNewFile(PathFromOs(args[1] + ".key"), pair.Secret + "\n", 0600) != TCopyStatus::Ok) {
        return Fail(args[1] + ".key: cannot create (exists?)");
    }
    if (WriteNewFile(PathFromOs(args[1] + ".pub"), pair.Public + "\n", 0644) != TCopyStatus::Ok) {
        return Fail(args[1] + ".pub: cannot create (exists?)");
    }
    std::printf("%s\n", pair.Public.c_str());
    return kExitClean;
}

// DB.sig: the 64 signature bytes over the database file as it is.
int Sign(const std::vector<std::string>& args) {
    if (args.size() != 3 || args[0] != "-k") return Usage("sign needs -k NAME.key DB");
    std::string key, database;
    if (ReadFileContents(PathFromOs(args[1]), key) != TReadStatus::Ok) return Fail(args[1] + ": cannot read");
    if (ReadFileContents(PathFromOs(args[2]), database) != TReadStatus::Ok) return Fail(args[2] + ": cannot read");
    const std::optional<std::string> signature = SignDetached(database, key);
    if (!signature) return Fail(args[1] + ": not a secret key");
    if (!WriteFileAtomic(PathFromOs(args[2] + ".sig"), *signature)) return Fail(args[2] + ".sig: cannot write");
    return kExitClean;
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    if (const auto status = AnswerAbout(argc, argv, "webward-sig", kHelp)) return *status;
    if (argc < 2) return Usage("missing command");
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    int status;
    if (command == "decode") status = Decode(args);
    else if (command == "encode") status = Encode(args);
    else if (command == "check") status = Check(args);
    else if (command == "assemble") status = Assemble(args);
    else if (command == "stats") status = Stats(args);
    else if (command == "keygen") status = Keygen(args);
    else if (command == "sign") status = Sign(args);
    else return Usage("unknown command " + command);
    std::cout.flush();
    if (!std::cout) return Fail("cannot write to standard output");
    return status;
}
