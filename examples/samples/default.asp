<%@ Language="VBScript" %>
<html><body><p>Today is <%= Date() %>.</p></body></html>
