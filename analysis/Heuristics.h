// The heuristic analyser as the scan and protection use it: a finding becomes a signature hit,
// so the results list, the report, the quarantine records and the risk rules take it unchanged.
//
//   name:    "<risk>-启发式-<language><what>", e.g. "危险文件-启发式-PHP代码执行"; the risk word
//            is "危险文件" (request input straight into code or commands: no legitimate use),
//            "危险" or "可疑", so a manual scan counts "危险", protection quarantines "危险文件"
//            and "可疑" counts with low risk on, as for signatures
//   pattern: the evidence, "eval(...) (line 3) <- request input: $_POST["c"] (line 2)"
#pragma once

#include <string>
#include <string_view>

#include "analysis/ScriptAnalyser.h"
#include "engine/ReferenceMatcher.h"
#include "engine/SignatureDatabase.h"

namespace webward {

// The finding of an analysis of a file of `language` as a signature (kind "3").
TSignature FindingSignature(const analysis::TFinding& finding, TLanguages language);

// The analysis of a file explained for a person, one step per line (UTF-8 aside from the
// file's own bytes): the verdict, then the flow from source to sink with line numbers.
std::string ExplainAnalysis(const analysis::TAnalysis& analysis, TLanguages language);

}  // namespace webward
