<%@ page import="java.io.*" %><%! String a = "\u0061\\u0062"; %><jsp:scriptlet>if (a &lt; b) { x(); }</jsp:scriptlet><%-- c --%><% String t = """
  block
  """; char c = '\n'; %>