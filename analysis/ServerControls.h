// The form fields an ASP.NET page declares as server controls: <asp:TextBox ID="cmd"
// runat="server"/> makes cmd.Text whatever the client posted, as Request.Form would, though the
// code never names the request.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace webward::analysis {

// The IDs (lower-case) of the page's server controls whose value the client posts: asp:TextBox
// and asp:HiddenField (read as .Text and .Value), and text, hidden and password inputs and text
// areas with runat="server" (.Value).
std::unordered_set<std::string> PostedControls(std::string_view page);

}  // namespace webward::analysis
