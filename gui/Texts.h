// The texts of the desktop program. Like every text of the system they are GBK byte strings; they
// are written here in UTF-8 for the reader and turned into GBK once, at start-up. Display goes
// through ToQString, the one conversion from the system's text to the screen.
#pragma once

#include <QString>

#include <string>
#include <string_view>

#include "engine/SignatureDatabase.h"

namespace webward {

// GBK (or GB18030) text for display; bytes that are not text show as U+FFFD.
QString ToQString(std::string_view text);

// What the user typed, as the system's text (GB18030, which is GBK for every GBK character).
std::string FromQString(const QString& text);

namespace texts {

std::string Gbk(std::string_view utf8);

inline const std::string Caption = Gbk("青岚网站木马清理");
inline const std::string AlreadyRunning = Gbk("已运行！");
inline const std::string Warning = Gbk("警告");
inline const std::string Error = Gbk("错误");
inline const std::string ThreatLevel = Gbk("威胁级别：普通状态  ");
inline const std::string CurrentIp = Gbk("当前IP:");
inline const std::string NoSignatureFile(kNoSignatureFile);
inline const std::string SignatureDate = Gbk("特征码日期:");
inline const std::string CheckForUpdates = Gbk(" 检查更新");
inline const std::string Scanned = Gbk("已扫描文件:");
inline const std::string ThreatsFound = Gbk("发现威胁文件:");
inline const std::string Unreadable = Gbk("，无法读取:");
inline const std::string ScanCompleted = Gbk("扫描已完成.");
inline const std::string ScanStopped = Gbk("扫描已停止.");
inline const std::string Scanning = Gbk("正在扫描威胁文件");
inline const std::string ChoosePath = Gbk("请选择扫描路径.");
inline const std::string ChooseType = Gbk("请选择扫描类型.");
inline const std::string BrowseTitle = Gbk("选择路径");
inline const std::string ConfirmDeleteTitle = Gbk("是否删除");
inline const std::string ConfirmDeleteBefore = Gbk("真的要删除");
inline const std::string ConfirmDeleteAfter = Gbk("吗？");
inline const std::string Trust = Gbk("信任");
inline const std::string ConfirmTrustTitle = Gbk("是否信任");
inline const std::string ConfirmTrustBefore = Gbk("信任后不再报告此文件（内容改变后除外）：\n");
inline const std::string ConfirmTrustAfter = Gbk("\n确定信任吗？");
inline const std::string TrustFailed = Gbk("无法写入信任列表：");
inline const std::string DeleteFailed = Gbk("无法删除");
inline const std::string Isolate = Gbk("隔离");
inline const std::string ConfirmIsolateTitle = Gbk("是否隔离");
inline const std::string ConfirmIsolateBefore = Gbk("隔离后文件移入隔离区，可以恢复：\n");
inline const std::string ConfirmIsolateAfter = Gbk("\n确定隔离吗？");
inline const std::string IsolateFailed = Gbk("无法隔离");
inline const std::string IsolateChanged = Gbk("文件已改变，不再是扫描时的威胁，未隔离：");
inline const std::string BurstStopped = Gbk("实时防护：一分钟内原有文件被判为威胁过多，已暂停隔离原有文件，只报告不移动；新写入的威胁照常隔离。");
inline const std::string Other = Gbk("其他");
inline const std::string Updating = Gbk("正在更新特征码...");
inline const std::string SiteLink = Gbk("官方网站");

// The settings windows.
inline const std::string ConsoleCaption = Gbk("控制台");
inline const std::string On = Gbk("打开");
inline const std::string Off = Gbk("关闭");
inline const std::string AllDefaults = Gbk("全部默认");
inline const std::string Configure = Gbk("配置[+]");
inline const std::string ButtonApply = Gbk("应用");
inline const std::string ButtonConfirm = Gbk("确定");
inline const std::string ButtonCancel = Gbk("取消");
inline const std::string ButtonAdd = Gbk("添加");
inline const std::string ButtonRemove = Gbk("删除");
inline const std::string ButtonFileTypes = Gbk("文件类型");
inline const std::string FileTypesCaption = Gbk("文件类型");
inline const std::string FileTypesHint = Gbk("填写需要防护的文件类型。(按，隔开) ");
inline const std::string ConsoleBand = Gbk("安全设置");
inline const std::string ProtectBand = Gbk("实时防护目录");
inline const std::string ExcludeBand = Gbk("扫描排除目录");
inline const std::string ScanExclusion = Gbk("扫描排除");
inline const std::string HeadingScan = Gbk("扫描");
inline const std::string HeadingExclude = Gbk("排除");
inline const std::string HeadingUpdate = Gbk("更新");
inline const std::string HeadingRealtime = Gbk("实时保护");
inline const std::string RowAutoProtect = Gbk("自动保护");
inline const std::string RowLowRisk = Gbk("低风险");
inline const std::string RowHeuristic = Gbk("启发式防护");
inline const std::string RowAutoUpdate = Gbk("自动          更新");
inline const std::string RowRealtime = Gbk("自动防护");

// Menus.
inline const std::string OpenScan = Gbk("打开扫描");
inline const std::string RealtimeProtection = Gbk("实时防护");
inline const std::string ProtectionLog = Gbk("保护日志");
inline const std::string UpdateNow = Gbk("立即升级");
inline const std::string VisitSite = Gbk("进入官方");
inline const std::string Exit = Gbk("退出");
inline const std::string Help = Gbk("帮助");
inline const std::string GetUpdates = Gbk("获取更新");
inline const std::string About = Gbk("关于");
inline const std::string Version = Gbk("版本：1.1.0.0");
inline const std::string ProductName = Gbk("产品名称：青岚网站木马清理");

// Captions drawn on the picture buttons and the list header.
inline const std::string ButtonScan = Gbk("开始扫描");
inline const std::string ButtonStop = Gbk("停止");
inline const std::string ButtonReport = Gbk("报告");
inline const std::string ButtonConsole = Gbk("实时防护控制台");
inline const std::string ButtonSupport = Gbk("技术支持");
inline const std::string ButtonSee = Gbk("查看");
inline const std::string ButtonDelete = Gbk("删除");
inline const std::string HeaderPath = Gbk("文件路径");
inline const std::string HeaderThreat = Gbk("威胁描述");
inline const std::string HeaderDate = Gbk("日期");
inline const std::string HeaderAction = Gbk("操作");

}  // namespace texts
}  // namespace webward
