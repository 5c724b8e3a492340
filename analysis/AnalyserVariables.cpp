// Where the analyser's values live (Analyser.h): assignment to variables, elements and fields,
// variables read back, request input as a source, and the elements and members of a value.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>

#include "analysis/Analyser.h"

namespace webward::analysis::detail {

std::string TAnalyser::Describe(const TValue& value) const {
    if (value.Text) return Quoted(*value.Text);
    if (value.Input) return "request input";
    if (value.Params) return "a parameter";
    return "an unknown value";
}

long long TAnalyser::NextIndex(const std::string& place) {
    // Kept beside the elements, out of Store: the second reading counts from 0 again.
    TValue& count = Scope().Vars[place + "\x1E#"];
    const long long next = count.Text ? NumberOf(count).value_or(0) : 0;
    count = Constant(std::to_string(next + 1));
    return next;
}

void TAnalyser::CopyElements(const std::string& from, const std::string& to) {
    if (from == to || !arrays_.contains(from)) return;
    const std::string prefix = from + '\x1F';
    std::vector<std::pair<std::string, TValue>> elements;
    for (const auto& [key, value] : Scope().Vars) {
        if (key.starts_with(prefix) && elements.size() < kMaxList) elements.emplace_back(to + key.substr(from.size()), value);
    }
    for (auto& [key, value] : elements) {
        Store(key, value);
        for (std::size_t at = key.find('\x1F', to.size()); at != std::string::npos && arrays_.size() < 4096; at = key.find('\x1F', at + 1)) {
            arrays_.insert(key.substr(0, at));
        }
    }
}

void TAnalyser::Assign(const TOperand& target, const TValue& value, std::uint32_t line) {
    // "$$k = $v" with request input: any variable may now hold it, as after extract().
    if (target.Place == kAnyVariable) {
        if (value.Tainted() && value.Input) extracted_ = true;
        return;
    }
    // A PHP object's field set by the file's top level, whichever object: "$this->a" reads
    // what "$x->a = $_POST[...]" gave it. A class's own methods keep their fields to themselves.
    if (scopes_.size() == 1) {
        if (const std::size_t arrow = target.Place.rfind("->"); arrow != std::string::npos && value.Tainted()) {
            // Methods run later than the file reads them: fields serve the second reading too.
            const std::string field = "*" + target.Place.substr(arrow);
            Global().Vars[field] = value;
            carried_[field] = value;
            taintedField_ = true;
        }
    }
    // Setting up a process: psi.Arguments = input.
    if (!target.Member.empty() && target.Receiver && target.Receiver->Object == "processstartinfo") {
        const std::string member = LowerText(target.Member);
        if (member == "arguments" || member == "filename") Sink(TSinkKind::Command, "ProcessStartInfo." + target.Member, value, line);
    }
    // A connection or command set up by its members: conn.ConnectionString = input.
    if (!target.Member.empty()) {
        const std::string member = LowerText(target.Member);
        if (member == "connectionstring") DatabaseAction(kConnect, target.Name, {value}, line);
        if (member == "commandtext") DatabaseAction(kRunQuery, target.Name, {value}, line);
    }
    if (target.Place.empty()) return;
    // A Basic function returns what is assigned to its own name: "Function f(x) : f = x".
    if (block_->Semantics.NameAssignmentReturns && scopes_.size() > 1 && LowerText(target.Place) == LowerText(Scope().Function)) {
        Return(value);
    }
    TValue stored = value;
    // "Set fso = Nothing" releases an object without making the name anything else: another
    // branch still uses it as what it was (the reading follows no control flow).
    if (!value.Text && !value.List && !value.Tainted() && !value.Params && value.Object.empty()) {
        if (const TValue* old = FindVar(target.Place)) stored.Object = old->Object;
    }
    // A constant written over request input leaves the input in place: the reading follows no
    // branch, and "if (false) $c = '1';" must not wash it (a value tainted on any path stays
    // tainted). A value computed from it (a cast, an escape) replaces it as before.
    if (value.Text && !value.Tainted() && !value.Folded) {
        if (const TValue* old = FindVar(target.Place); old && old->Tainted() && old->Input) {
            stored.Taint = old->Taint;
            stored.Input = true;
            stored.Trail = old->Trail;
        }
    }
    if (value.Tainted() || (value.Text && value.Folded)) {
        stored.Trail = AddStep(value.Trail, line, DisplayName(target.Place) + " = " + Describe(value));
    }
    Store(target.Place, stored);
    // An element written also adds to what the whole array may hold.
    if (const std::size_t mark = target.Place.find('\x1F'); mark != std::string::npos) {
        for (std::size_t at = mark; at != std::string::npos && arrays_.size() < 4096; at = target.Place.find('\x1F', at + 1)) {
            arrays_.insert(target.Place.substr(0, at));
        }
        const std::string base = target.Place.substr(0, mark);
        const TValue* old = FindVar(base);
        TValue merged = old ? Union(*old, stored) : stored;
        merged.Text.reset();
        // Input added to an array that holds other things is part of it.
        if (old && merged.Tainted() && (!old->Tainted() || old->List)) merged.Taint = std::min(merged.Taint, TTaint::Partial);
        if (old && old->List && value.Text && old->List->size() < kMaxList) {
            auto list = std::make_shared<std::vector<std::string>>(*old->List);
            list->push_back(*value.Text);
            merged.List = std::move(list);
        }
        if (old) merged.Object = old->Object;
        Store(base, merged);
    }
}

std::string TAnalyser::DisplayName(const std::string& place) {
    std::string out;
    for (const char c : place) {
        if (c == '\x1F') out += "[";
        else out += c;
    }
    const std::size_t opened = static_cast<std::size_t>(std::count(out.begin(), out.end(), '['));
    out.append(opened, ']');
    return out.substr(0, 80);
}

TOperand TAnalyser::VariableVariable(const TNode& node) {
    const TValue name = ValueOf(Child(node, 0));
    if (name.Text) return ReadVariable("$" + *name.Text, node.Line, true);
    TOperand out;
    out.Place = kAnyVariable;
    if (name.Tainted()) out.Value = Carried(name, TTaint::Derived);
    return out;
}

TOperand TAnalyser::ReadVariable(const std::string& name, std::uint32_t line, bool folded) {
    TOperand out;
    out.Place = name;
    out.Name = name;
    if (IsInputSuperglobal(name)) {
        out.Value = Source(name + (folded ? " (its name folded)" : ""), line);
        out.Value.Object = name == "$_FILES" || name == "$HTTP_POST_FILES" ? "uploads" : "superglobal";
        out.Place.clear();
        return out;
    }
    if (name == "$_SERVER" || name == "$GLOBALS" || name == "$_SESSION" || name == "$_ENV") {
        out.Value.Object = name == "$_SERVER" ? "server" : name == "$GLOBALS" ? "globals" : "";
        if (name == "$_SERVER" || name == "$GLOBALS") return out;
    }
    if (const TValue* value = FindVar(name)) {
        out.Value = *value;
        if (out.Value.Tainted() && IsChecked(name)) out.Value.Checked = true;
    } else if (extracted_ && name != "$this") {
        out.Value = Source(name + " (set from the request by extract)", line);
        out.Value.Checked = IsChecked(name);
    }
    return out;
}

// A variable checked against a list: a request value that passed is one of the file's own.
void TAnalyser::Checked(const std::string& variable) {
    if (checked_.size() < 4096) checked_.insert(Scope().Function + "\x1F" + variable);
}

bool TAnalyser::IsChecked(const std::string& variable) const {
    return checked_.contains(scopes_.back().Function + "\x1F" + variable);
}

TValue TAnalyser::Source(const std::string& what, std::uint32_t line) {
    TValue value;
    value.Taint = TTaint::Direct;
    value.Input = true;
    value.Leads = true;
    // Input read by code that constant code evaluated shows that evaluation first.
    value.Trail = AddStep(evalTrail_, line, "request input: " + what);
    return value;
}

TOperand TAnalyser::Index(const TOperand& base, const TValue& index, bool call) {
    const std::uint32_t line = Line();
    const TValue& v = base.Value;
    TOperand out;
    const std::string key = index.Text ? *index.Text : std::string();
    if (v.Object == "superglobal" || v.Object == "uploads" || v.Object == "request" || v.Object == "requestinput") {
        const std::string what = (v.Object == "superglobal" || v.Object == "uploads") ? base.Name + (index.Text ? "[" + Quoted(key) + "]" : "[...]")
                                                                                      : RequestText(base, index);
        out.Value = Source(what, line);
        out.Value.Trail = AddStep(evalTrail_, v.Trail ? v.Trail->Line : line, "request input: " + what);
        out.Value.Object = v.Object == "request" ? "requestinput" : v.Object == "uploads" ? "upload" : "";
        out.Name = base.Name + "[" + Quoted(key) + "]";
        return out;
    }
    // An upload's temporary file, size and error are the server's, not the request's.
    if (v.Object == "upload") {
        // The temporary file holds what was uploaded: content from the request, at a path it does not choose.
        if (index.Text && key == "tmp_name") out.Value.Object = "uploadedfile";
        if (index.Text && (key == "tmp_name" || key == "size" || key == "error")) return out;
        out.Value = v;
        out.Value.Object.clear();
        return out;
    }
    // A process's standard input, among the pipes proc_open gave.
    if (v.Object == "processpipes") {
        if (index.Text && key == "0") out.Value.Object = "processinput";
        return out;
    }
    // The temporary files of a multiple upload: "tmp_name"[$i] is still an uploaded file.
    if (v.Object == "uploadedfile") {
        out.Value = v;
        return out;
    }
    if (v.Object == "server" || v.Object == "servervariables") {
        // $_SERVER['HTTP_X'] = '...': what the page wrote there is what it reads back, and a header
        // stays the request's as well, since the write may sit in a branch never taken (as a
        // constant written over input leaves the input in place).
        if (index.Text && !base.Place.empty()) {
            out.Place = base.Place + '\x1F' + key;
            if (const TValue* written = FindVar(out.Place)) {
                out.Value = *written;
                if (IsInputServerKey(key) && !written->Tainted()) {
                    const TValue header = Source(base.Name + "[" + Quoted(key) + "]", line);
                    out.Value.Taint = header.Taint;
                    out.Value.Input = true;
                    out.Value.Trail = header.Trail;
                }
                return out;
            }
        }
        if (index.Text && IsInputServerKey(key)) out.Value = Source(base.Name + "[" + Quoted(key) + "]", line);
        return out;
    }
    if (v.Object == "globals" && index.Text) {
        const std::string name = "$" + key;
        if (IsInputSuperglobal(name)) return ReadVariable(name, line, true);
        out.Place = name;
        if (const TValue* global = Lookup(Global(), name)) out.Value = *global;
        return out;
    }
    if (v.Object == "session" && index.Text) {
        out.Place = "session:" + key;
        if (const TValue* stored = Lookup(Global(), out.Place)) out.Value = *stored;
        return out;
    }
    if (index.Text && v.Text) {
        if (const auto at = NumberOf(index); at && *at >= 0 && static_cast<std::size_t>(*at) < v.Text->size()) {
            out.Value = Constant(std::string(1, (*v.Text)[static_cast<std::size_t>(*at)]));
            out.Value.Folded = true;
            return out;
        }
    }
    if (index.Text && v.List) {
        if (const auto at = NumberOf(index); at && *at >= 0 && static_cast<std::size_t>(*at) < v.List->size()) {
            out.Value = Constant((*v.List)[static_cast<std::size_t>(*at)]);
            out.Value.Folded = true;
            return out;
        }
    }
    // getDeclaredConstructors()[0] is one of the class's constructors.
    if (v.Object.starts_with("constructors:")) {
        out.Value.Object = "constructor:" + v.Object.substr(13);
        return out;
    }
    if (!base.Place.empty()) {
        if (index.Text) {
            out.Place = base.Place + '\x1F' + key;
            if (const TValue* element = FindVar(out.Place)) {
                out.Value = *element;
                return out;
            }
        } else if (index.Tainted() == false && !call) {
            out.Place = base.Place + '\x1F';
        }
    }
    out.Value = v;
    out.Value.Text.reset();
    out.Value.List.reset();
    out.Value.Object.clear();
    // An element that input chooses from a clean array is still the array's.
    return out;
}

std::string TAnalyser::RequestText(const TOperand& base, const TValue& index) {
    // Request("x"), Request.Form("x"); context.Request["x"] is the request itself, indexed.
    std::string text = base.Member.empty() ? (base.Name.empty() ? "Request" : base.Name)
                       : EqualsNoCase(base.Member, "request") ? "Request" : "Request." + base.Member;
    return text + (index.Text ? "(" + Quoted(*index.Text) + ")" : "(...)");
}

TOperand TAnalyser::Member(const TOperand& base, const std::string& name, bool arrow) {
    TOperand out;
    out.Member = name;
    // Most receivers are nothing the rules know: they share one empty value.
    static const std::shared_ptr<TValue> kNothing = std::make_shared<TValue>();
    const TValue& b = base.Value;
    out.Receiver = (b.Text || b.List || b.Tainted() || b.Params || !b.Object.empty() || b.Decoded) ? std::make_shared<TValue>(b) : kNothing;
    out.Name = (base.Name.empty() ? std::string("...") : base.Name) + "." + name;
    out.ReceiverPlace = base.Place;
    const std::string lower = LowerText(name);
    const TValue& v = base.Value;
    if (v.Object == "request") {
        static const std::unordered_set<std::string_view> inputs = {
            "form", "querystring", "cookies", "params", "item", "files", "inputstream", "headers", "unvalidated",
            "rawurl", "querystringraw"};
        if (inputs.contains(lower)) {
            out.Value.Object = "requestinput";
            out.Value.Taint = TTaint::Direct;
            out.Value.Input = true;
            out.Value.Trail = AddStep(nullptr, Line(), "request input: Request." + name);
            return out;
        }
        if (lower == "servervariables") {
            out.Value.Object = "servervariables";
            return out;
        }
        if (lower == "physicalpath") out.Value.Object = "thisfile";  // the page's own file
        return out;  // the request's other members: its URL, lengths, types
    }
    // A server control's posted value: "txtCmd.Text" is the form field the client sent.
    if ((!postedControls_.empty() || !uploadControls_.empty()) && v.Object.empty() && !v.Tainted()) {
        std::string control = LowerText(base.Name);
        if (control.starts_with("this.")) control.erase(0, 5);
        else if (control.starts_with("me.")) control.erase(0, 3);
        if ((lower == "text" || lower == "value") && postedControls_.contains(control)) {
            out.Value = Source(base.Name + "." + name + " (a posted form field)", Line());
            return out;
        }
        // An upload control: its file (SaveAs, PostedFile) is the client's, and so is its name.
        if (uploadControls_.contains(control)) {
            if (lower == "filename") {
                out.Value = Source(base.Name + ".FileName (an uploaded file's name)", Line());
                return out;
            }
            TValue upload;
            upload.Object = "uploadedfile";
            if (lower == "saveas") out.Receiver = std::make_shared<TValue>(upload);
            else if (lower == "postedfile" || lower == "filecontent" || lower == "filebytes") out.Value = upload;
            if (lower == "saveas" || lower == "postedfile" || lower == "filecontent" || lower == "filebytes") return out;
        }
    }
    // An uploaded file's own name (HtmlInputFile's PostedFile.FileName).
    if (v.Object == "uploadedfile" && lower == "filename") {
        out.Value = Source(base.Name + ".FileName (an uploaded file's name)", Line());
        return out;
    }
    if (v.Object == "requestinput") {
        // Request.Form("a").Item, Request.Files[0].FileName: still the request's.
        out.Value = v;
        return out;
    }
    if (v.Object == "thisfile" && (lower == "directoryname" || lower == "directory" || lower == "parent" || lower == "getparent")) {
        out.Value = PageFolder();
        return out;
    }
    if (lower == "receiveall" && LowerText(base.Name).ends_with("iocontrolcode")) {
        out.Value.Object = "receiveall";
        return out;
    }
    if (lower == "request" && !arrow) {
        out.Value.Object = "request";
        return out;
    }
    if (lower == "session" && !arrow) {
        out.Value.Object = "session";
        return out;
    }
    if (!base.Place.empty()) {
        out.Place = base.Place + (arrow ? "->" : ".") + name;
        if (const TValue* field = FindVar(out.Place)) {
            out.Value = *field;
            return out;
        }
        if (arrow) {
            if (const TValue* field = Lookup(Global(), "*->" + name)) {
                out.Value = *field;
                return out;
            }
            fieldMissed_ = fieldMissed_ || scopes_.size() > 1;
        }
    }
    // The library objects the rules name are .NET's, Java's and ASP's, not PHP's.
    if (const std::string_view object = arrow ? std::string_view{} : KnownObject(Library(), lower); !object.empty()) {
        out.Value.Object = std::string(object);
        return out;
    }
    if (v.Tainted()) {
        // Basic and JScript call a method without brackets: Request.Form("a").Trim is the text trimmed.
        const TCallRule* rule = arrow ? nullptr : MethodRule(Library(), lower, v.Object);
        const bool keeps = lower == "value" || lower == "text" ||
                           (rule && (rule->Action == TAction::Passthrough || rule->Action == TAction::FoldTrim));
        out.Value = Carried(v, keeps ? v.Taint : TTaint::Derived);
    }
    return out;
}

}  // namespace webward::analysis::detail
