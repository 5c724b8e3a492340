// The scan report page, baogao.html: built line by line from fixed texts, GBK, CR LF after every
// line. Kept free of the window toolkit so the headless scan can write the same page.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "scan/ScanJob.h"

namespace webward {

// The language of the page's fixed texts: the system's Chinese, or English for a desktop in
// another language. The names of threats are the database's, whatever the language.
enum class TReportLanguage { Chinese, English };

struct TReportInput {
    std::vector<TScanRecord> Results;  // every examined file; the threats become table rows, and
                                     // those that could not be read are counted
    std::int32_t ScannedCount = 0;
    std::string Criteria;            // the suffix choice as typed (GBK)
    std::time_t ScanStart = 0;
    std::time_t ScanEnd = 0;
    std::string SiteUrl;             // the maker's site, for the logo link and the footer
    std::string LogoUrl;
    std::string LogoPng;             // the logo's PNG bytes: embedded, so the page asks nothing of
                                     // another machine (LogoUrl is used when it is empty)
    std::string Folder;              // what was scanned, the host and the database's date (GBK);
    std::string Host;                // a line of the page when given
    std::string DatabaseDate;
    TReportLanguage Language = TReportLanguage::Chinese;
};

// "YYYY-MM-DD HH:mm" in local time.
std::string FormatReportTime(std::time_t time);

// The bytes of the page. Paths, names, times and the criteria are escaped for HTML ("&", "<",
// ">", '"'), because an attacker chooses the names of the files a scan finds.
std::string BuildReport(const TReportInput& input);

}  // namespace webward
