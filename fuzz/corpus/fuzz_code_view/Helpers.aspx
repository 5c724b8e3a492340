<%@ Page Language="C#" %>
<script runat="server">
/// <summary>Joins two names.</summary>
/// <param name="first">The first name.</param>
/// <param name="second">The second name.</param>
/// <returns>Both, with a space between.</returns>
string Join(string first, string second) { return first + " " + second; }
</script>
<p><%= Join("a", "b") %></p>
