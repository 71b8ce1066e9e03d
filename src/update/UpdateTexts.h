// Texts of the version check, the download window and the updater window, shared by the windows
// and kavbid-cli.
#pragma once

namespace kav::update {

// Version check
inline constexpr const char* kTextChecking = "正在检查版本更新....";
// A 200 reply without the version data.
inline constexpr const char* kTextNoVersionData = "服务器回复中没有版本数据！";
// No update server is set up (empty update_root_url): nothing is checked.
inline constexpr const char* kTextNoUpdateServer = "未设置升级服务器，不检查版本更新";
inline constexpr const char* kFmtParseError = "数据解析错误，LINE-%d！";
inline constexpr const char* kTextTooOld = "您使用的程序版本过低，点击确定前往下载最新版本！";
// The check failed: the error text goes into %s; "<n>" is the message box's line break. A failed
// check never keeps the user from the accounts; the client checks again later.
inline constexpr const char* kFmtCheckFailed = "检查版本失败，您可以继续使用，程序稍后会再次检查。<n>[%s]";
// The version button after a failed check (clicking it checks again).
inline constexpr const char* kTextCheckFailedButton = "检查版本失败，点击重试";
// A later check found a newer version: the version button offers it instead of interrupting work.
inline constexpr const char* kTextUpdateAvailableButton = "发现新版本，点击更新";
inline constexpr const char* kTextUpdateNowQuestion =
    "发现新版本，现在下载并更新吗？<n>更新时程序会关闭，正在进行的调价和监控会停止。";
inline constexpr const char* kCaptionTip = "提示";

// Download window (downloadupdate_wnd, 425 x 335)
inline constexpr const char* kDownloadTitle = "下载升级包";
inline constexpr const char* kTextUpdating = "正在更新升级";
inline constexpr const char* kTextCancelButton = "取 消 下 载";
inline constexpr const char* kTextTimeUnknown = "剩余时间 — 未知";
inline constexpr const char* kTextDownloadFailed = "升级文件下载失败，请关闭程序重新启动！";
// A package whose signature does not verify is never handed to the updater.
inline constexpr const char* kTextSignatureFailed = "升级文件校验失败，请关闭程序重新启动！";
inline constexpr const char* kFmtCancelQuestion = "确定取消更新并退出%s吗？";
inline constexpr const char* kFmtProgressTip = "剩余 %s — %.2f / %.2f %s （%.2f %s/秒）";
inline constexpr const char* kFmtFinishTip = "完成 %s — %s";
inline constexpr const char* kFmtPercentMarkup = "<c FDF98C><f 26>  %d</f><f 14> %%</f></c>";
inline constexpr unsigned kColorTip = 0xFFB6E3FA;
inline constexpr unsigned kColorFailure = 0xFFFF0000;
inline constexpr unsigned kColorChecking = 0xFF333333;

// Updater window (main_upgrade_wnd, 380 x 145)
inline constexpr const char* kUpdaterCaption = "Kavelo智能推广软件(360版) - 升级程序";
inline constexpr const char* kTextUpdaterWindowError = "初始化升级窗口错误，升级失败！";
inline constexpr const char* kTextUpdaterWorking = "正在处理升级文件，请稍候...";
inline constexpr const char* kTextUpdaterInitFailed = "升级程序初始化失败";
inline constexpr const char* kTextUpdateFailedPrefix = "更新失败 - ";
inline constexpr const char* kFmtNoHandOver = "%s文件不存在";
inline constexpr const char* kTextExtractFailed = "解压文件失败";
inline constexpr const char* kTextNothingToInstall = "没有读取到需要替换的文件";
inline constexpr const char* kFmtRenameFailed = "重命名文件失败，直接返回[%s]";
// Refusals and failures the updater adds to the ones above.
inline constexpr const char* kTextPackageSignatureFailed = "升级文件签名校验失败";
inline constexpr const char* kFmtUnsafeEntry = "解压文件失败，升级包含有不安全的文件[%s]";
inline constexpr const char* kFmtInstallFailed = "替换文件失败，已恢复原文件[%s]";
inline constexpr const char* kFmtStopFailed = "无法结束正在运行的程序[%s]";
// Running clients with tasks going: the updater's box (window) or its standard error (--no-gui).
inline constexpr const char* kTextBusyClientsLead = "以下账户正在运行任务，更新前需要结束这些任务：";
inline constexpr const char* kFmtBusyClient = "账户[%s]：%s";
inline constexpr const char* kTextBusyClientsHint = "在客户端中停止这些任务后，更新会自动继续。";
inline constexpr const char* kTextEndTasksButton = "结束任务并更新";
inline constexpr const char* kTextCancelUpdateButton = "取消更新";
inline constexpr const char* kFmtEndingTasks = "正在结束任务，最多等待 %d 秒...";
inline constexpr const char* kFmtBusyHeadless = "账户[%s]正在运行：%s（进程 %d）";
inline constexpr const char* kFmtBusyHeadlessWait = "等待任务结束，%d 秒后结束这些程序";
inline constexpr const char* kTextUpdateCancelled = "已取消，客户端的任务仍在运行";

// Where updates come from and how each install form takes them.
inline constexpr const char* kTextNoPublicKey = "没有配置升级公钥，程序不检查更新";
inline constexpr const char* kTextUpdatesByPackageManager = "启动时检查更新；新版本由系统的软件包管理器安装";
inline constexpr const char* kTextUpdatesInPlace = "启动时检查更新；新版本由升级程序在本文件夹中安装";
inline constexpr const char* kTextPackageManaged =
    "这是软件包安装的程序，由系统的软件包管理器升级；升级程序不修改 /usr 下的文件";
inline constexpr const char* kTextDebNotOurs = "升级文件不是本软件的安装包";
inline constexpr const char* kFmtNotNewer = "升级包的版本[%s]不比当前版本[%s]新，已拒绝安装";
inline constexpr const char* kFmtDebReady =
    "新版本 %s 的安装包已下载并通过校验。<n>点击确定后，请在系统的授权窗口中输入密码完成安装。";
inline constexpr const char* kFmtDebManual = "请在终端中运行以下命令完成安装：<n>%s";
inline constexpr const char* kTextDebInstalled = "新版本已安装，程序将重新启动。";
inline constexpr const char* kTextDebInstallFailed = "安装没有完成。";

}  // namespace kav::update
