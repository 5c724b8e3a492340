// A verdict explained for a person: what decided, every signature hit with the line and the
// bytes it matched and why a hit counts lower than its name says, then the analyser's flow.
#pragma once

#include <string>
#include <string_view>

#include "verdict/Verdict.h"

namespace webward {

// The explanation of `verdict`, which `judge` gave last on `content`, a file named `name`; one
// step per line, GBK text (the file's own bytes among it). `analysis`, when the verdict did not
// read the file as code, is shown in its place.
std::string ExplainVerdict(const TVerdict& verdict, const TVerdictJudge& judge, std::string_view name, std::string_view content,
                           const analysis::TAnalysis* analysis = nullptr);

}  // namespace webward
