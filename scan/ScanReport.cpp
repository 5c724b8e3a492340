/*
 * Builds the scan report as one HTML page in a string, in Chinese or English. BuildReport picks a
 * table of phrases and then appends the page from top to bottom: styles, logo, scan times, counts
 * and one table row per threat. Fixed phrases pass through G to become GBK, while text values from
 * the input pass through Html, which escapes them but leaves their encoding as it is. The order of
 * the calls is the order of the page, and tags opened in one line are often closed many lines
 * later.
 */
#include "scan/ScanReport.h"

#include <algorithm>
#include <cstdio>

#include "platform/GbkText.h"
#include "update/UpdateSigning.h"
#include "verdict/SignatureRoles.h"

namespace webward {

namespace {

// Turns "a<b&c" into "a&lt;b&amp;c". Working byte by byte cannot split a GBK character, since its
// second byte is 0x40 or higher and the four escaped characters lie below that. Single quotes pass
// unchanged, so an attribute holding such a value must use double quotes.
std::string Html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// The page's fixed texts are written here in UTF-8 and stored in GBK.
std::string G(std::string_view utf8) { return Utf8ToGbk(utf8).value_or(std::string(utf8)); }

// The fixed texts of the page in one language: the pieces of its lines that the values go between.
struct TPhrases {
    // Both tables below fill these fields by position, so a field added or moved here must be
    // added or moved in each of them. LogoAlt is printed as an attribute value without quotes and
    // therefore must not contain a space.
    std::string_view Title, LogoAlt;
    std::string_view TimeBefore, TimeBetween, TimeAfter;
    std::string_view FolderBefore, HostBefore, DateBefore;
    std::string_view ResultBefore, ScannedAfter, CriteriaAfter, ThreatsAfter, UnreadableBefore, UnreadableAfter,
        ResultAfter;
    std::string_view LevelsBefore, DangerousBefore, SuspiciousBefore, LevelsAfter;
    std::string_view PathHeader, ThreatHeader, TimeHeader;
    std::string_view Notice, SupportBefore;
};

// The phrases are written to the page without escaping, which is why some can carry a line break
// tag of their own.
constexpr TPhrases kChinese{
    "青岚网站木马清理 检测报告", "青岚就是站长解决方案",
    "检测时间：", "开始，", "结束！",
    "检测目录：", "，主机：", "，特征码日期：",
    "检测结果：已扫描文件", "个，符合扫描条件(", ")，发现威胁文件", "个", "，无法读取", "个", "。<br>",
    "其中危险文件", "个，危险", "个，可疑", "个。<br>",
    "文件路径", "威胁类型", "文件时间",
    "此报告由青岚网站木马清理软件提供，提供网站木马检测服务，请在删除威胁文件前建议先备份文件。",
    "如有任何疑问，可查看客户支持 访问网站 ",
};

// Numbers go between the pieces. With two threats at level 3, one at level 2 and none at level 1,
// the levels line reads "Of these, dangerous files: 2, dangerous: 1, suspicious: 0."
constexpr TPhrases kEnglish{
    "Webward scan report", "Webward",
    "Scanned from ", " to ", ".",
    "Folder: ", ", host: ", ", signature date: ",
    "Result: files scanned: ", ", matching the scan criteria (", "), threat files found: ", "", ", unreadable: ", "",
    ".<br>",
    "Of these, dangerous files: ", ", dangerous: ", ", suspicious: ", ".<br>",
    "File path", "Threat type", "File time",
    "This report was made by Webward, which finds web trojans in the files of sites. Back up a threat file "
    "before you delete it.",
    "For any question, customer support is on the web site ",
};

}  // namespace

// localtime_r fills the caller's own struct, so calls on other threads do not overwrite it. Years
// count from 1900 and months from 0: tm_year 100 with tm_mon 0 prints as "2000-01". Seconds are
// dropped.
std::string FormatReportTime(std::time_t time) {
    struct tm local {};
    localtime_r(&time, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

std::string BuildReport(const TReportInput& input) {
    std::string page;
    // Appends the indentation, the text and a CRLF to the page. The text goes in as it is, so
    // callers escape and encode it first.
    auto line = [&](int blanks, std::string_view text) {
        page.append(static_cast<std::size_t>(blanks), ' ');
        page += text;
        page += "\r\n";
    };
    // Every language value other than English gets the Chinese table.
    const TPhrases& say = input.Language == TReportLanguage::English ? kEnglish : kChinese;
    // Escaped once here, then used both inside href attributes and as visible text.
    const std::string site = Html(input.SiteUrl);
    const auto threats = static_cast<std::size_t>(std::count_if(
        input.Results.begin(), input.Results.end(), [](const TScanRecord& r) { return r.Threat; }));
    // Counts folders as well as files. A record that is both unreadable and a threat is included
    // in both figures.
    const auto unreadable = static_cast<std::size_t>(std::count_if(
        input.Results.begin(), input.Results.end(), [](const TScanRecord& record) { return !record.Unreadable.empty(); }));

    line(0, R"(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">)");
    line(0, R"(<html xmlns="http://www.w3.org/1999/xhtml">)");
    line(0, "<head>");
    // The declared charset has to agree with what G produces. Browsers read the label gb2312 as
    // GBK, its superset.
    line(0, R"(<meta http-equiv="Content-Type" content="text/html; charset=gb2312" />)");
    line(0, "<title>" + G(say.Title) + "</title>");
    line(0, "</head>");
    line(0, "<STYLE type=text/css>");
    line(0, "<!-- ");
    line(0, "body a{color:#07f;}body a:hover{text-decoration:underline;}");
    line(0, "body p, body div table tr td{line-height:1.5;}");
    line(0, "body div table tr td{font-size:14px;}");
    line(0, "body div{font-size:12px;}");
    line(0, "-->");
    line(0, "</STYLE>");
    line(0, "");
    line(0, "<STYLE>");
    line(0, "body{font-size:14px;font-family:arial,verdana,sans-serif;line-height:25px;padding:8px 10px;margin:0;}");
    line(0, "pre {");
    // Browsers ignore the forms of this property they do not know, so each applies the last one it
    // understands.
    line(0, "white-space: pre-wrap;");
    line(0, "white-space: -moz-pre-wrap;");
    line(0, "white-space: -pre-wrap;");
    line(0, "white-space: -o-pre-wrap;");
    line(0, "word-wrap: break-word;");
    line(0, "font-size:14px;font-family:arial,verdana,sans-serif;line-height:25px;padding:8px 10px;margin:0;");
    line(0, "}");
    line(0, "");
    line(0, "");
    line(0, ".lnkTxt{ color:#0066CC}");
    line(0, "");
    line(0, "");
    line(0, ".co {\ttext-align: center;");
    line(0, "}");
    // Follows another rule for the same class, and at equal specificity the later one wins: the
    // text is aligned left.
    line(0, ".co {\ttext-align: left;");
    line(0, "font-family: Tahoma, Geneva, sans-serif;");
    line(0, "}");
    line(0, "</STYLE>");
    line(0, "<body>");
    line(0, R"(<TABLE style=" border:#999 1px solid ;WIDTH: 900px" border=0 cellSpacing=0 width=700 align=center >)");
    line(0, "<TBODY>");
    line(0, "<TR>");
    line(0, "<TD>");
    // A PNG in the input is embedded as a data URI, so the page shows it without fetching
    // anything; otherwise the image is loaded from LogoUrl. Base64 output needs no escaping, as
    // its alphabet has none of the characters Html replaces.
    line(0, R"(<DIV style="BORDER-BOTTOM: #ccc 1px solid; MARGIN: 0px auto 30px; WIDTH: 900px"><A href=")" +
                site + R"(" target=_blank><IMG border=0 alt=)" + G(say.LogoAlt) + R"( src=")" +
                (input.LogoPng.empty() ? Html(input.LogoUrl) : "data:image/png;base64," + Base64(input.LogoPng)) +
                R"(" width=102 height=115></A></DIV>)");
    line(0, R"(<DIV style="PADDING-BOTTOM: 0px; MARGIN: 0px auto; PADDING-LEFT: 10px; WIDTH: 900px; PADDING-RIGHT: 10px; PADDING-TOP: 0px">)");
    line(0, R"(<DIV style="LINE-HEIGHT: 1.5; MARGIN-BOTTOM: 25px; COLOR: #4d4d4d; FONT-SIZE: 14px">)");
    line(1, R"(<p class="co">)" + G(say.Title) + "<br>");
    line(0, "<br>");
    line(0, G(say.TimeBefore) + FormatReportTime(input.ScanStart) + G(say.TimeBetween) +
                FormatReportTime(input.ScanEnd) + G(say.TimeAfter));
    line(0, "<br>");
    // Which folder, machine and database a report covers, when it is read away from them.
    if (!input.Folder.empty() || !input.Host.empty() || !input.DatabaseDate.empty()) {
        // One known value is enough to print the line; the others then leave their place blank.
        line(0, G(say.FolderBefore) + Html(input.Folder) + G(say.HostBefore) + Html(input.Host) + G(say.DateBefore) +
                    Html(input.DatabaseDate) + "<br>");
    }
    // Each count stands out in black.
    const auto count = [](auto number) { return R"(<font color="#000">)" + std::to_string(number) + "</font>"; };
    // The scanned figure is taken from the input, while threats and unreadable records were
    // counted from the results above. The unreadable part is left out when there are none.
    line(1, G(say.ResultBefore) + count(input.ScannedCount) + G(say.ScannedAfter) +
                Html(input.Criteria) + G(say.CriteriaAfter) + count(threats) + G(say.ThreatsAfter) +
                // What could not be read is stated: it may hide a back door.
                (unreadable ? G(say.UnreadableBefore) + count(unreadable) + G(say.UnreadableAfter) : "") +
                G(say.ResultAfter));
    if (threats > 0) {
        // Indexed by level, so LevelOfName must return a value from 0 to 3. The level is derived
        // from CodeName here, not taken from the record's Level field.
        std::size_t perLevel[4] = {};
        for (const TScanRecord& record : input.Results) {
            if (record.Threat) ++perLevel[static_cast<int>(LevelOfName(record.CodeName))];
        }
        // Prints from the highest level down; a threat counted at level 0 would appear in the
        // total but in none of these three figures.
        line(1, G(say.LevelsBefore) + std::to_string(perLevel[3]) + G(say.DangerousBefore) +
                    std::to_string(perLevel[2]) + G(say.SuspiciousBefore) + std::to_string(perLevel[1]) +
                    G(say.LevelsAfter));
    }
    // Ends the paragraph begun with the heading, which also holds the times and the counts.
    line(0, "</p>");
    line(4, R"(<table width="100%" border="1" bordercolor="#000" style="padding:5px;line-height:170%;clear:both;font-size:12px;word-break:break-all;border-collapse:collapse">)");
    line(5, "<tr>");
    line(8, R"(<td width="37%">)" + G(say.PathHeader) + "</td>");
    line(8, R"(<td width="22%">)" + G(say.ThreatHeader) + "</td>");
    line(8, R"(<td width="41%">)" + G(say.TimeHeader) + "</td>");
    line(5, "</tr>");
    line(5, "<p>");
    // Rows keep the order of the results. A record that is only unreadable gets no row and shows
    // up in the count alone.
    for (const TScanRecord& record : input.Results) {
        if (!record.Threat) continue;
        line(5, "<tr>");
        // FileDir ends in "/", so joining the two gives the full path. File names may contain
        // markup characters and must be escaped.
        line(6, "<td>" + Html(record.FileDir + record.FileName) + "</td>");
        line(6, "<td>" + Html(record.CodeName) + "</td>");
        // Stays an empty cell when the scan could not obtain the file's time.
        line(6, "<td>" + Html(record.FileTime) + "</td>");
        line(5, "</tr>");
    }
    line(0, "</table></DIV>");
    line(0, R"(<DIV style="MARGIN-BOTTOM: 30px">)");
    // Closes the spacer block and the padded block around the whole report text; the line that
    // ended the table closed the inner one.
    line(4, R"(<P style="COLOR: #666">&nbsp;</P></DIV></DIV>)");
    line(0, R"(<DIV style="MARGIN: 0px auto; WIDTH: 900px">)");
    line(0, R"(<DIV style="PADDING-BOTTOM: 0px; LINE-HEIGHT: 1.3em; PADDING-LEFT: 10px; PADDING-RIGHT: 10px; MARGIN-BOTTOM: 20px; COLOR: #999; FONT-SIZE: 12px; BORDER-TOP: #ccc 1px solid; PADDING-TOP: 10px">)");
    line(0, R"(<P style="MARGIN-BOTTOM: 15px">)" + G(say.Notice) + "</P>");
    line(0, "<P>" + G(say.SupportBefore) + R"(<A style="COLOR: #666; TEXT-DECORATION: none" href=")" +
                site + R"(" target=_blank>)" + site + "</A><BR>");
    // Ends the paragraph, the two footer blocks and then the outer table, in reverse order of
    // opening. A block added to the footer needs its end tag before these.
    line(4, "</P></DIV></DIV></TD></TR></TBODY></TABLE>");
    line(0, "</body>");
    line(0, "</html>");
    return page;
}

}  // namespace webward
