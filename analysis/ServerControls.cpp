/*
 * Scans a page's text once for the start tags of five form elements and collects the lower-cased
 * IDs of those that run on the server. The scan finds a tag and its element name, then hands its
 * position by reference to the attribute reader, which leaves it past the tag for the next search.
 * Two predicates then sort the control into posted values or uploads.
 */
#include "analysis/ServerControls.h"

#include "analysis/TokenText.h"

namespace webward::analysis {

namespace {

constexpr std::size_t kMaxControls = 256;

// The attributes of one start tag, from just after its name to its ">": name=value pairs with
// double, single or no quotes. `at` ends after the tag.
struct TTagAttributes {
    std::string Id;
    std::string Type;
    bool Server = false;
};

TTagAttributes ReadAttributes(std::string_view page, std::size_t& at) {
    TTagAttributes tag;
    // Quoted values are consumed whole below, so a ">" inside quotes doesn't end the tag.
    while (at < page.size() && page[at] != '>') {
        while (at < page.size() && (IsBlank(static_cast<unsigned char>(page[at])) || page[at] == '\n' || page[at] == '/')) ++at;
        const std::size_t nameStart = at;
        while (at < page.size() && page[at] != '=' && page[at] != '>' && !IsBlank(static_cast<unsigned char>(page[at])) &&
               page[at] != '\n') {
            ++at;
        }
        const std::string name = LowerText(page.substr(nameStart, at - nameStart));
        if (at >= page.size() || page[at] != '=') {
            if (at == nameStart && at < page.size() && page[at] != '>') ++at;  // a stray byte
            continue;
        }
        ++at;
        std::string value;
        if (at < page.size() && (page[at] == '"' || page[at] == '\'')) {
            const char quote = page[at++];
            const std::size_t end = page.find(quote, at);
            if (end == std::string_view::npos) {
                // An unclosed quote takes the rest of the page: the attributes read so far are
                // kept, and the caller's next search for "<" finds nothing.
                at = page.size();
                break;
            }
            value = std::string(page.substr(at, end - at));
            at = end + 1;
        } else {
            const std::size_t start = at;
            while (at < page.size() && page[at] != '>' && !IsBlank(static_cast<unsigned char>(page[at])) && page[at] != '\n') ++at;
            value = std::string(page.substr(start, at - start));
        }
        // A repeated attribute overwrites the earlier one. Lower-casing the value makes
        // runat="Server" count too.
        if (name == "id") tag.Id = LowerText(value);
        else if (name == "type") tag.Type = LowerText(value);
        else if (name == "runat") tag.Server = LowerText(value) == "server";
    }
    if (at < page.size()) ++at;
    return tag;
}

bool PostsItsValue(std::string_view element, const TTagAttributes& tag) {
    if (element == "asp:textbox" || element == "asp:hiddenfield") return true;
    if (element == "textarea") return true;
    // An input with no type is a text field, as in HTML.
    return element == "input" && (tag.Type.empty() || tag.Type == "text" || tag.Type == "hidden" || tag.Type == "password");
}

bool Uploads(std::string_view element, const TTagAttributes& tag) {
    return element == "asp:fileupload" || (element == "input" && tag.Type == "file");
}

}  // namespace

TServerControls ReadServerControls(std::string_view page) {
    TServerControls controls;
    // One full set doesn't end the scan, since the other may still have room; the size checks at
    // each insert hold each set to its own cap.
    const auto full = [&] { return controls.Posted.size() >= kMaxControls && controls.Uploads.size() >= kMaxControls; };
    // The step searches from `at` itself, as the body has already moved past this "<". A closing
    // tag such as "</textarea>" yields an empty name, because "/" is no name byte, and is skipped.
    for (std::size_t at = page.find('<'); at != std::string_view::npos && !full(); at = page.find('<', at)) {
        ++at;
        const std::size_t nameStart = at;
        while (at < page.size() && (IsNameByte(static_cast<unsigned char>(page[at])) || page[at] == ':')) ++at;
        const std::string element = LowerText(page.substr(nameStart, at - nameStart));
        if (element != "asp:textbox" && element != "asp:hiddenfield" && element != "input" && element != "textarea" &&
            element != "asp:fileupload") {
            continue;
        }
        const TTagAttributes tag = ReadAttributes(page, at);
        // Without runat="server" the element is plain HTML, and without an ID there is no name to
        // record.
        if (!tag.Server || tag.Id.empty()) continue;
        if (PostsItsValue(element, tag) && controls.Posted.size() < kMaxControls) controls.Posted.insert(tag.Id);
        if (Uploads(element, tag) && controls.Uploads.size() < kMaxControls) controls.Uploads.insert(tag.Id);
    }
    return controls;
}

}  // namespace webward::analysis
