<?php
// A plain page: greets the visitor by the name given in the query string.
$name = htmlspecialchars($_GET['name'] ?? 'world', ENT_QUOTES, 'UTF-8');
echo "<p>Hello, {$name}!</p>";
