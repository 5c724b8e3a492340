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

#include "cli/CommandLine.h"
#include "cli/SigStats.h"
#include "cli/SigText.h"
#include "engine/CompiledMatcher.h"
#include "engine/ReferenceMatcher.h"
#include "engine/SignatureDatabase.h"
#include "engine/SignatureSet.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"
#include "update/UpdateSigning.h"
#include "verdict/Verdict.h"

using namespace webward;

namespace {

// Stats returns kExitThreat for publishing faults as well, so 1 stands for a finding and 2 for a
// run that failed. main returns whichever of the three the chosen subcommand left in status.
constexpr int kExitClean = 0;
constexpr int kExitThreat = 1;
constexpr int kExitError = 2;

constexpr const char* kDescription =
    "Reads, writes and tries out signature databases (scandata.dll).\n"
    "Exit status: 0 done (check: nothing found), 1 check found a threat or stats --check a\n"
    "fault, 2 error.";

// Goes to standard error because decode and encode put their data on standard output. It returns
// the exit status so that a command can end with "return Fail(...)".
int Fail(const std::string& message) {
    std::cerr << "webward-sig: " << message << "\n";
    return kExitError;
}

// Meant for a status other than Ok: Ok has no case of its own and would come out as "cannot read".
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
    // There are two layers to pass: the call itself must succeed and the status inside it must be
    // Ok. The status is looked at only after the first test, since a failed result holds none. The
    // message keeps the path as it was typed, not the converted one.
    const TResult<TReadStatus> read = ReadFileContents(PathFromOs(osPath), contents);
    if (read && *read == TReadStatus::Ok) return true;
    error = osPath + ": " + (read ? Describe(*read) : "cannot read");
    return false;
}

// The database is read whole before a byte of text goes out, so an unreadable file leaves standard
// output empty. A failed write is not noticed here but by the flush at the end of main.
int Decode(const std::string& file) {
    std::string database, error;
    if (!ReadArgument(file, database, error)) return Fail(error);
    std::cout << DecodeDatabase(database);
    return kExitClean;
}

int Encode(const std::string& file, const std::string& output) {
    std::string text, error, database;
    if (!ReadArgument(file, text, error)) return Fail(error);
    std::size_t line = 0;
    if (!EncodeDatabase(text, database, line, error)) {
        return Fail(file + ":" + std::to_string(line) + ": " + error);
    }
    // An empty name means that -o was not given. The bytes then go to standard output as they are,
    // with no newline added, since one would become part of the database. Nothing is written in
    // either case unless the whole text was encoded.
    if (output.empty()) {
        std::cout << database;
    } else if (!WriteFileAtomic(PathFromOs(output), database)) {
        return Fail(output + ": cannot write");
    }
    return kExitClean;
}

// All sources are gathered into one list, in the order given, before anything is assembled. An
// unreadable source or a faulty line therefore ends the command before the output file is touched.
int Assemble(const std::vector<std::string>& sources, const std::string& output) {
    std::vector<TSourceLine> lines;
    for (const std::string& source : sources) {
        std::string text, error;
        if (!ReadArgument(source, text, error)) return Fail(error);
        // Starts again for each source, and the increment below comes before the use, so the first
        // line of every file is number 1.
        std::size_t number = 0;
        // Each line is copied into its own string because the view points into text, which is gone
        // at the end of this round of the loop.
        for (const std::string_view line : SplitLines(text)) lines.push_back({source, ++number, std::string(line)});
    }
    std::string database, error;
    if (!AssembleDatabase(lines, database, error)) return Fail(error);
    if (!WriteFileAtomic(PathFromOs(output), database)) return Fail(output + ": cannot write");
    return kExitClean;
}

// A database that finds nothing is an error: checking files against it would call them clean.
bool LoadDatabase(const std::string& db, TSignatureList& signatures, std::string& error) {
    // A warning does not fail the load. It goes to standard error, so it cannot mix with the
    // report that check or stats prints.
    std::string warning;
    TResult<TSignatureSetPtr> set = LoadSignatureSet(PathFromOs(db), &warning);
    if (!set) {
        error = set.Error();
        return false;
    }
    if (!warning.empty()) std::fprintf(stderr, "webward-sig: %s\n", warning.c_str());
    // Handed over through the caller's variable, since set is local and is released on return.
    signatures = (*set)->List();
    return true;
}

// An empty collection gives "0.0%" rather than a division by zero. 3 of 8 gives "37.5%" and 1 of 3
// gives "33.3%". The longest text for a part no larger than the whole is "100.0%", which fits the
// buffer.
std::string Percent(std::size_t part, std::size_t whole) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

// The arguments of "stats".
struct TStatsArguments {
    // threats and benign name the folders of the two collections. lowRisk decides which signatures
    // are counted at all, while check only adds the list of faults and lets it set the exit
    // status.
    std::string database, threats, benign;
    bool lowRisk = false;
    bool check = false;
};

// Prints the totals, then a table with a row for each counted signature, then the files and
// signatures left without a match. The load and the counting both finish before the first line is
// printed, so an error in either leaves standard output empty.
int Stats(const TStatsArguments& args) {
    const bool check = args.check;
    TSignatureList signatures;
    std::string error;
    if (!LoadDatabase(args.database, signatures, error)) return Fail(error);
    TSignatureStats stats;
    if (!CollectSignatureStats(signatures, args.threats, args.benign, args.lowRisk, stats, error)) return Fail(error);

    std::cout << "threat files: " << stats.ThreatFiles << ", flagged " << stats.ThreatsFlagged << " ("
              << Percent(stats.ThreatsFlagged, stats.ThreatFiles) << ")\n"
              << "benign files: " << stats.BenignFiles << ", flagged " << stats.BenignFlagged << " ("
              << Percent(stats.BenignFlagged, stats.BenignFiles) << ")\n\n"
              << "threats\tonly\tbenign\tsignature\n";
    std::vector<std::size_t> idle;
    std::size_t uncounted = 0;
    for (std::size_t i = 0; i < signatures.size(); ++i) {
        // Rows and signatures are matched by index alone, so the list must keep its order and
        // length between the counting and this loop.
        const TSignatureStats::TRow& row = stats.Rows[i];
        // Uncounted signatures are kept out of the idle list too: their zeros would only mean that
        // they were not tried.
        if (!row.Counted) {
            ++uncounted;
            continue;
        }
        const std::string signature =
            EscapeGbk(signatures[i].Kind + signatures[i].Name + AttributeText(signatures[i]) + "=" + signatures[i].Code);
        std::cout << row.Threats << "\t" << row.Only << "\t" << row.Benign << "\t" << signature << "\n";
        // Idle takes zeros in both collections. A signature with 0 threats and 2 benign files is
        // not idle, and its row shows the false alarms. Indexes are kept so that the text can be
        // built again after the table.
        if (row.Threats == 0 && row.Benign == 0) idle.push_back(i);
    }
    if (uncounted > 0) std::cout << "(" << uncounted << " signatures without the risk wording left out; --low-risk counts them)\n";
    std::cout << "\nthreat files that no signature flags: " << stats.Unflagged.size() << "\n";
    for (const std::string& file : stats.Unflagged) std::cout << "    " << file << "\n";
    std::cout << "\nsignatures that flag nothing: " << idle.size() << "\n";
    for (const std::size_t i : idle) {
        std::cout << "    " << EscapeGbk(signatures[i].Kind + signatures[i].Name + AttributeText(signatures[i]) + "=" + signatures[i].Code) << "\n";
    }
    // Without --check the status is 0 whatever the table shows; the figures are then only for
    // reading.
    if (!check) return kExitClean;
    const std::vector<std::string> faults = PublishingFaults(signatures, stats);
    std::cout << "\nfaults that keep the database from being published: " << faults.size() << "\n";
    for (const std::string& fault : faults) std::cout << "    " << fault << "\n";
    return faults.empty() ? kExitClean : kExitThreat;
}

// The database is loaded and compiled once, and one judge serves all the files. The files are read
// one at a time, so only the current content is in memory.
int Check(const std::string& database, const std::vector<std::string>& files, const TVerdictOptions& options) {
    TSignatureList signatures;
    std::string loadError;
    if (!LoadDatabase(database, signatures, loadError)) return Fail(loadError);

    TCompiledSignatures compiled(signatures);
    // Declared after the two objects it is built from, so it is destroyed before them. Keep this
    // order.
    TVerdictJudge judge(compiled, signatures);
    // Nothing is printed until every file has been read, so an error leaves standard output empty.
    std::string report;
    bool anyThreat = false;
    for (const std::string& file : files) {
        std::string content, error;
        if (!ReadArgument(file, content, error)) return Fail(error);
        // The judge gets the base name, converted, and not the whole argument; the report below
        // shows the argument as it was typed.
        const std::string name = PathFromOs(BaseName(file));
        // Held by reference and used up within this round, before JudgeContent is called again.
        const TVerdict& verdict = judge.JudgeContent({}, name, content, options);
        if (verdict.Threat) {
            anyThreat = true;
            // A threat line has four fields parted by tabs: file, "threat", name and code. A clean
            // line has two, so a reader should look at the second field first.
            report += file + "\tthreat\t" + EscapeGbk(verdict.Shown.Name) + "\t" + EscapeGbk(verdict.Shown.Code) + "\n";
        } else {
            report += file + "\tclean\n";
        }
    }
    std::cout << report;
    return anyThreat ? kExitThreat : kExitClean;
}

// NAME.key (secret, readable by its owner only) and NAME.pub, both base64 text.
int Keygen(const std::string& name) {
    // The pair exists only in memory until both files are written.
    const TKeyPair pair = GenerateKeyPair();
    // Never over an existing key, and whole or not at all.
    const auto created = [](const std::string& file, const std::string& text, mode_t mode) {
        // As in ReadArgument, both the call and the status inside it must be good. The mode is
        // given at creation, so the secret is not first written with wider permissions and
        // narrowed later.
        const TResult<TCopyStatus> written = WriteNewFile(PathFromOs(file), text, mode);
        return written && *written == TCopyStatus::Ok;
    };
    // The secret file comes first: if NAME.key already exists, the command stops here and NAME.pub
    // is not touched either.
    if (!created(name + ".key", pair.Secret + "\n", 0600)) return Fail(name + ".key: cannot create (exists?)");
    if (!created(name + ".pub", pair.Public + "\n", 0644)) return Fail(name + ".pub: cannot create (exists?)");
    // Uses printf although main unties the C and C++ streams. That is harmless to the order of
    // output, as this command writes nothing to std::cout.
    std::printf("%s\n", pair.Public.c_str());
    return kExitClean;
}

// DB.sig: the 64 signature bytes over the database file as it is.
int Sign(const std::string& keyFile, const std::string& databaseFile) {
    std::string key, database;
    // Keygen ends the key file with a newline and nothing here removes it, so SignDetached
    // receives it with the key.
    if (!ReadWhole(PathFromOs(keyFile), key)) return Fail(keyFile + ": cannot read");
    if (!ReadWhole(PathFromOs(databaseFile), database)) return Fail(databaseFile + ": cannot read");
    const std::optional<std::string> signature = SignDetached(database, key);
    if (!signature) return Fail(keyFile + ": not a secret key");
    // The signature lands beside the database: scandata.dll gets scandata.dll.sig. The database
    // itself is not altered, and any later change to its bytes calls for signing again.
    if (!WriteFileAtomic(PathFromOs(databaseFile + ".sig"), *signature)) return Fail(databaseFile + ".sig: cannot write");
    return kExitClean;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before any output. From here on std::cout and the C functions buffer separately,
    // so a command should not mix the two on standard output.
    std::ios::sync_with_stdio(false);
    TCommandLine line("webward-sig", kDescription);
    CLI::App& app = line.App();
    app.require_subcommand(1);
    // Each subcommand's callback runs inside Parse and leaves its result here. The callbacks and
    // options hold references to the locals of main, which is why all of these are declared in
    // this scope and before the call to Parse.
    int status = kExitClean;

    std::string decodeFile;
    CLI::App* decode = app.add_subcommand("decode", "the database as readable text");
    decode->add_option("FILE", decodeFile, "a database")->required();
    decode->callback([&] { status = Decode(decodeFile); });

    std::string encodeFile, encodeOutput;
    CLI::App* encode = app.add_subcommand("encode", "readable text back into a database");
    encode->add_option("FILE", encodeFile, "readable text, as decode writes it")->required();
    encode->add_option("-o", encodeOutput, "where the database goes (default: standard output)")->type_name("OUT");
    encode->callback([&] { status = Encode(encodeFile, encodeOutput); });

    std::string checkDatabase, variant = "scan";
    std::vector<std::string> checkFiles;
    TVerdictOptions options;
    CLI::App* check = app.add_subcommand("check", "the verdict on each FILE (exit 1 when any is a threat)");
    check->add_option("DB", checkDatabase, "a database")->required();
    check->add_option("FILE", checkFiles, "the files to try")->required();
    // Other words are refused during parsing, so the callback can take whatever is not "protect"
    // as "scan".
    check->add_option("--variant", variant, "the rules of a manual scan or of real-time protection")
        ->type_name("scan|protect")
        ->check(CLI::IsMember({"scan", "protect"}).description(""));
    check->add_flag("--low-risk", options.LowRisk, "count low-risk signatures too");
    check->add_flag("--name-only", options.NameOnly, "file-name signatures only");
    check->add_flag("--heuristic", options.Heuristics, "the heuristic analyser's findings count too");
    check->callback([&] {
        // The flags write straight into options, but the variant arrives as a word and has to be
        // turned into its enum value before Check runs.
        options.Variant = variant == "protect" ? TMatchVariant::protect : TMatchVariant::scan;
        status = Check(checkDatabase, checkFiles, options);
    });

    std::string assembleOutput;
    std::vector<std::string> sources;
    CLI::App* assemble = app.add_subcommand("assemble", "builds a database from signature sources");
    assemble->add_option("SOURCE", sources, "signature sources, in order")->required();
    // Required here, unlike the -o of encode: Assemble has no path to standard output.
    assemble->add_option("-o", assembleOutput, "the database to write")->type_name("OUT")->required();
    assemble->callback([&] { status = Assemble(sources, assembleOutput); });

    TStatsArguments stats;
    CLI::App* statsCommand = app.add_subcommand("stats", "what each signature finds in two collections");
    statsCommand->add_option("DB", stats.database, "a database")->required();
    statsCommand->add_option("THREATS_DIR", stats.threats, "a collection of threats")->required();
    statsCommand->add_option("BENIGN_DIR", stats.benign, "a collection of benign files")->required();
    statsCommand->add_flag("--low-risk", stats.lowRisk, "count low-risk signatures too");
    statsCommand->add_flag("--check", stats.check,
                           "exit 1 when a \"危险\" signature flags a benign file, names no language or is a bare "
                           "identifier without boundaries");
    statsCommand->callback([&] { status = Stats(stats); });

    std::string keyName;
    CLI::App* keygen = app.add_subcommand("keygen", "a signing key pair: NAME.key and NAME.pub");
    keygen->add_option("-o", keyName, "the name of the pair")->type_name("NAME")->required();
    keygen->callback([&] { status = Keygen(keyName); });

    std::string keyFile, signedDatabase;
    CLI::App* sign = app.add_subcommand("sign", "writes DB.sig, the signature mirrors serve");
    sign->add_option("-k", keyFile, "the secret key")->type_name("NAME.key")->required();
    sign->add_option("DB", signedDatabase, "the database to sign")->required();
    sign->callback([&] { status = Sign(keyFile, signedDatabase); });

    // A value means that Parse has already settled the exit status, and the status variable is
    // then ignored.
    if (const std::optional<int> answered = line.Parse(argc, argv)) return *answered;
    // Buffered output may fail only when it is flushed, on a full disk for example. Without this
    // test a cut-off database from decode or encode could still end with status 0.
    std::cout.flush();
    if (!std::cout) return Fail("cannot write to standard output");
    return status;
}
