/*
 * Turns the outcome of a script analysis into two forms: a signature hit whose name is put
 * together from GBK words, and a text that a person can read. Small functions map risk, sink and
 * language to words. FindingSignature joins these into the name and keeps only the two ends of the
 * flow as evidence. ExplainAnalysis takes its headline from that same name, so the two forms
 * agree, and then lists the flow step by step.
 */
#include "analysis/Heuristics.h"

namespace webward {
namespace {

using analysis::TRisk;
using analysis::TSinkKind;

// GBK texts of the finding names.
constexpr std::string_view kRiskCertain = "\xCE\xA3\xCF\xD5\xCE\xC4\xBC\xFE";  // 危险文件
// These are the first four bytes of kRiskCertain, so a test for names that begin with this word
// also accepts the certain ones. Code that must tell the two apart has to test for the longer
// word.
constexpr std::string_view kRiskDangerous = "\xCE\xA3\xCF\xD5";                // 危险
constexpr std::string_view kRiskSuspicious = "\xBF\xC9\xD2\xC9";               // 可疑
constexpr std::string_view kHeuristic = "-\xC6\xF4\xB7\xA2\xCA\xBD-";          // -启发式-

std::string_view RiskWord(TRisk risk) {
    return risk == TRisk::Certain ? kRiskCertain : risk == TRisk::Dangerous ? kRiskDangerous : kRiskSuspicious;
}

std::string_view SinkWord(TSinkKind sink) {
    switch (sink) {
        case TSinkKind::Code: return "\xB4\xFA\xC2\xEB\xD6\xB4\xD0\xD0";         // 代码执行
        case TSinkKind::Command: return "\xC3\xFC\xC1\xEE\xD6\xB4\xD0\xD0";      // 命令执行
        case TSinkKind::DynamicCall: return "\xB6\xAF\xCC\xAC\xB5\xF7\xD3\xC3";  // 动态调用
        case TSinkKind::Callback: return "\xBB\xD8\xB5\xF7\xD6\xB4\xD0\xD0";     // 回调执行
        case TSinkKind::Include: return "\xCE\xC4\xBC\xFE\xB0\xFC\xBA\xAC";      // 文件包含
        case TSinkKind::FileWrite: return "\xCE\xC4\xBC\xFE\xD0\xB4\xC8\xEB";    // 文件写入
        case TSinkKind::ClassLoad: return "\xC0\xE0\xBC\xD3\xD4\xD8";            // 类加载
        case TSinkKind::Lookup: return "JNDI\xD7\xA2\xC8\xEB";                   // JNDI注入
        case TSinkKind::EncodedCode: return "\xB1\xE0\xC2\xEB\xD6\xB4\xD0\xD0";  // 编码执行
        case TSinkKind::FileManager: return "\xCE\xC4\xBC\xFE\xB9\xDC\xC0\xED";  // 文件管理
        case TSinkKind::Sniffer: return "\xD0\xE1\xCC\xBD";                    // 嗅探
        case TSinkKind::SqlConsole: return "\xCA\xFD\xBE\xDD\xBF\xE2\xB9\xDC\xC0\xED";  // 数据库管理
        case TSinkKind::Tunnel: return "\xB4\xFA\xC0\xED\xCB\xED\xB5\xC0";      // 代理隧道
    }
    return {};
}

// Matches one language exactly; any other value gives an empty word, and the name then runs
// straight from the heuristic mark to the sink.
std::string_view LanguageWord(TLanguages language) {
    switch (language) {
        case kLanguagePhp: return "PHP";
        case kLanguageAsp: return "ASP";
        case kLanguageAspx: return "ASPX";
        case kLanguageJsp: return "JSP";
        default: return "";
    }
}

std::string_view RiskText(TRisk risk) {
    switch (risk) {
        case TRisk::Certain: return "dangerous file (quarantined by protection)";
        case TRisk::Dangerous: return "dangerous (counted by a scan)";
        case TRisk::Suspicious: return "suspicious (counted with low risk on)";
        case TRisk::None: break;
    }
    return "nothing found";
}

}  // namespace

TSignature FindingSignature(const analysis::TFinding& finding, TLanguages language) {
    TSignature signature;
    signature.Kind = "3";
    signature.Name = std::string(RiskWord(finding.Risk)) + std::string(kHeuristic) + std::string(LanguageWord(language)) +
                     std::string(SinkWord(finding.Sink));
    // The last step of a flow is the sink and the first is the source, so the evidence starts at
    // the end. Without a flow the call itself stands in.
    std::string evidence = finding.Flow.empty() ? finding.Call : finding.Flow.back().Text;
    evidence += " (line " + std::to_string(finding.Line) + ")";
    // With a single step, front and back are the same element and the source would only repeat the
    // sink.
    if (finding.Flow.size() > 1) {
        evidence += " <- " + finding.Flow.front().Text + " (line " + std::to_string(finding.Flow.front().Line) + ")";
    }
    // The limit counts bytes: 237 kept plus three dots make 240, and a text of exactly 240 stays
    // whole.
    if (evidence.size() > 240) evidence = evidence.substr(0, 237) + "...";
    signature.Code = std::move(evidence);
    signature.Languages = language;
    return signature;
}

std::string ExplainAnalysis(const analysis::TAnalysis& analysis, TLanguages language) {
    std::string text;
    if (!analysis.Finding) {
        text = "nothing found";
        if (!analysis.Stopped.empty()) {
            text += "; where request input stopped, its longest flow first:";
            for (const std::vector<analysis::TFlowStep>& flow : analysis.Stopped) {
                // Steps begin with a line break and each flow ends with one, which leaves a blank
                // line between flows.
                for (const analysis::TFlowStep& step : flow) text += "\n  line " + std::to_string(step.Line) + ": " + step.Text;
                text += "\n";
            }
            // Drops the break after the last flow; Stopped is not empty here, so there is one to
            // drop.
            text.pop_back();
        }
    } else {
        const analysis::TFinding& finding = *analysis.Finding;
        text = FindingSignature(finding, language).Name + ": " + std::string(RiskText(finding.Risk)) + "\n";
        for (const analysis::TFlowStep& step : finding.Flow) {
            text += "  line " + std::to_string(step.Line) + ": " + step.Text + "\n";
        }
        // Removes the last line break, which is the headline's own when the flow is empty.
        text.pop_back();
    }
    if (!analysis.Complete) text += "\n(the file was read only in part: it exceeds the analyser's bounds)";
    return text;
}

}  // namespace webward
