<%@ Page Language="VB" %><% s = "a""b" : x = &H1F & #1/1/2000# ' note
Rem more
y = s _
 & 1 %><script runat="server" language="C#">var v = @"q""r"; var w = $"{x}";</script>