// The form fields an ASP.NET page declares as server controls: <asp:TextBox ID="cmd"
// runat="server"/> makes cmd.Text whatever the client posted, as Request.Form would, though the
// code never names the request.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace webward::analysis {

// The IDs (lower-case) of a page's server controls, read in one pass.
struct TServerControls {
    // Those whose value the client posts: asp:TextBox and asp:HiddenField (read as .Text and
    // .Value), and text, hidden and password inputs and text areas with runat="server" (.Value).
    std::unordered_set<std::string> Posted;
    // The upload controls: asp:FileUpload, and file inputs with runat="server" (HtmlInputFile,
    // whose PostedFile is the upload): what the client sends, under the name it gives (.FileName).
    std::unordered_set<std::string> Uploads;
};

TServerControls ReadServerControls(std::string_view page);

}  // namespace webward::analysis
