// The code of a server-side script as the server runs it, for deciding whether a signature
// matched code or only text beside it: a comment, a documentation block, inline HTML or a
// browser's script around the server's code blocks.
//
//   file --TokenizeFile(notCode)--> spans that are not code --> comments blank, markup kNotCodeByte
//
// The view keeps the file's length and its code bytes where they were, so offsets and lines of
// a match are those of the file. A comment becomes blanks: nothing matches inside it, and the
// code on either side joins as the normal form joins it ("eval/*x*/(" still reads EVAL().
// Markup becomes a run of one byte that no signature holds and that is neither a blank nor a
// word byte, so the normal form keeps it: no match spans from markup into code
// ("class=\"x-select\" <?php" never reads SELECT"<?PHP).
//
// The text view is its complement, made from the code view only when a caller needs it: comments
// and markup as they stand, every other byte of code a wall (blanks stay blanks, so consecutive
// comment lines still join as they do in the file). A match found in neither view spans the
// edge between code and text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/ScriptLanguage.h"

namespace webward::analysis {

// What stands in the code view where the file is not code.
inline constexpr char kNotCodeByte = '\x01';

// True for the languages whose code the view knows: PHP, ASP, ASP.NET and JSP.
bool HasCodeView(TLanguages language);

// The code view of `content`, a file of `language`, or nothing for a language it does not know.
std::optional<std::string> CodeView(std::string_view content, TLanguages language);

// The text view of `content`, from its code view: the bytes the code view changed stand as they
// were, the bytes it kept are walled.
std::string TextView(std::string_view content, std::string_view codeView);

}  // namespace webward::analysis
