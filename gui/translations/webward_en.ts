<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>texts</name>
    <message>
        <source>青岚网站木马清理</source>
        <translation>Webward</translation>
    </message>
    <message>
        <source>已运行！</source>
        <translation> is already running!</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>威胁级别：普通状态  </source>
        <translation>Threat: normal  </translation>
    </message>
    <message>
        <source>当前IP:</source>
        <translation>Current IP: </translation>
    </message>
    <message>
        <source>未发现特征码文件</source>
        <translation>no signature file found</translation>
    </message>
    <message>
        <source>特征码日期:</source>
        <translation>Signatures: </translation>
    </message>
    <message>
        <source> 检查更新</source>
        <translation>  Check for updates</translation>
    </message>
    <message>
        <source>已扫描文件:</source>
        <translation>Files scanned: </translation>
    </message>
    <message>
        <source>发现威胁文件:</source>
        <translation>Threats found: </translation>
    </message>
    <message>
        <source>，无法读取:</source>
        <translation>, unreadable: </translation>
    </message>
    <message>
        <source>扫描已完成.</source>
        <translation>Scan completed.</translation>
    </message>
    <message>
        <source>扫描已停止.</source>
        <translation>Scan stopped.</translation>
    </message>
    <message>
        <source>正在扫描威胁文件</source>
        <translation>Scanning for threats</translation>
    </message>
    <message>
        <source>请选择扫描路径.</source>
        <translation>Please choose a folder to scan.</translation>
    </message>
    <message>
        <source>请选择扫描类型.</source>
        <translation>Please choose the file types to scan.</translation>
    </message>
    <message>
        <source>选择路径</source>
        <translation>Choose a folder</translation>
    </message>
    <message>
        <source>是否删除</source>
        <translation>Delete?</translation>
    </message>
    <message>
        <source>真的要删除</source>
        <translation>Really delete </translation>
    </message>
    <message>
        <source>吗？</source>
        <translation>?</translation>
    </message>
    <message>
        <source>信任</source>
        <translation>Trust</translation>
    </message>
    <message>
        <source>是否信任</source>
        <translation>Trust?</translation>
    </message>
    <message>
        <source>信任后不再报告此文件（内容改变后除外）：
</source>
        <translation>A trusted file is no longer reported (unless its content changes):
</translation>
    </message>
    <message>
        <source>
确定信任吗？</source>
        <translation>
Trust it?</translation>
    </message>
    <message>
        <source>无法写入信任列表：</source>
        <translation>Could not write the trust list: </translation>
    </message>
    <message>
        <source>无法删除</source>
        <translation>Could not delete </translation>
    </message>
    <message>
        <source>隔离</source>
        <translation>Quarantine</translation>
    </message>
    <message>
        <source>是否隔离</source>
        <translation>Quarantine?</translation>
    </message>
    <message>
        <source>隔离后文件移入隔离区，可以恢复：
</source>
        <translation>The file will be moved to the quarantine, from which it can be restored:
</translation>
    </message>
    <message>
        <source>
确定隔离吗？</source>
        <translation>
Quarantine it?</translation>
    </message>
    <message>
        <source>无法隔离</source>
        <translation>Could not quarantine </translation>
    </message>
    <message>
        <source>文件已改变，不再是扫描时的威胁，未隔离：</source>
        <translation>The file has changed since the scan and is no longer the threat it found; not quarantined: </translation>
    </message>
    <message>
        <source>实时防护：一分钟内原有文件被判为威胁过多，已暂停隔离原有文件，只报告不移动；新写入的威胁照常隔离。</source>
        <translation>Real-time protection: too many existing files were judged threats within a minute, so existing files are now only reported, not quarantined; newly written threats are still quarantined.</translation>
    </message>
    <message>
        <source>其他</source>
        <translation>Other</translation>
    </message>
    <message>
        <source>正在更新特征码...</source>
        <translation>Updating signatures...</translation>
    </message>
    <message>
        <source>官方网站</source>
        <translation>Website</translation>
    </message>
    <message>
        <source>控制台</source>
        <translation>Console</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>On</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>全部默认</source>
        <translation>Defaults</translation>
    </message>
    <message>
        <source>配置[+]</source>
        <translation>Edit[+]</translation>
    </message>
    <message>
        <source>应用</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>删除</source>
        <comment>takes a folder off a list</comment>
        <translation>Remove</translation>
    </message>
    <message>
        <source>文件类型</source>
        <translation>File types</translation>
    </message>
    <message>
        <source>填写需要防护的文件类型。(按，隔开) </source>
        <translation>The file types to protect, separated by commas: </translation>
    </message>
    <message>
        <source>安全设置</source>
        <translation>Security settings</translation>
    </message>
    <message>
        <source>实时防护目录</source>
        <translation>Protected folders</translation>
    </message>
    <message>
        <source>扫描排除目录</source>
        <translation>Folders left out of scans</translation>
    </message>
    <message>
        <source>扫描排除</source>
        <translation>Scan exclusions</translation>
    </message>
    <message>
        <source>扫描</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>排除</source>
        <translation>Exclusions</translation>
    </message>
    <message>
        <source>更新</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>实时保护</source>
        <translation>Real-time protection</translation>
    </message>
    <message>
        <source>自动保护</source>
        <translation>Auto-protect</translation>
    </message>
    <message>
        <source>低风险</source>
        <translation>Low risk</translation>
    </message>
    <message>
        <source>启发式防护</source>
        <translation>Heuristic protection</translation>
    </message>
    <message>
        <source>自动          更新</source>
        <translation>Use</translation>
    </message>
    <message>
        <source>自动防护</source>
        <translation>Protect automatically</translation>
    </message>
    <message>
        <source>打开扫描</source>
        <translation>Open scanner</translation>
    </message>
    <message>
        <source>实时防护</source>
        <translation>Real-time protection</translation>
    </message>
    <message>
        <source>保护日志</source>
        <translation>Protection log</translation>
    </message>
    <message>
        <source>立即升级</source>
        <translation>Update now</translation>
    </message>
    <message>
        <source>进入官方</source>
        <translation>Visit website</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>获取更新</source>
        <translation>Get updates</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>版本：1.1.0.0</source>
        <translation>Version: 1.1.0.0</translation>
    </message>
    <message>
        <source>产品名称：青岚网站木马清理</source>
        <translation>Product name: Webward</translation>
    </message>
    <message>
        <source>开始扫描</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>报告</source>
        <translation>Report</translation>
    </message>
    <message>
        <source>实时防护控制台</source>
        <translation>Protection console</translation>
    </message>
    <message>
        <source>技术支持</source>
        <translation>Support</translation>
    </message>
    <message>
        <source>查看</source>
        <translation>View</translation>
    </message>
    <message>
        <source>删除</source>
        <comment>deletes a threat file</comment>
        <translation>Delete</translation>
    </message>
    <message>
        <source>文件路径</source>
        <translation>File path</translation>
    </message>
    <message>
        <source>威胁描述</source>
        <translation>Threat</translation>
    </message>
    <message>
        <source>日期</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>操作</source>
        <translation>Action</translation>
    </message>
</context>
</TS>
