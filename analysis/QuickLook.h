// The quick look before the heuristic analyser: most files of an application hold no trace of
// what a finding needs, and reading them as code would cost more than matching every signature.
//
// A finding needs request input together with a sink, or code hidden from a reader. For PHP the
// look stops only at three kinds of byte: "(" (the function called before it: a sink such as
// system or array_map, an input reader such as getenv, an evaluator or decoder such as eval or
// base64_decode; a variable or an element called, "$f(" and "$a[$k]("), "$" (a superglobal,
// "${", "$$") and a backtick or byte operator next to strings ("'ab' ^ 'cd'"); "php://input"
// and "data://" count as hidden code. The page languages are read whenever they name the
// request object or something that runs code.
#pragma once

#include <cstddef>
#include <string_view>

#include "engine/ScriptLanguage.h"

namespace webward::analysis {

// The largest PHP file read for input and a sink alone; a larger one is read only when it holds
// hidden code (an evaluator, a decoder, strings combined byte by byte).
inline constexpr std::size_t kMaxPlainAnalysedBytes = 64 << 10;

// False when `content` (of `language`) holds no trace of request input together with a sink, nor
// of hidden code: then no finding is possible and AnalyseScript reads no further.
bool MayHoldAFlow(std::string_view content, TLanguages language);

}  // namespace webward::analysis
