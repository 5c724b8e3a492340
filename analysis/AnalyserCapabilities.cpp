// The capabilities of the analyser (Analyser.h): what a page lets whoever calls it do, beyond the
// sinks. A file manager lists, reads, writes, deletes and moves files wherever the request says;
// a sniffer puts a socket where it receives every packet the machine sees; a shell handed to a
// host runs what it reads from the connection.
#include <algorithm>
#include <bit>
#include <optional>
#include <string>

#include "analysis/Analyser.h"

namespace webward::analysis::detail {
namespace {

// Kinds of action a page must take at request-given paths to be a file manager: an application's
// download page reads one, an upload page writes one, a gallery lists one folder, and a media page
// may do three of these; four, with no login of an application around them, is a file manager.
constexpr int kFileManagerActions = 4;

// The request chooses the path: it arrives as the request gave it, through calls the analyser does
// not know, or starts the path. A fixed folder with a request-given name in it does not count.
bool RequestPath(const TValue& path) {
    return path.Input && !path.Checked && (path.Taint >= TTaint::Derived || path.Leads);
}

}  // namespace

void TAnalyser::CallCapabilities(TCallForm form, const std::string& lower, const std::string& shown,
                                 const std::vector<TValue>& args, const TValue* receiver, std::uint32_t line) {
    if (form == TCallForm::Method && lower == "iocontrol") SocketControl(shown, args, line);
    // A shell's stream and a connection's handed to one call: a pump between them.
    const auto shellStream = [](const TValue& value) { return value.Object == "shellstream"; };
    if (std::any_of(args.begin(), args.end(), shellStream) && std::any_of(args.begin(), args.end(), IsConnection)) {
        const std::string pump = form == TCallForm::Constructor ? "new " + shown : shown;
        Report(TRisk::Certain, TSinkKind::Command, pump, TValue{}, line, pump + "(...) joins a shell's stream to a network connection");
    }
    const auto carries = [](const TValue& value) { return value.Input || value.Params != 0; };
    if (std::none_of(args.begin(), args.end(), carries) && !(receiver && carries(*receiver))) return;
    const std::string call = form == TCallForm::Constructor ? "new " + shown : shown;
    FileAction(FileActionOf(Library(), lower, form == TCallForm::Function), call, PathArgument(args, receiver), line);
    DatabaseAction(DatabaseActionOf(Library(), lower, form == TCallForm::Function), call, args, line);
    // ADO: a connection opened on a string, a statement run on it or opened as a recordset.
    if (!receiver) return;
    if (receiver->Object == "adodb.connection" && (lower == "open" || lower == "execute")) {
        DatabaseAction(lower == "open" ? kConnect : kRunQuery, call, args, line);
    } else if (receiver->Object == "adodb.recordset" && lower == "open" && !args.empty()) {
        DatabaseAction(kRunQuery, call, {args[0]}, line);
    }
}

const TValue* TAnalyser::PathArgument(const std::vector<TValue>& args, const TValue* receiver) {
    for (std::size_t i = 0; i < args.size() && i < 2; ++i) {
        if (args[i].Input) return &args[i];
    }
    if (receiver && receiver->Input) return receiver;
    return args.empty() ? nullptr : &args[0];
}

void TAnalyser::FileAction(TFileAction action, const std::string& call, const TValue* path, std::uint32_t line) {
    if (action == kNoFileAction || !path) return;
    // In a function, on a parameter's path: the callers decide, with the paths they give.
    if (!path->Input && path->Params && scopes_.size() > 1) {
        std::vector<TSinkUse>& uses = Scope().Summary.FileActions;
        const auto same = std::find_if(uses.begin(), uses.end(), [&](const TSinkUse& use) { return use.Params == path->Params; });
        if (same != uses.end()) {
            same->FileActions |= action;
        } else if (uses.size() < 8) {
            TSinkUse use{path->Params, TSinkKind::FileManager, path->Taint, call, line, path->Trail};
            use.FileActions = action;
            uses.push_back(std::move(use));
        }
        return;
    }
    if (!RequestPath(*path) || (fileActions_ & action) != 0) return;
    if (fileActions_ == 0) {
        filePath_ = *path;
        fileLine_ = line;
    }
    fileActions_ |= action;
    fileCalls_.push_back(call);
}

void TAnalyser::DatabaseAction(TDatabaseAction action, const std::string& call, const std::vector<TValue>& args,
                               std::uint32_t line) {
    if (action == kNoDatabaseAction) return;
    for (const TValue& arg : args) {
        if (!arg.Input || arg.Checked) continue;
        if (action == kConnect) {
            databaseActions_ |= kConnect;
            return;
        }
        // The statement as the request gave it; input mixed into the page's own SQL is a query's
        // parameter, however badly quoted.
        if (arg.Taint == TTaint::Direct || arg.Leads) {
            if ((databaseActions_ & kRunQuery) == 0) {
                queryCall_ = call;
                query_ = arg;
                queryLine_ = line;
            }
            databaseActions_ |= kRunQuery;
            return;
        }
    }
}

void TAnalyser::ReportCapabilities() {
    // A page of an application shares its login; a page on its own answers whoever asks.
    if (application_) return;
    // An installer connects where the request says and runs its own SQL; an application's page
    // runs queries on its own server.
    if (databaseActions_ == (kConnect | kRunQuery)) {
        Report(TRisk::Dangerous, TSinkKind::SqlConsole, queryCall_, query_, queryLine_,
               queryCall_ + "(...) runs the request's SQL on a server the request names: a SQL console");
    }
    if (std::popcount(fileActions_) < kFileManagerActions) return;
    std::string calls;
    for (const std::string& call : fileCalls_) calls += (calls.empty() ? "" : ", ") + call + "()";
    Report(TRisk::Dangerous, TSinkKind::FileManager, fileCalls_.front(), filePath_, fileLine_,
           calls + " act on files at paths the request gives: a file manager");
}

std::optional<TValue> TAnalyser::Connection(const std::string& lower, const std::string& shown,
                                            const std::vector<TValue>& args, std::uint32_t line) {
    if (IsConnectionOpen(lower)) {
        connected_ = true;
        // fsockopen($host, ...), stream_socket_client("tcp://" . $host): the host is the request's.
        return NetworkConnection(!args.empty() && args[0].Tainted() && args[0].Input && !args[0].Checked);
    }
    if (args.empty() || !IsConnection(args[0]) || !IsConnectionRead(lower)) return std::nullopt;
    TValue read;
    read.Taint = TTaint::Direct;
    read.Input = true;
    read.Leads = true;
    read.Trail = AddStep(evalTrail_, line, "input from a connection: " + shown + "(...)");
    return read;
}

void TAnalyser::SocketControl(const std::string& call, const std::vector<TValue>& args, std::uint32_t line) {
    // SIO_RCVALL is the code behind IOControlCode.ReceiveAll.
    constexpr long long kReceiveAll = 0x98000001LL;
    if (args.empty() || (args[0].Object != "receiveall" && NumberOf(args[0]) != kReceiveAll)) return;
    Report(TRisk::Dangerous, TSinkKind::Sniffer, call, args[0], line, call + "(...) makes the socket receive every packet");
}

}  // namespace webward::analysis::detail
