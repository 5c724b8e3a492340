// The texts of the desktop program. Like every text of the system they are GBK byte strings; they
// are written here in UTF-8 for the reader, and each is the source of its entry in the English
// catalogue (gui/translations/webward_en.ts, kept up to date by the webward_ui_lupdate target).
// A text turns into GBK in the language the windows speak (gui/Language.h) when it is used.
// Display goes through ToQString, the one conversion from the system's text to the screen.
#pragma once

#include <QString>
#include <QtGlobal>

#include <string>
#include <string_view>

namespace webward {

// GBK (or GB18030) text for display; bytes that are not text show as U+FFFD.
QString ToQString(std::string_view text);

// What the user typed, as the system's text (GB18030, which is GBK for every GBK character).
std::string FromQString(const QString& text);

namespace texts {

std::string Gbk(std::string_view utf8);

// A text of the windows: its Chinese source in UTF-8 and, for a source that stands for two
// things, what tells its translations apart.
struct TText {
    const char* Source;
    const char* Disambiguation = nullptr;

    // The text in the language of the windows, GBK.
    std::string operator()() const;
    // The Chinese text whatever the language, GBK.
    std::string Chinese() const { return Gbk(Source); }
};

inline constexpr TText Caption{QT_TRANSLATE_NOOP("texts", "青岚网站木马清理")};
inline constexpr TText AlreadyRunning{QT_TRANSLATE_NOOP("texts", "已运行！")};
inline constexpr TText Warning{QT_TRANSLATE_NOOP("texts", "警告")};
inline constexpr TText Error{QT_TRANSLATE_NOOP("texts", "错误")};
inline constexpr TText ThreatLevel{QT_TRANSLATE_NOOP("texts", "威胁级别：普通状态  ")};
inline constexpr TText CurrentIp{QT_TRANSLATE_NOOP("texts", "当前IP:")};
// The engine's kNoSignatureFile.
inline constexpr TText NoSignatureFile{QT_TRANSLATE_NOOP("texts", "未发现特征码文件")};
inline constexpr TText SignatureDate{QT_TRANSLATE_NOOP("texts", "特征码日期:")};
inline constexpr TText CheckForUpdates{QT_TRANSLATE_NOOP("texts", " 检查更新")};
inline constexpr TText Scanned{QT_TRANSLATE_NOOP("texts", "已扫描文件:")};
inline constexpr TText ThreatsFound{QT_TRANSLATE_NOOP("texts", "发现威胁文件:")};
inline constexpr TText Unreadable{QT_TRANSLATE_NOOP("texts", "，无法读取:")};
inline constexpr TText ScanCompleted{QT_TRANSLATE_NOOP("texts", "扫描已完成.")};
inline constexpr TText ScanStopped{QT_TRANSLATE_NOOP("texts", "扫描已停止.")};
inline constexpr TText Scanning{QT_TRANSLATE_NOOP("texts", "正在扫描威胁文件")};
inline constexpr TText ChoosePath{QT_TRANSLATE_NOOP("texts", "请选择扫描路径.")};
inline constexpr TText ChooseType{QT_TRANSLATE_NOOP("texts", "请选择扫描类型.")};
inline constexpr TText BrowseTitle{QT_TRANSLATE_NOOP("texts", "选择路径")};
inline constexpr TText ConfirmDeleteTitle{QT_TRANSLATE_NOOP("texts", "是否删除")};
inline constexpr TText ConfirmDeleteBefore{QT_TRANSLATE_NOOP("texts", "真的要删除")};
inline constexpr TText ConfirmDeleteAfter{QT_TRANSLATE_NOOP("texts", "吗？")};
inline constexpr TText Trust{QT_TRANSLATE_NOOP("texts", "信任")};
inline constexpr TText ConfirmTrustTitle{QT_TRANSLATE_NOOP("texts", "是否信任")};
inline constexpr TText ConfirmTrustBefore{QT_TRANSLATE_NOOP("texts", "信任后不再报告此文件（内容改变后除外）：\n")};
inline constexpr TText ConfirmTrustAfter{QT_TRANSLATE_NOOP("texts", "\n确定信任吗？")};
inline constexpr TText TrustFailed{QT_TRANSLATE_NOOP("texts", "无法写入信任列表：")};
inline constexpr TText DeleteFailed{QT_TRANSLATE_NOOP("texts", "无法删除")};
inline constexpr TText Isolate{QT_TRANSLATE_NOOP("texts", "隔离")};
inline constexpr TText ConfirmIsolateTitle{QT_TRANSLATE_NOOP("texts", "是否隔离")};
inline constexpr TText ConfirmIsolateBefore{QT_TRANSLATE_NOOP("texts", "隔离后文件移入隔离区，可以恢复：\n")};
inline constexpr TText ConfirmIsolateAfter{QT_TRANSLATE_NOOP("texts", "\n确定隔离吗？")};
inline constexpr TText IsolateFailed{QT_TRANSLATE_NOOP("texts", "无法隔离")};
inline constexpr TText IsolateChanged{QT_TRANSLATE_NOOP("texts", "文件已改变，不再是扫描时的威胁，未隔离：")};
inline constexpr TText BurstStopped{QT_TRANSLATE_NOOP("texts", "实时防护：一分钟内原有文件被判为威胁过多，已暂停隔离原有文件，只报告不移动；新写入的威胁照常隔离。")};
inline constexpr TText Other{QT_TRANSLATE_NOOP("texts", "其他")};
inline constexpr TText Updating{QT_TRANSLATE_NOOP("texts", "正在更新特征码...")};
inline constexpr TText SiteLink{QT_TRANSLATE_NOOP("texts", "官方网站")};

// The settings windows.
inline constexpr TText ConsoleCaption{QT_TRANSLATE_NOOP("texts", "控制台")};
inline constexpr TText On{QT_TRANSLATE_NOOP("texts", "打开")};
inline constexpr TText Off{QT_TRANSLATE_NOOP("texts", "关闭")};
inline constexpr TText AllDefaults{QT_TRANSLATE_NOOP("texts", "全部默认")};
inline constexpr TText Configure{QT_TRANSLATE_NOOP("texts", "配置[+]")};
inline constexpr TText ButtonApply{QT_TRANSLATE_NOOP("texts", "应用")};
inline constexpr TText ButtonConfirm{QT_TRANSLATE_NOOP("texts", "确定")};
inline constexpr TText ButtonCancel{QT_TRANSLATE_NOOP("texts", "取消")};
inline constexpr TText ButtonAdd{QT_TRANSLATE_NOOP("texts", "添加")};
inline constexpr TText ButtonRemove QT_TRANSLATE_NOOP3("texts", "删除", "takes a folder off a list");
inline constexpr TText ButtonFileTypes{QT_TRANSLATE_NOOP("texts", "文件类型")};
inline constexpr TText FileTypesCaption{QT_TRANSLATE_NOOP("texts", "文件类型")};
inline constexpr TText FileTypesHint{QT_TRANSLATE_NOOP("texts", "填写需要防护的文件类型。(按，隔开) ")};
inline constexpr TText ConsoleBand{QT_TRANSLATE_NOOP("texts", "安全设置")};
inline constexpr TText ProtectBand{QT_TRANSLATE_NOOP("texts", "实时防护目录")};
inline constexpr TText ExcludeBand{QT_TRANSLATE_NOOP("texts", "扫描排除目录")};
inline constexpr TText ScanExclusion{QT_TRANSLATE_NOOP("texts", "扫描排除")};
inline constexpr TText HeadingScan{QT_TRANSLATE_NOOP("texts", "扫描")};
inline constexpr TText HeadingExclude{QT_TRANSLATE_NOOP("texts", "排除")};
inline constexpr TText HeadingUpdate{QT_TRANSLATE_NOOP("texts", "更新")};
inline constexpr TText HeadingRealtime{QT_TRANSLATE_NOOP("texts", "实时保护")};
inline constexpr TText RowAutoProtect{QT_TRANSLATE_NOOP("texts", "自动保护")};
inline constexpr TText RowLowRisk{QT_TRANSLATE_NOOP("texts", "低风险")};
inline constexpr TText RowHeuristic{QT_TRANSLATE_NOOP("texts", "启发式防护")};
inline constexpr TText RowAutoUpdate{QT_TRANSLATE_NOOP("texts", "自动          更新")};
inline constexpr TText RowRealtime{QT_TRANSLATE_NOOP("texts", "自动防护")};

// Menus.
inline constexpr TText OpenScan{QT_TRANSLATE_NOOP("texts", "打开扫描")};
inline constexpr TText RealtimeProtection{QT_TRANSLATE_NOOP("texts", "实时防护")};
inline constexpr TText ProtectionLog{QT_TRANSLATE_NOOP("texts", "保护日志")};
inline constexpr TText UpdateNow{QT_TRANSLATE_NOOP("texts", "立即升级")};
inline constexpr TText VisitSite{QT_TRANSLATE_NOOP("texts", "进入官方")};
inline constexpr TText Exit{QT_TRANSLATE_NOOP("texts", "退出")};
inline constexpr TText Help{QT_TRANSLATE_NOOP("texts", "帮助")};
inline constexpr TText GetUpdates{QT_TRANSLATE_NOOP("texts", "获取更新")};
inline constexpr TText About{QT_TRANSLATE_NOOP("texts", "关于")};
inline constexpr TText Version{QT_TRANSLATE_NOOP("texts", "版本：1.1.0.0")};
inline constexpr TText ProductName{QT_TRANSLATE_NOOP("texts", "产品名称：青岚网站木马清理")};

// Captions drawn on the picture buttons and the list header.
inline constexpr TText ButtonScan{QT_TRANSLATE_NOOP("texts", "开始扫描")};
inline constexpr TText ButtonStop{QT_TRANSLATE_NOOP("texts", "停止")};
inline constexpr TText ButtonReport{QT_TRANSLATE_NOOP("texts", "报告")};
inline constexpr TText ButtonConsole{QT_TRANSLATE_NOOP("texts", "实时防护控制台")};
inline constexpr TText ButtonSupport{QT_TRANSLATE_NOOP("texts", "技术支持")};
inline constexpr TText ButtonSee{QT_TRANSLATE_NOOP("texts", "查看")};
inline constexpr TText ButtonDelete QT_TRANSLATE_NOOP3("texts", "删除", "deletes a threat file");
inline constexpr TText HeaderPath{QT_TRANSLATE_NOOP("texts", "文件路径")};
inline constexpr TText HeaderThreat{QT_TRANSLATE_NOOP("texts", "威胁描述")};
inline constexpr TText HeaderDate{QT_TRANSLATE_NOOP("texts", "日期")};
inline constexpr TText HeaderAction{QT_TRANSLATE_NOOP("texts", "操作")};

}  // namespace texts
}  // namespace webward
