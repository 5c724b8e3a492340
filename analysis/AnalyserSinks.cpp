// The sinks of the analyser (Analyser.h): how serious a flow is, the finding reported, and the
// sinks that read on: constant code run as code and constant pages written to a file.
#include <algorithm>
#include <string>
#include <vector>

#include "analysis/Analyser.h"
#include "engine/ScriptLanguage.h"

namespace webward::analysis::detail {

TRisk TAnalyser::RiskOf(TSinkKind sink, TTaint taint) {
    switch (sink) {
        case TSinkKind::ClassLoad:
            return taint == TTaint::Direct ? TRisk::Certain : taint == TTaint::None ? TRisk::None : TRisk::Dangerous;
        // Applications hand request input to their own functions and run what comes back
        // (a compiled template, a command built with escaping): only input that arrives as
        // the request gave it, decoders aside, is beyond doubt.
        case TSinkKind::Code:
        case TSinkKind::Command:
        case TSinkKind::DynamicCall:
        case TSinkKind::Callback:
            return taint == TTaint::Direct ? TRisk::Certain : taint == TTaint::None ? TRisk::None : TRisk::Suspicious;
        // Installers and upgrade pages include files the request names (after checks the
        // analyser cannot see); only a stream of the request itself is beyond doubt.
        case TSinkKind::Include:
            return taint == TTaint::Direct ? TRisk::Suspicious : TRisk::None;
        case TSinkKind::Lookup:
            return taint == TTaint::Direct ? TRisk::Dangerous : taint == TTaint::Derived ? TRisk::Suspicious : TRisk::None;
        case TSinkKind::FileWrite:
            return taint == TTaint::Direct ? TRisk::Suspicious : TRisk::None;
        case TSinkKind::EncodedCode:
            return TRisk::Suspicious;
        case TSinkKind::FileManager:
        case TSinkKind::Sniffer:
        case TSinkKind::SqlConsole:
        case TSinkKind::Tunnel:
            return TRisk::Dangerous;
    }
    return TRisk::None;
}

bool TAnalyser::Hidden(const TValue& name) const {
    if (!name.Text || name.Text->empty()) return false;
    return FindNoCase(source_, *name.Text) == std::string_view::npos;
}

void TAnalyser::Report(TRisk risk, TSinkKind sink, const std::string& call, const TValue& culprit, std::uint32_t line,
                       std::string note) {
    if (risk == TRisk::None || (best_ && best_->Risk >= risk)) return;
    TFinding finding;
    finding.Risk = risk;
    finding.Sink = sink;
    finding.Call = call;
    finding.Line = line;
    finding.Input = culprit.Input && culprit.Tainted();
    finding.Flow = FlowOf(culprit, line, note.empty() ? call + "(...)" : note);
    best_ = std::move(finding);
}

std::vector<TFlowStep> TAnalyser::FlowOf(const TValue& value, std::uint32_t line, std::string last) {
    std::vector<const TStep*> steps;
    for (const TStep* step = value.Trail.get(); step; step = step->Prev.get()) steps.push_back(step);
    std::reverse(steps.begin(), steps.end());
    if (steps.size() > kMaxTrail) steps.erase(steps.begin() + 1, steps.end() - static_cast<std::ptrdiff_t>(kMaxTrail - 1));
    std::vector<TFlowStep> flow;
    for (const TStep* step : steps) flow.push_back(TFlowStep{step->Line, step->Text});
    flow.push_back(TFlowStep{line, std::move(last)});
    return flow;
}

void TAnalyser::Stopped(const TValue& value, std::uint32_t line, const std::string& why) {
    if (!value.Tainted() || !value.Input || !value.Trail) return;
    // One flow for each place a flow stops: the longest that reached it (the first of equal
    // ones). Its length is known from the trail; the flow is written out only when it is kept.
    const std::size_t length = std::min(value.Trail->Length, kMaxTrail) + 1;
    std::vector<TFlowStep>* slot = nullptr;
    for (std::vector<TFlowStep>& kept : stopped_) {
        if (kept.back().Line != line || kept.back().Text != why) continue;
        if (length <= kept.size()) return;
        slot = &kept;
        break;
    }
    if (!slot && stopped_.size() < kMaxStoppedFlows) slot = &stopped_.emplace_back();
    if (!slot) {
        // Full: a longer flow takes the place of the shortest kept.
        const auto shortest = std::min_element(stopped_.begin(), stopped_.end(),
                                               [](const auto& a, const auto& b) { return a.size() < b.size(); });
        if (length <= shortest->size()) return;
        slot = &*shortest;
    }
    *slot = FlowOf(value, line, why);
}

// A sink reached by `culprit`: reported at once when it carries request input, remembered
// for the callers when it carries only the parameters of the function being read.
void TAnalyser::Sink(TSinkKind sink, const std::string& call, const TValue& culprit, std::uint32_t line,
                     const std::string& note) {
    if (!culprit.Tainted()) return;
    // Input that starts a command line or a piece of code chooses the program or the code,
    // whatever text is added after it.
    // So does input left in code outside any literal, and input that begins a command of its own,
    // on a page that stands alone: an application's developer tools evaluate what their admin types.
    const bool placed = !application_ && ((culprit.Unquoted && sink == TSinkKind::Code) ||
                                          (culprit.Separated && sink == TSinkKind::Command));
    const bool chooses = (culprit.Leads && (sink == TSinkKind::Command || sink == TSinkKind::Code)) || placed;
    const TTaint taint = chooses ? TTaint::Direct : culprit.Taint;
    // Input checked against a list first is how dispatchers work: worth a look, no more.
    if (culprit.Input) Report(culprit.Checked ? std::min(RiskOf(sink, taint), TRisk::Suspicious) : RiskOf(sink, taint), sink,
                              call, culprit, line, note);
    if (culprit.Params != 0 && scopes_.size() > 1 && Scope().Summary.Sinks.size() < 64) {
        Scope().Summary.Sinks.push_back(TSinkUse{culprit.Params, sink, taint, call, line, culprit.Trail});
    }
}

void TAnalyser::CodeSink(const std::string& call, const TValue& code, std::uint32_t line) {
    // Code kept in an image's metadata: a back door that hides its payload in a picture.
    if (code.Metadata) {
        Report(TRisk::Certain, TSinkKind::EncodedCode, call, code, line, call + "(...) runs code kept in an image's metadata");
        return;
    }
    if (code.Tainted()) {
        Sink(TSinkKind::Code, call, code, line);
        return;
    }
    if (code.Either) {
        for (const std::string* text : {&code.Either->first, &code.Either->second}) {
            TValue branch = code;
            branch.Either.reset();
            branch.Text = *text;
            CodeSink(call, branch, line);
            if (Certain()) return;
        }
        return;
    }
    if (code.Text) {
        RunCode(*code.Text, line, code);
        if (code.Decoded && code.Text->size() >= 64) {
            Report(TRisk::Suspicious, TSinkKind::EncodedCode, call, code, line,
                   call + "(...) runs " + std::to_string(code.Text->size()) + " bytes of decoded code");
        }
        return;
    }
    if (code.Decoded) Report(TRisk::Suspicious, TSinkKind::EncodedCode, call, code, line, call + "(...) runs code built by a decoder");
}

// Constant code reached code execution: it is read as code of the same dialect, in place.
void TAnalyser::RunCode(const std::string& code, std::uint32_t line, const TValue& origin) {
    if (evalDepth_ >= kMaxEvalDepth || decodedTotal_ + code.size() > kMaxDecodedTotal) return;
    decodedTotal_ += code.size();
    ++evalDepth_;
    std::vector<TToken> tokens = TokenizeCode(code, block_->Dialect, line);
    stepLimit_ += tokens.size() * kStepsPerToken;
    const std::unique_ptr<TCodeBlock> block = ReadBlock(std::move(tokens), block_->Dialect);
    const TTrail saved = evalTrail_;
    evalTrail_ = AddStep(origin.Trail, line, "runs " + Quoted(code));
    RunBlock(*block);
    evalTrail_ = saved;
    --evalDepth_;
}

void TAnalyser::CallbackSink(const std::string& call, const std::vector<TValue>& args, int index, std::uint32_t line) {
    const TValue* callback = Arg(args, index);
    if (!callback) return;
    if (NamesCallee(*callback)) {
        Sink(TSinkKind::Callback, call, *callback, line, call + "(...) calls the function the request names");
        return;
    }
    // A closure of the file, or an object of one of its classes with __invoke: called with the
    // other arguments (array_map's with their elements, which carry what the arrays hold).
    std::string own;
    if (callback->Object.starts_with("function:")) own = callback->Object.substr(9);
    else if (callback->Object.starts_with("instance:")) own = OwnFunction("__invoke");
    if (!own.empty() && functions_.contains(own)) {
        std::vector<TValue> rest;
        for (const TValue& arg : args) {
            if (&arg != callback) rest.push_back(arg);
        }
        ApplySummary(own, rest, line, call + "'s callback");
        return;
    }
    if (!callback->Text) return;
    const std::string name = LowerText(*callback->Text);
    if (!IsDangerousCallee(name)) return;
    bool input = false;
    for (const TValue& arg : args) input = input || (&arg != callback && arg.Tainted() && arg.Input);
    if (input) {
        TValue culprit;
        for (const TValue& arg : args) {
            if (&arg != callback && arg.Tainted()) culprit = arg;
        }
        Report(TRisk::Certain, TSinkKind::Callback, call, culprit, line,
               call + "(...) calls " + Quoted(*callback->Text) + " on request input");
    } else if (callback->Folded) {
        Report(Hidden(*callback) ? TRisk::Certain : TRisk::Dangerous, TSinkKind::Callback, call, *callback, line,
               call + "(...) calls " + Quoted(*callback->Text) + ", a name built to hide it");
    } else if (name == "assert" || name == "create_function" || name == "eval") {
        // Code evaluation handed over as a callback runs whatever later reaches it.
        Report(TRisk::Dangerous, TSinkKind::Callback, call, *callback, line,
               call + "(...) hands " + Quoted(*callback->Text) + " the values it calls it with");
    } else {
        Report(TRisk::Suspicious, TSinkKind::Callback, call, *callback, line,
               call + "(...) hands " + Quoted(*callback->Text) + " the values it calls it with");
    }
}

void TAnalyser::PregReplace(const std::string& call, const std::vector<TValue>& args, std::uint32_t line) {
    if (args.size() < 2) return;
    const TValue& pattern = args[0];
    const TValue& replacement = args[1];
    bool evaluates = false;
    if (pattern.Text) {
        std::string_view p = *pattern.Text;
        while (!p.empty() && IsBlank(static_cast<unsigned char>(p.front()))) p.remove_prefix(1);
        if (!p.empty()) {
            char close = p.front();
            if (close == '(') close = ')';
            else if (close == '{') close = '}';
            else if (close == '[') close = ']';
            else if (close == '<') close = '>';
            const std::size_t end = p.rfind(close);
            if (end != std::string_view::npos && end > 0) evaluates = p.substr(end + 1).find('e') != std::string_view::npos;
        }
    } else if (pattern.Tainted() && pattern.Input) {
        // The request chooses the pattern, and so its modifiers.
        if (replacement.Tainted()) Sink(TSinkKind::Code, call, pattern, line);
        return;
    }
    if (evaluates || (pattern.Metadata && replacement.Metadata)) CodeSink(call + " /e", replacement, line);
}

void TAnalyser::FileWrite(const std::string& call, const TValue* path, const TValue* content, std::uint32_t line) {
    // Written to a network connection: what a tunnel relays, when the request names the host.
    if (path && IsConnection(*path)) {
        if (path->Object == kRequestedConnection && content && content->Tainted() && content->Input && !application_) {
            Report(TRisk::Dangerous, TSinkKind::Tunnel, call, *content, line,
                   call + "(...) relays request input to a host the request names: a tunnel");
        }
        return;
    }
    // Written to a process's standard input: commands for the shell it runs.
    if (path && path->Object == "processinput") {
        if (content && content->Tainted()) Sink(TSinkKind::Command, call, *content, line);
        return;
    }
    if (path) FileAction(kWriteFile, call, path, line);
    const bool pathInput = path && path->Tainted() && path->Input && path->Taint == TTaint::Direct;
    const bool contentInput = content && ((content->Tainted() && content->Input) || content->Object == "uploadedfile");
    if (pathInput && contentInput) {
        // Any file, anywhere, with what the request sends: an uploader, unless the page belongs
        // to an application whose own pages it includes (and whose login guards it).
        Report(application_ ? TRisk::Dangerous : TRisk::Certain, TSinkKind::FileWrite, call, *content, line,
               call + "(...) writes request input to a file the request names");
    } else if (path && path->Here && path->Tainted() && path->Input && contentInput) {
        // What the request sends, stored under the name it gives beside the page, where the
        // server runs it as it runs the page: a dropper, unless an application's page guards it.
        // PHP that does so in a function is an application's (a module storing its image); a
        // page's code in the other languages always runs in one.
        const bool page = !application_ && (block_->Semantics.PageScoped || scopes_.size() == 1);
        Report(page ? TRisk::Dangerous : TRisk::Suspicious, TSinkKind::FileWrite, call, *content, line,
               call + "(...) stores request input under the name the request gives, in the page's own folder");
    } else if (pathInput) {
        Report(TRisk::Suspicious, TSinkKind::FileWrite, call, *path, line, call + "(...) writes where the request says");
    } else if (const std::string page = !path ? std::string() : path->Text ? *path->Text : std::string(StreamFile(*path));
               contentInput && (content->Object == "uploadedfile" || (content->Tainted() && content->Taint == TTaint::Direct)) &&
               !page.empty() && (LanguageOfName(page) & (kLanguagePhp | kLanguageAsp | kLanguageAspx | kLanguageJsp)) != 0) {
        // The request's text, or a file it uploads, as a page of the site: whatever it sends runs
        // at the next request. An application's settings page may do so behind its login: a scan
        // shows it, no more.
        Report(application_ ? TRisk::Dangerous : TRisk::Certain, TSinkKind::FileWrite, call, *content, line,
               call + "(...) writes request input into the page " + Quoted(page));
    } else if (contentInput && content->Tainted() && content->Taint == TTaint::Direct && path && !application_ &&
               scopes_.size() == 1) {
        // Request input saved where the page chooses: a log, a setting, an upload in the
        // application's own folder. Worth a look only from a page on its own, at its top level.
        Report(TRisk::Suspicious, TSinkKind::FileWrite, call, *content, line, call + "(...) writes request input");
    }
    if (path && !path->Input && path->Params && content && content->Params && scopes_.size() > 1) {
        Sink(TSinkKind::FileWrite, call, *path, line);
    }
    if (content && content->Text && !content->Tainted()) WrittenPage(call, path, *content, line);
}

// A dropper: constant text written to a file is a page of its own, read as one. A page that
// would be a back door makes the file that writes it one too.
void TAnalyser::WrittenPage(const std::string& call, const TValue* path, const TValue& content, std::uint32_t line) {
    if (writtenDepth_ >= 1 || content.Text->size() < 16) return;
    const std::string& page = *content.Text;
    if (page.find("<?") == std::string::npos && page.find("<%") == std::string::npos) return;
    const TLanguages named = !path ? 0 : path->Text ? LanguageOfName(*path->Text) : LanguageOfName(StreamFile(*path));
    // A file whose name is not known is read as every page its tags could be.
    std::vector<TLanguages> languages;
    if (named == kLanguagePhp || named == kLanguageAsp || named == kLanguageAspx || named == kLanguageJsp) {
        languages = {named};
    } else {
        if (page.find("<?") != std::string::npos) languages.push_back(kLanguagePhp);
        if (page.find("<%") != std::string::npos) languages.insert(languages.end(), {kLanguageAsp, kLanguageAspx, kLanguageJsp});
    }
    std::optional<TFinding> worst;
    for (const TLanguages language : languages) {
        if (decodedTotal_ + page.size() > kMaxDecodedTotal) break;
        decodedTotal_ += page.size();
        const TAnalysis written = TAnalyser(language, writtenDepth_ + 1).Run(page);
        if (written.Finding && (!worst || written.Finding->Risk > worst->Risk)) worst = written.Finding;
    }
    if (!worst || worst->Risk < TRisk::Dangerous) return;
    const TFinding& inner = *worst;
    Report(inner.Risk, TSinkKind::FileWrite, call, content, line,
           call + "(...) writes a page whose line " + std::to_string(inner.Line) + " reaches " + inner.Call);
}

void TAnalyser::Include(const std::string& call, const TValue& target, std::uint32_t line) {
    if (target.Tainted()) {
        Sink(TSinkKind::Include, call, target, line);
        return;
    }
    if (!target.Text) return;
    if (StartsWithNoCase(*target.Text, "php://input")) {
        Report(TRisk::Certain, TSinkKind::Include, call, target, line, call + " \"php://input\" runs the request body");
    } else if (StartsWithNoCase(*target.Text, "data:")) {
        Report(TRisk::Dangerous, TSinkKind::Include, call, target, line, call + " of a data: stream runs the text it holds");
    }
}

}  // namespace webward::analysis::detail
