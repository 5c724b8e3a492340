<%@ Language="VBScript" %>
<%
' Shows the words a visitor asked for; execute request("q") would run them, so they are only written.
Response.Write Server.HTMLEncode(Request("q"))
%>
<script language="JScript.Encode">
function execCmd(name) { document.getElementById(name).focus(); }
</script>
<form action="uploader.php" method="post" enctype="multipart/form-data"><input type="file" name="f"></form>
