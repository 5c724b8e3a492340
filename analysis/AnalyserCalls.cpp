// The calls of the analyser (Analyser.h): constructors, functions, methods and calls through a
// value, the summaries of the file's own functions, and the rules of each language's library.
#include <algorithm>
#include <string>
#include <vector>

#include "analysis/Analyser.h"

namespace webward::analysis::detail {

namespace {

// The doc comment written just before "class NAME" in PHP source, when there is one.
std::optional<std::string> DocCommentOf(std::string_view source, std::string_view name) {
    const auto space = [](char c) { return IsBlank(static_cast<unsigned char>(c)) || c == '\n'; };
    for (std::size_t at = FindNoCase(source, "class"); at != std::string_view::npos; at = FindNoCase(source, "class", at + 5)) {
        std::size_t k = at + 5;
        while (k < source.size() && space(source[k])) ++k;
        if (k == at + 5 || !StartsWithNoCase(source.substr(k), name)) continue;
        const std::size_t after = k + name.size();
        if (after < source.size() && IsNameByte(static_cast<unsigned char>(source[after]))) continue;
        // Blanks and modifiers may stand between the comment and the word.
        std::size_t end = at;
        while (end > 0 && (space(source[end - 1]) || IsNameByte(static_cast<unsigned char>(source[end - 1])))) {
            --end;
        }
        if (end < 2 || source.substr(end - 2, 2) != "*/") continue;
        const std::size_t open = source.rfind("/**", end - 2);
        if (open == std::string_view::npos) continue;
        return std::string(source.substr(open, end - open));
    }
    return std::nullopt;
}

}  // namespace

TOperand TAnalyser::Construct(const std::string& name, const std::vector<TValue>& args, std::uint32_t line) {
    const std::string lower = LowerText(name);
    TOperand out;
    out.Called = true;
    CallCapabilities(TCallForm::Constructor, lower, name, args, nullptr, line);
    // new String(new byte[] {101, 120, 101, 99}): text spelt as numbers, to hide it.
    if (lower == "string" && !args.empty() && args[0].List && !args[0].List->empty()) {
        std::string text;
        for (const std::string& element : *args[0].List) {
            const std::optional<long long> code = NumberOf(Constant(element));
            if (!code || *code < -128 || *code > 255) break;
            text.push_back(static_cast<char>(*code));
        }
        if (text.size() == args[0].List->size()) {
            out.Value = Constant(std::move(text));
            out.Value.Folded = out.Value.Decoded = true;
            return out;
        }
    }
    // A socket to a host (Java's Socket, .NET's TcpClient): the request's, when it names it.
    if ((lower == "socket" || lower == "java.net.socket" || lower == "tcpclient") && !args.empty()) {
        connected_ = true;
        out.Value = NetworkConnection(args[0].Tainted() && args[0].Input && !args[0].Checked);
        return out;
    }
    // Reflection on a class of the file: its doc comment is text the code can read.
    if (lower == "reflectionclass" && args.size() == 1 && args[0].Text) {
        out.Value.Object = "reflection:" + *args[0].Text;
        return out;
    }
    // The page's own file, as a FileInfo: its folder is the page's.
    if ((lower == "fileinfo" || lower == "system.io.fileinfo" || lower == "file" || lower == "java.io.file") && args.size() == 1 &&
        args[0].Object == "thisfile") {
        out.Value.Object = "thisfile";
        return out;
    }
    const TCallRule* rule = ConstructorRule(lower);
    if (!rule) {
        out.Value.Object = std::string(KnownObject(Library(), lower));
        // A class of this file: its constructor is a function of the same name.
        if (const std::string own = OwnFunction(name); !own.empty()) {
            out.Value = ApplySummary(own, args, line, name);
            out.Value.Object = lower;
        } else {
            for (const TValue& arg : args) {
                if (arg.Tainted()) out.Value = Union(out.Value, Carried(arg, arg.Taint));
            }
            if (out.Value.Tainted()) out.Value.Taint = std::min(out.Value.Taint, TTaint::Derived);
            // An object of a class the library does not name: called as a function, it runs the
            // file's __invoke.
            if (out.Value.Object.empty()) out.Value.Object = "instance:" + lower;
        }
        return out;
    }
    out.Value = ApplyRule(*rule, name, "new " + name, args, nullptr, line);
    // A constructor makes an object of its class (new ProcessStartInfo("cmd.exe") starts nothing).
    if (out.Value.Object.empty() || out.Value.Object == "shellprocess") out.Value.Object = lower;
    return out;
}

std::optional<TValue> TAnalyser::Fill(const TOperand& callee, const std::string& lower, const std::vector<TValue>& args) {
    if (callee.ReceiverPlace.empty() || args.empty() || !FillsCollection(Library(), lower)) return std::nullopt;
    const TValue& receiver = *callee.Receiver;
    const TValue& added = args.back();  // add(x), add(i, x), put(k, x)
    const bool builder = receiver.Object == "stringbuilder" || receiver.Object == "stringbuffer";
    if (builder && lower == "append") {
        TValue text = receiver;
        text.Object.clear();
        TValue built = Concat(text, added);
        built.Object = receiver.Object;
        Store(callee.ReceiverPlace, built);
        return built;
    }
    if (lower == "append" || (!added.Tainted() && !added.Text && !added.Params)) return std::nullopt;
    // As in a list literal: input among other elements is part of the list, unless those only
    // start a shell; the first element names the program a command list runs.
    TValue filled = receiver;
    const bool empty = !receiver.Tainted() && !receiver.Params && (!receiver.List || receiver.List->empty());
    if (added.Text && !added.Tainted()) {
        auto list = std::make_shared<std::vector<std::string>>(receiver.List ? *receiver.List : std::vector<std::string>{});
        if (list->size() < kMaxList) list->push_back(*added.Text);
        filled.List = std::move(list);
    } else if (added.Tainted() || added.Params) {
        filled = Union(receiver, added);
        filled.List = receiver.List;
        filled.Object = receiver.Object;
        const bool onlyShell = !receiver.List || std::all_of(receiver.List->begin(), receiver.List->end(),
                                                             [](const std::string& text) { return IsShellPrefix(text); });
        if (!onlyShell && filled.Tainted()) filled.Taint = std::min(filled.Taint, TTaint::Partial);
        filled.Leads = empty ? added.Leads : receiver.Leads;
    }
    Store(callee.ReceiverPlace, filled);
    return TValue{};
}

TOperand TAnalyser::Call(const TOperand& callee, const std::vector<TValue>& args) {
    const std::uint32_t line = Line();
    TOperand out;
    out.Called = true;
    if (!Budget()) return out;
    const TValue& v = callee.Value;
    // A closure the file made, called through the value it is.
    if (v.Object.starts_with("function:")) {
        out.Value = ApplySummary(v.Object.substr(9), args, line, callee.Name.empty() ? "a closure" : callee.Name);
        return out;
    }
    // Request("a"), Request.Form("a"), Request.ServerVariables("HTTP_X").
    if (v.Object == "request" || v.Object == "requestinput" || v.Object == "servervariables") {
        return Index(callee, args.empty() ? TValue{} : args[0], true);
    }
    // A method: "receiver.name(args)".
    if (!callee.Member.empty() && callee.Receiver) {
        out.Value = MethodCall(callee, args, line);
        return out;
    }
    // A Basic array element: a(1).
    if (block_->Semantics.ParenthesesIndex && !callee.Place.empty() && FindVar(callee.Place) && !functions_.contains(LowerText(callee.Name))) {
        return Index(callee, args.empty() ? TValue{} : args[0], true);
    }
    // A call through a value: $f(...), $a['x'](...), (expr)(...).
    // Only PHP calls a function named by a string; elsewhere a call through a value is an
    // element or a function object, and carries what the value holds.
    if (!block_->Semantics.StringsNameFunctions && callee.Name.empty()) {
        out.Value = Carried(v, TTaint::Derived);
        return out;
    }
    if (block_->Semantics.StringsNameFunctions && (callee.Name.empty() || callee.Name.starts_with('$'))) {
        out.Value = DynamicCall(callee, args, line);
        return out;
    }
    out.Value = FunctionCall(callee.Name, args, line, false);
    return out;
}

TValue TAnalyser::DynamicCall(const TOperand& callee, const std::vector<TValue>& args, std::uint32_t line) {
    const TValue& f = callee.Value;
    const std::string shown = callee.Name.empty() ? "(...)" : callee.Name;
    if (f.Text) {
        const std::string name = LowerText(*f.Text);
        const std::string call = shown + " = " + Quoted(*f.Text);
        const TCallRule* rule = FunctionRule(Library(), name);
        const bool sink = rule && rule->Action >= TAction::SinkCode && rule->Action <= TAction::SinkPregReplace;
        if (IsDangerousCallee(name)) {
            bool input = false;
            for (const TValue& arg : args) input = input || (arg.Tainted() && arg.Input);
            // A code runner whose name the file hides runs code however its arguments came.
            const bool hidden = !input && Hidden(f);
            if (f.Folded || input || hidden) {
                Report(input || hidden ? TRisk::Certain : TRisk::Dangerous, TSinkKind::DynamicCall, call, f, line,
                       shown + "(...) calls " + Quoted(*f.Text) + (input ? " with request input" : ", a name built to hide it"));
            }
        } else if (sink && f.Decoded) {
            // Any other function that runs what it is given, named through a decoder.
            Report(Hidden(f) ? TRisk::Certain : TRisk::Dangerous, TSinkKind::DynamicCall, call, f, line,
                   shown + "(...) calls " + Quoted(*f.Text) + ", a name decoded to hide it");
        }
        return FunctionCall(*f.Text, args, line, true);
    }
    if (f.Tainted()) {
        if (NamesCallee(f)) Sink(TSinkKind::DynamicCall, shown + "(...)", f, line);
        return Carried(f, TTaint::Derived);
    }
    TValue out;
    for (const TValue& arg : args) {
        if (arg.Tainted()) out = Union(out, Carried(arg, TTaint::Derived));
    }
    return out;
}

TValue TAnalyser::FunctionCall(const std::string& name, const std::vector<TValue>& args, std::uint32_t line,
                               bool throughValue) {
    const std::string lower = LowerText(name);
    if (const std::string own = OwnFunction(name); !own.empty()) {
        if (std::optional<TValue> decoded = RunOwnFunction(own, args, line)) return *decoded;
        return ApplySummary(own, args, line, name);
    }
    CallCapabilities(TCallForm::Function, lower, name, args, nullptr, line);
    if (!throughValue) CalledUnknown(name);
    using L = TLibraryCall;
    const TLibraryCall library = LibraryCallOf(Library(), lower);
    // escapeshellcmd quotes a command's metacharacters, but input that starts the command
    // still names the program.
    if (library == L::ShellEscape && !args.empty() && args[0].Leads) return args[0];
    // The pipes proc_open gives a shell: what is written to the first are its commands.
    // A shell whose descriptors are a connection's: the host it connects to types its commands.
    if (library == L::ProcessOpen && args.size() >= 2 && args[0].Text && RunsAShell(*args[0].Text) && args[1].Socket) {
        Report(TRisk::Certain, TSinkKind::Command, name, args[1], line, name + "(...) hands a shell to a network connection");
    }
    if (library == L::ProcessOpen && args.size() >= 3 && argumentPlaces_.size() == args.size() &&
        !argumentPlaces_[2].empty() && args[0].Text && RunsAShell(*args[0].Text)) {
        TValue pipes;
        pipes.Object = "processpipes";
        Store(argumentPlaces_[2], pipes);
    }
    if (library == L::ImageMetadata) {
        TValue metadata;
        metadata.Metadata = true;
        return metadata;
    }
    // pcntl_exec("/bin/sh", ["-c", $cmd]): a shell's arguments are the command it runs.
    if (library == L::ShellArguments && args.size() >= 2 && args[0].Text && RunsAShell(*args[0].Text)) {
        Sink(TSinkKind::Command, name, args[1], line);
    }
    // The page's own folder: getcwd(), dirname(__FILE__).
    if ((library == L::WorkingFolder && args.empty()) ||
        (library == L::FolderOf && args.size() == 1 && args[0].Object == "thisfile")) {
        return PageFolder();
    }
    if (library == L::Connection) {
        if (std::optional<TValue> connection = Connection(lower, name, args, line)) return *connection;
    }
    if (const TCallRule* rule = FunctionRule(Library(), lower); rule && !executeValue_) {
        TValue result = ApplyRule(*rule, lower, name, args, nullptr, line);
        if (library == L::MapList) {
            if (std::optional<TValue> mapped = MapList(args, line)) return *mapped;
        }
        return result;
    }
    // A file opened for writing: what is written to it is judged with the path it was opened on.
    if (library == L::OpenFile && args.size() >= 2 && args[1].Text && args[1].Text->find_first_of("waxc") != std::string::npos) {
        return OutputStream(&args[0]);
    }
    // mb_ereg_replace with the "e" option evaluates its replacement.
    if (library == L::EvaluatingReplace && args.size() >= 4 && args[3].Text && args[3].Text->find('e') != std::string::npos) {
        CodeSink(name + " \"e\"", args[1], line);
        return {};
    }
    // filter_var($v, FILTER_CALLBACK, ['options' => 'f']) calls f on $v.
    if (library == L::FilterCallback && args.size() >= 3 && args[args.size() - 2].Text &&
        *args[args.size() - 2].Text == "FILTER_CALLBACK") {
        const TValue& options = args.back();
        TValue callback = options.Text ? options : options.List && options.List->size() == 1 ? Constant(options.List->front()) : options;
        callback.Folded = options.Folded;
        CallbackSink(name, {callback, lower == "filter_var" ? args[0] : Source(name + "(...)", line)}, 0, line);
        return {};
    }
    // getenv("HTTP_X") reads a request header, as $_SERVER does.
    if (library == L::Environment && !args.empty() && args[0].Text) {
        if (IsInputServerKey(*args[0].Text)) return Source("getenv(" + Quoted(*args[0].Text) + ")", line);
        return {};
    }
    if (library == L::Define && args.size() >= 2 && args[0].Text) {
        Store("const:" + *args[0].Text, args[1]);
        return {};
    }
    TValue out;
    for (const TValue& arg : args) {
        if (arg.Tainted()) out = Union(out, Carried(arg, TTaint::Derived));
        Stopped(arg, line, "passed to " + name + "(), which the analyser does not know");
    }
    return out;
}

TValue TAnalyser::MethodCall(const TOperand& callee, const std::vector<TValue>& args, std::uint32_t line) {
    const TValue& receiver = *callee.Receiver;
    const std::string lower = LowerText(callee.Member);
    const std::string shown = callee.Name;
    const std::vector<std::string> places = std::move(argumentPlaces_);
    const std::string firstPlace = places.empty() || places.size() != args.size() ? std::string() : places[0];
    CallCapabilities(TCallForm::Method, lower, shown, args, &receiver, line);
    // A class's doc comment: the "/** ... */" just before its declaration in the file, which a
    // back door may hide its code in.
    if (lower == "getdoccomment" && receiver.Object.starts_with("reflection:")) {
        if (std::optional<std::string> comment = DocCommentOf(source_, receiver.Object.substr(11))) {
            TValue text = Constant(std::move(*comment));
            text.Folded = true;
            return text;
        }
        return {};
    }
    // The folder of the page's own file: Path.GetDirectoryName(Request.PhysicalPath).
    if (lower == "getdirectoryname" && args.size() == 1 && args[0].Object == "thisfile") return PageFolder();
    // A stream read into a buffer (Java's in.read(b), .NET's s.Read(b, 0, n)): the buffer holds
    // what the stream gave, and the call returns a count.
    if (receiver.Tainted() && !firstPlace.empty() && ReadsIntoBuffer(Library(), lower)) {
        Store(firstPlace, Carried(receiver, TTaint::Derived));
        return {};
    }
    // The request's own methods: Request.Form.Get("a"), request.getParameter("a").
    if ((receiver.Object == "servervariables") && !args.empty()) {
        TOperand base;
        base.Value = receiver;
        base.Name = "Request.ServerVariables";
        return Index(base, args[0], true).Value;
    }
    // Java sessions: values set from the request come back from them.
    if (receiver.Object == "session" && (lower == "setattribute" || lower == "putvalue") && args.size() >= 2 && args[0].Text) {
        Global().Vars["session:" + *args[0].Text] = args[1];
        return {};
    }
    if (receiver.Object == "session" && (lower == "getattribute" || lower == "getvalue") && !args.empty() && args[0].Text) {
        if (const TValue* stored = Lookup(Global(), "session:" + *args[0].Text)) return *stored;
        return {};
    }
    if (std::optional<TValue> filled = Fill(callee, lower, args)) return *filled;
    // Reflection: a class's constructors, and an instance made with one (or with the class's own).
    if (receiver.Object.starts_with("class:")) {
        const std::string type = receiver.Object.substr(6);
        if (lower == "getconstructors" || lower == "getdeclaredconstructors") {
            TValue constructors;
            constructors.Object = "constructors:" + type;
            return constructors;
        }
        if (lower == "getconstructor" || lower == "getdeclaredconstructor") {
            TValue constructor;
            constructor.Object = "constructor:" + type;
            return constructor;
        }
    }
    if (lower == "newinstance" && (receiver.Object.starts_with("constructor:") || receiver.Object.starts_with("class:"))) {
        const std::string type = receiver.Object.substr(receiver.Object.find(':') + 1);
        return Construct(type.substr(type.rfind('.') + 1), args, line).Value;
    }
    // Reflection: a method named by text, then invoked.
    if (lower == "getmethod" || lower == "getdeclaredmethod") {
        TValue method;
        if (!args.empty() && args[0].Text) method.Object = "method:" + LowerText(*args[0].Text);
        else if (!args.empty() && args[0].Tainted()) method = Carried(args[0], args[0].Taint), method.Object = "method:?";
        method.Folded = !args.empty() && args[0].Folded;
        return method;
    }
    if (lower == "invoke" && receiver.Object.starts_with("method:")) {
        const std::string target = receiver.Object.substr(7);
        if (target == "?") {
            Sink(TSinkKind::DynamicCall, shown, receiver, line);
            return {};
        }
        const std::vector<TValue> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
        const TValue object = args.empty() ? TValue{} : args[0];
        if (const TCallRule* rule = MethodRule(Library(), target, object.Object.empty() ? std::string_view{} : object.Object)) {
            return ApplyRule(*rule, target, shown + " of " + Quoted(target), rest, &object, line);
        }
        // Reflection spells out what it hides: exec and defineClass count whoever receives them.
        if (target == "exec" || target == "start" || target == "command") {
            for (const TValue& arg : rest) Sink(TSinkKind::Command, "reflective " + target, arg, line);
        } else if (target == "defineclass") {
            for (const TValue& arg : rest) Sink(TSinkKind::ClassLoad, "reflective defineClass", arg, line);
            ReportFoldedReflection(receiver, target, line);
        } else if (target == "eval") {
            for (const TValue& arg : rest) Sink(TSinkKind::Code, "reflective eval", arg, line);
        }
        if (target == "getruntime") {
            TValue runtime;
            runtime.Object = "runtime";
            return runtime;
        }
        return {};
    }
    if (lower == "forname" && !args.empty() && args[0].Text) {
        TValue type;
        type.Object = "class:" + LowerText(*args[0].Text);
        return type;
    }
    // OpenTextFile for writing (2) or appending (8) is CreateTextFile by another name.
    if (lower == "opentextfile" && receiver.Object == "scripting.filesystemobject" && args.size() >= 2 && args[1].Text &&
        (*args[1].Text == "2" || *args[1].Text == "8")) {
        FileWrite(shown, &args[0], nullptr, line);
        return OutputStream(&args[0]);
    }
    // Java's deserialisation makes objects, and runs their code, from the bytes it is given.
    if (lower == "readobject" && receiver.Object == "objectinputstream") {
        Sink(TSinkKind::ClassLoad, shown, receiver, line);
        return {};
    }
    // A shell process's streams, and a connection's, which are the connection.
    if (receiver.Object == "shellprocess" && (lower == "getinputstream" || lower == "getoutputstream" || lower == "geterrorstream")) {
        TValue stream;
        stream.Object = "shellstream";
        return stream;
    }
    if (IsConnection(receiver) && (lower == "getoutputstream" || lower == "getinputstream" || lower == "getstream")) return receiver;
    // A stream opened on a file, or a connection: what is written to it.
    if ((IsOutputStream(receiver) || IsConnection(receiver)) &&
        (lower == "write" || lower == "print" || lower == "println" || lower == "append")) {
        FileWrite(shown, &receiver, args.empty() ? nullptr : &args[0], line);
        return {};
    }
    // This file's own methods, whatever object they are called on.
    if (const std::string own = OwnFunction(callee.Member); !own.empty()) return ApplySummary(own, args, line, shown);
    const TCallRule* rule = MethodRule(Library(), lower, receiver.Object);
    if (!rule) CalledUnknown(callee.Member);
    if (rule) return ApplyRule(*rule, lower, shown, args, &receiver, line);
    // An unknown method: of request input, it is still input, a step removed.
    TValue out;
    if (receiver.Tainted()) out = Carried(receiver, TTaint::Derived);
    for (const TValue& arg : args) {
        if (arg.Tainted()) out = Union(out, Carried(arg, TTaint::Derived));
        Stopped(arg, line, "passed to " + shown + "(), which the analyser does not know");
    }
    return out;
}

// A call of a function the file has not defined (yet): if it defines it later, a second
// reading lets the call use what the definition does.
void TAnalyser::CalledUnknown(const std::string& name) {
    if (calledUnknown_.size() < 4096) calledUnknown_.insert(name);
}

bool TAnalyser::CalledBeforeDefinition() const {
    for (const std::string& name : calledUnknown_) {
        if (!OwnFunction(name).empty()) return true;
    }
    return false;
}

// The key of the file's own function of that name: as written (Java, C#), else lower-case
// (PHP and Basic ignore the case of function names); empty when the file defines none.
std::string TAnalyser::OwnFunction(std::string_view name) const {
    if (functions_.contains(std::string(name))) return std::string(name);
    std::string lower = LowerText(name);
    return functions_.contains(lower) ? lower : std::string();
}

std::optional<TValue> TAnalyser::RunOwnFunction(const std::string& function, const std::vector<TValue>& args, std::uint32_t line) {
    const auto body = bodies_.find(function);
    if (body == bodies_.end() || args.empty() || decoderSteps_ == 0) return std::nullopt;
    std::vector<std::string> texts;
    for (const TValue& arg : args) {
        if (!arg.Text || arg.Tainted() || arg.Params) return std::nullopt;
        texts.push_back(*arg.Text);
    }
    std::optional<std::string> result = RunDecoder(*body->second, texts, decoderSteps_);
    if (!result || decodedTotal_ + result->size() > kMaxDecodedTotal) return std::nullopt;
    decodedTotal_ += result->size();
    TValue value = Constant(std::move(*result));
    value.Folded = true;
    value.Decoded = true;
    value.Trail = AddStep(args[0].Trail, line, function + "() of the file gives " + Quoted(*value.Text));
    return value;
}

std::optional<TValue> TAnalyser::MapList(const std::vector<TValue>& args, std::uint32_t line) {
    if (args.size() != 2 || !args[0].Text || !args[1].List || args[1].Tainted()) return std::nullopt;
    const TCallRule* fold = FunctionRule(Library(), LowerText(*args[0].Text));
    using A = TAction;
    static constexpr TAction kOfOne[] = {A::FoldBase64, A::FoldHex, A::FoldUrl, A::FoldRawUrl, A::FoldRot13, A::FoldReverse,
                                         A::FoldInflate, A::FoldUncompress, A::FoldGzdecode, A::FoldStripSlashes, A::FoldHtml,
                                         A::FoldLower, A::FoldUpper, A::FoldUcfirst, A::FoldTrim, A::FoldChr};
    if (!fold || std::find(std::begin(kOfOne), std::end(kOfOne), fold->Action) == std::end(kOfOne)) return std::nullopt;
    auto list = std::make_shared<std::vector<std::string>>();
    for (const std::string& element : *args[1].List) {
        const TValue each = Fold(fold->Action, {Constant(element)}, nullptr, line, fold->Arg);
        if (!each.Text) return std::nullopt;
        list->push_back(*each.Text);
    }
    return FoldedList(std::move(list), args[1]);
}

void TAnalyser::ReportFoldedReflection(const TValue& method, const std::string& target, std::uint32_t line) {
    if (method.Folded) Report(TRisk::Dangerous, TSinkKind::ClassLoad, "reflective " + target, method, line);
}

TValue TAnalyser::ApplySummary(const std::string& function, const std::vector<TValue>& args, std::uint32_t line,
                               const std::string& shown) {
    const TSummary summary = functions_[function];
    // File actions on a parameter's path: taken here on the path given, each kind by itself.
    for (const TSinkUse& use : summary.FileActions) {
        for (std::size_t i = 0; i < args.size() && i < kMaxParams; ++i) {
            if (!(use.Params & (1u << i))) continue;
            for (std::uint8_t bit = 1; bit != 0 && bit <= use.FileActions; bit = static_cast<std::uint8_t>(bit << 1)) {
                if (use.FileActions & bit) FileAction(static_cast<TFileAction>(bit), use.Call + " in " + shown, &args[i], line);
            }
        }
    }
    for (const TSinkUse& use : summary.Sinks) {
        for (std::size_t i = 0; i < args.size() && i < kMaxParams; ++i) {
            if (!(use.Params & (1u << i)) || !args[i].Tainted() || !args[i].Input) continue;
            TValue culprit = args[i];
            culprit.Taint = std::min(culprit.Taint, use.Taint);
            culprit.Trail = AddStep(culprit.Trail, line, "passed to " + shown + "()");
            Report(RiskOf(use.Sink, culprit.Taint), use.Sink, use.Call, culprit, use.Line,
                   use.Call + "(...) in " + shown + "()");
        }
        // A parameter that reaches a sink inside reaches it from here too when it is ours.
        if (scopes_.size() > 1) {
            for (std::size_t i = 0; i < args.size() && i < kMaxParams; ++i) {
                if ((use.Params & (1u << i)) && args[i].Params && Scope().Summary.Sinks.size() < 64) {
                    Scope().Summary.Sinks.push_back(TSinkUse{args[i].Params, use.Sink, std::min(args[i].Taint, use.Taint), use.Call, use.Line, args[i].Trail});
                }
            }
        }
    }
    if (!summary.Returns) return {};
    TValue out;
    const TValue& ret = summary.Return;
    if (ret.Text && !ret.Params) {
        out = ret;
        out.Folded = true;
        return out;
    }
    if (ret.Input) out = ret;
    for (std::size_t i = 0; i < args.size() && i < kMaxParams; ++i) {
        if ((ret.Params & (1u << i)) && args[i].Tainted()) {
            TValue carried = Carried(args[i], std::min(args[i].Taint, ret.Taint));
            out = out.Tainted() ? Union(out, carried) : carried;
        }
    }
    out.Object = ret.Object;
    return out;
}

const TValue* TAnalyser::Arg(const std::vector<TValue>& args, int index) {
    if (index == kLastArg) return args.empty() ? nullptr : &args.back();
    if (index < 0 || static_cast<std::size_t>(index) >= args.size()) return nullptr;
    return &args[static_cast<std::size_t>(index)];
}

// The argument a sink acts on: the named one, or the most tainted for kAnyArg.
TValue TAnalyser::Culprit(const std::vector<TValue>& args, int index, const TValue* receiver) {
    if (index == kAnyArg) {
        TValue worst;
        for (const TValue& arg : args) {
            if (arg.Taint > worst.Taint || (!worst.Tainted() && arg.Text && !worst.Text)) worst = arg;
        }
        if (args.empty() && receiver) return *receiver;
        return worst;
    }
    const TValue* arg = Arg(args, index);
    return arg ? *arg : TValue{};
}

TValue TAnalyser::ApplyRule(const TCallRule& rule, const std::string& lower, const std::string& shown,
                            const std::vector<TValue>& args, const TValue* receiver, std::uint32_t line) {
    const std::string call = shown;
    switch (rule.Action) {
        case TAction::Source: {
            const TValue* key = Arg(args, 0);
            return Source(shown + (key && key->Text ? "(" + Quoted(*key->Text) + ")" : "(...)"), line);
        }
        case TAction::Passthrough: {
            // s.getBytes("UTF-8"): the receiver is the data and the argument an option, so
            // input in the receiver passes whatever the arguments are.
            const bool receiverCarries = receiver && receiver->Tainted() && (args.empty() || !args[0].Tainted());
            if (!args.empty() && !receiverCarries) {
                TValue out = args[0];
                out.Object.clear();
                // php://input read as a file is the request body.
                if (args[0].Text && StartsWithNoCase(*args[0].Text, "php://input")) return Source(shown + "(\"php://input\")", line);
                return out;
            }
            if (receiver) {
                TValue out = *receiver;
                if (out.Object != "requestinput") out.Object.clear();  // Request.Form.ToString() is still the form
                return out;
            }
            return {};
        }
        case TAction::Decrypt: {
            // Deciphered input is input as the request gave it, to a key the page holds.
            const TValue* data = Arg(args, rule.Arg);
            if (!data && receiver && receiver->Tainted()) data = receiver;
            if (!data) return {};
            TValue out = data->Tainted() ? Carried(*data, data->Taint) : TValue{};
            out.Decoded = true;
            return out;
        }
        case TAction::Sanitize:
            for (const TValue& arg : args) Stopped(arg, line, call + "(...) makes it safe");
            return {};
        case TAction::Extract:
            // Only the request's own array: extract() of an application's array of settings is not.
            if (!args.empty() && args[0].Taint == TTaint::Direct && args[0].Input && (args.size() == 1 || lower == "extract")) {
                extracted_ = true;
            }
            return {};
        case TAction::MakeObject: {
            TValue out;
            if (const std::string_view fixed = KnownObject(Library(), lower); !fixed.empty()) out.Object = std::string(fixed);
            else if (!args.empty() && args[0].Text) out.Object = LowerText(*args[0].Text);
            return out;
        }
        case TAction::SinkCode:
            CodeSink(call, Culprit(args, rule.Arg, receiver), line);
            return {};
        case TAction::SinkCommand: {
            const TValue culprit = Culprit(args, rule.Arg, receiver);
            Sink(TSinkKind::Command, call, culprit, line);
            if (culprit.Text && HandsAShellToAConnection(*culprit.Text, connected_)) {
                Report(TRisk::Certain, TSinkKind::Command, call, culprit, line, call + "(...) hands a shell to a network connection");
            }
            TValue out;
            if (culprit.Tainted()) out = Carried(culprit, TTaint::Derived);
            // A shell the page starts: its streams, pumped to a connection, are a reverse shell.
            const bool shell = culprit.Text ? RunsAShell(*culprit.Text) : culprit.List && !culprit.List->empty() && RunsAShell(culprit.List->front());
            if (shell) out.Object = "shellprocess";
            return out;
        }
        case TAction::SinkClassLoad:
            Sink(TSinkKind::ClassLoad, call, Culprit(args, rule.Arg, receiver), line);
            return {};
        case TAction::SinkLookup:
            Sink(TSinkKind::Lookup, call, Culprit(args, rule.Arg, receiver), line);
            return {};
        case TAction::SinkCallback:
            CallbackSink(call, args, rule.Arg, line);
            return {};
        case TAction::SinkPregReplace:
            PregReplace(call, args, line);
            return args.size() > 2 ? Carried(args[2], TTaint::Derived) : TValue{};
        case TAction::SinkStoreUpload: {
            // register_globals gave old pages their uploads as variables of their own: "$userfile".
            TValue upload = Arg(args, rule.Arg2) ? *Arg(args, rule.Arg2) : TValue{};
            upload.Object = "uploadedfile";
            FileWrite(call, Arg(args, rule.Arg), &upload, line);
            return {};
        }
        case TAction::SinkFileWrite: {
            // Request.Files[0].SaveAs(path): the receiver is what is written.
            const bool carries = receiver && (receiver->Tainted() || receiver->Object == "uploadedfile");
            const TValue* content = rule.Arg2 == kNoArg && carries ? receiver : Arg(args, rule.Arg2);
            const TValue* path = Arg(args, rule.Arg);
            FileWrite(call, path, content, line);
            // A stream on a file: its writes are judged with the path it was opened on.
            return OutputStream(path);
        }
        case TAction::SinkInclude:
            if (!args.empty()) Include(call, args[0], line);
            return {};
        default:
            return Fold(rule.Action, args, receiver, line, rule.Arg);
    }
}

}  // namespace webward::analysis::detail
