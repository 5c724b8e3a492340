// The heuristic analyser on any bytes in each of its languages: it ends, and a finding names a
// level, a line of the input and a flow no longer than the analyser keeps.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "analysis/ScriptAnalyser.h"

using namespace webward;
using namespace webward::analysis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const TLanguages language : {kLanguagePhp, kLanguageAsp, kLanguageAspx, kLanguageJsp}) {
        const TAnalysis analysis = AnalyseScript(text, language);
        if (!analysis.Finding) continue;
        const TFinding& finding = *analysis.Finding;
        if (finding.Risk == TRisk::None || finding.Line < 1 || finding.Flow.empty() || finding.Flow.size() > 16) std::abort();
    }
    return 0;
}
