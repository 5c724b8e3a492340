// webward-scan --sarif: the whole scan as one SARIF 2.1.0 log, the format code-scanning pipelines
// read. Each signature (or analyser finding) that decided a threat is a rule; each threat a
// result at the SARIF level of its verdict; what could not be read, or was passed over, a
// notification of the run, so that no reader takes a partial scan for a clean one.
#pragma once

#include <string>
#include <vector>

#include "cli/ScanOutput.h"
#include "scan/ScanJob.h"

namespace webward {

// A path as a file URI ("file:///srv/www/a%20b.php"): every byte outside the unreserved set and
// "/" percent-encoded, so that a name which is not UTF-8 still names its file exactly.
std::string FileUri(const std::string& osPath);

class TSarifLog {
public:
    void Threat(const TScanRecord& record);
    void Unreadable(const TScanRecord& record);
    void Skipped(const TScanRecord& record);

    // The log, on one line.
    std::string Text(const TScanSummary& summary) const;

private:
    struct TRule {
        std::string Id;  // the signature's name as shown, UTF-8
        std::string Level;
        bool Heuristic = false;
    };
    std::size_t RuleIndex(const TScanRecord& record);

    std::vector<TRule> rules_;
    std::vector<std::string> results_;        // JSON objects
    std::vector<std::string> notifications_;  // JSON objects
};

}  // namespace webward
