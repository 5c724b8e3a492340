#include "gui/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QUrl>

#include <thread>
#include <unistd.h>

#include "config/Settings.h"
#include "engine/SignatureDatabase.h"
#include "gui/Artwork.h"
#include "gui/Texts.h"
#include "platform/DataFolder.h"
#include "platform/GbkText.h"
#include "protect/ProtectionWorker.h"

namespace webward {

namespace {

// A window message travelling as a Qt event. Scan messages carry the generation of the job that
// sent them; 0 for everything else.
class TWindowMessageEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 1);
    TWindowMessageEvent(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                        std::uint64_t generation)
        : QEvent(kType), Message(message), WParam(wParam), LParam(lParam), Generation(generation) {}
    unsigned Message;
    std::uintptr_t WParam;
    std::intptr_t LParam;
    std::uint64_t Generation;
};

bool IsScanMessage(unsigned message) {
    return message == WM_SCAN_PROGRESS || message == WM_SCAN_FOUND || message == WM_SCAN_FINISHED;
}

constexpr int SC_MINIMIZE = 61472;
constexpr int SC_CLOSE = 61536;

// Mouse messages of the tray icon's callback.
constexpr std::intptr_t WM_LBUTTONDOWN = 513;
constexpr std::intptr_t WM_LBUTTONDBLCLK = 515;
constexpr std::intptr_t WM_RBUTTONUP = 517;
constexpr std::intptr_t WM_MBUTTONDOWN = 519;

}  // namespace

TMainWindow::TMainWindow(TOptions options) : options_(std::move(options)) {
    CreateControls();
    CreateMenus();
    FormCreate();
}

TMainWindow::~TMainWindow() {
    FormDestroy();
    // The job's thread posts into its mailbox until its very end: join it first.
    ScanJob.reset();
    scanMailbox_.reset();
}

void TMainWindow::Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    QCoreApplication::postEvent(this, new TWindowMessageEvent(message, wParam, lParam, 0));
}

void TMainWindow::PostScanMessage(std::uint64_t generation, unsigned message, std::uintptr_t wParam) {
    QCoreApplication::postEvent(this, new TWindowMessageEvent(message, wParam, 0, generation));
}

void TMainWindow::Send(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (QThread::currentThread() == thread()) {
        WndProc(message, wParam, lParam);
        return;
    }
    QMetaObject::invokeMethod(
        this, [=, this] { WndProc(message, wParam, lParam); }, Qt::BlockingQueuedConnection);
}

bool TMainWindow::event(QEvent* event) {
    if (event->type() != TWindowMessageEvent::kType) return QWidget::event(event);
    const auto* message = static_cast<TWindowMessageEvent*>(event);
    // Messages of a job that is no longer current are dropped: a new scan has replaced the
    // results they point into.
    if (IsScanMessage(message->Message) && message->Generation != scanGeneration_) return true;
    WndProc(message->Message, message->WParam, message->LParam);
    return true;
}

void TMainWindow::WndProc(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    switch (message) {
        case WM_SCAN_PROGRESS:
            if (!ScanJob) return;
            LastScannedCount = ScanJob->ScannedCount();
            // Ends with what could not be read, when anything could not.
            SetLabel(scannedLabel, texts::Scanned + std::to_string(LastScannedCount) +
                                 (ScanJob->UnreadableCount() > 0
                                      ? texts::Unreadable + std::to_string(ScanJob->UnreadableCount())
                                      : std::string()));
            scannedLabel->repaint();
            return;
        case WM_SCAN_FOUND: {
            if (!ScanJob || wParam >= ScanResults.Count()) return;
            const TScanRecord record = ScanResults.At(wParam);
            auto* row = new QTreeWidgetItem(resultList);
            row->setText(0, ToQString(record.FileDir + record.FileName));
            row->setText(1, ToQString(record.CodeName));
            row->setText(2, ToQString(record.FileTime.substr(0, 10)));
            row->setSizeHint(0, QSize(0, 22));
            SetLabel(threatsLabel, texts::ThreatsFound + std::to_string(ScanJob->ThreatCount()));
            threatsLabel->repaint();
            return;
        }
        case WM_SCAN_FINISHED:
            if (!ScanJob) return;
            ScanEnd = TClock::now();
            SetLabel(statusLabel, texts::ScanCompleted);
            statusLabel->repaint();
            DropScanJob();
            ScanFinishedLook();
            return;
        case WM_TRAY_ICON:
            if (lParam == WM_LBUTTONDBLCLK || lParam == WM_RBUTTONUP) trayMenu->popup(QCursor::pos());
            return;
        case WM_CODE_UPDATED:
            // The new database replaces the old one rather than running beside it, in real-time
            // protection too; one that cannot be used leaves protection with the signatures it has.
            if (LoadSignatures() && ProtectionThread) ProtectionThread->Configure(FeatureCodes);
            ShowSignatureDate();
            return;
        default:
            return;
    }
}

void TMainWindow::SetLabel(TLabel* label, const std::string& text) {
    label->setText(ToQString(text));
    label->adjustSize();
}

void TMainWindow::ShowSignatureDate() {
    SetLabel(signatureDateLabel, texts::SignatureDate + CodeDate + texts::CheckForUpdates);
}

void TMainWindow::FormCreate() {
    AppDir = options_.AppDir;
    ScanResults.Clear();
    resultList->setUniformRowHeights(true);
    RowButtons.clear();
    ExcludePaths.clear();
    ProtectPaths.clear();
    ScanSuffixes.clear();
    FeatureCodes.clear();
    // The background services, made but not started.
    AutoUpdateThread = std::make_unique<TUpdateJob>(this, true, options_.Mirrors);
    // Told on the update thread; shown on the tray icon, queued to the main thread.
    AutoUpdateThread->SetOnWarning([this](const std::string& message) {
        QMetaObject::invokeMethod(this, [this, text = QString::fromUtf8(message)] {
            if (trayIcon) trayIcon->setToolTip(text);
        }, Qt::QueuedConnection);
    });
    AutoUpdateThread->SetTiming(options_.UpdateTick, 86400, std::chrono::milliseconds(15000));
    Watchers.clear();
    ProtectQueue.Clear();
    ProtectionThread = std::make_unique<TProtectionWorker>();
}

void TMainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) return;
    shown_ = true;
    // Like the first message of the loop: the window is on screen before its boxes can appear.
    QMetaObject::invokeMethod(this, &TMainWindow::FormShow, Qt::QueuedConnection);
}

void TMainWindow::FormShow() {
    SecondInstance = false;
    if (!instanceLock_.Acquire(options_.InstanceName)) {
        QMessageBox::warning(this, ToQString(texts::Warning),
                             ToQString(texts::Caption + texts::AlreadyRunning));
        SecondInstance = true;
        closing_ = true;
        close();
        QCoreApplication::quit();
        return;
    }
    ReadConfig([this](const std::string& error) {
        QMessageBox::critical(QApplication::activeWindow() ? QApplication::activeWindow() : this,
                              ToQString(texts::Error), ToQString(error));
    });
    AddTrayIcon();
    auto hasSuffix = [](std::string_view suffix) {
        return std::any_of(ScanSuffixes.begin(), ScanSuffixes.end(),
                           [&](const std::string& s) { return UpperCase(s) == suffix; });
    };
    aspBox->setChecked(hasSuffix("ASP"));
    phpBox->setChecked(hasSuffix("PHP"));
    aspxBox->setChecked(hasSuffix("ASPX"));
    pathEdit->clear();
    SetLabel(scannedLabel, "");
    SetLabel(threatsLabel, "");
    SetLabel(ipLabel, texts::CurrentIp + LocalIpAddress());
    otherSuffixesEdit->setText(ToQString(ManualSuffixes));
    SetLabel(statusLabel, "");
    HighlightedPair = -1;
    DeletingRow = false;
    CreatingPair = false;
    ClearResultRows();
    ApplyStartAtLogon(RealtimeProtect, options_.AutostartDir, options_.ProgramPath);
    LoadSignatures();
    ShowSignatureDate();
    StartBackgroundServices();
}

bool TMainWindow::LoadSignatures() {
    FeatureCodes.clear();
    std::string error, warning;
    if (LoadDatabaseForUse(AppDir + "/scandata.dll", FeatureCodes, CodeDate, error, warning)) {
        if (!warning.empty() && trayIcon) trayIcon->setToolTip(QString::fromUtf8(warning));
        return true;
    }
    // A database that finds nothing is shown as no database at all, and said why.
    FeatureCodes.clear();
    CodeDate = texts::NoSignatureFile;
    if (trayIcon) trayIcon->setToolTip(QString::fromUtf8(error));
    return false;
}

TAllowList TMainWindow::LoadAllowList() {
    TAllowList allowed;
    if (std::string error; !allowed.Load(AllowListFile(AppDir), error) && trayIcon) {
        trayIcon->setToolTip(QString::fromUtf8(error));
    }
    return allowed;
}

void TMainWindow::closeEvent(QCloseEvent* event) {
    if (!closing_) {
        // The close box, the window menu's close and Alt+F4 only minimise.
        event->ignore();
        WMSysCommand(SC_CLOSE);
        return;
    }
    FormClose();
    event->accept();
}

void TMainWindow::WMSysCommand(int command) {
    if (command == SC_CLOSE) command = SC_MINIMIZE;
    if (command == SC_MINIMIZE) showMinimized();
}

void TMainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized()) ApplicationMinimize();
}

void TMainWindow::ApplicationMinimize() {
    // Leave the taskbar only when a tray icon can bring the window back.
    if (!trayIcon || !QSystemTrayIcon::isSystemTrayAvailable()) return;
    QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
}

void TMainWindow::FormClose() {
    if (SecondInstance) return;
    if (ScanRunning()) ScanJob->RequestStop();
    if (!BoundedWait([this] { return !ScanRunning(); })) {
        // It keeps running until the process ends; it must never be destroyed under itself.
        static_cast<void>(ScanJob.release());
        static_cast<void>(scanMailbox_.release());
        abandonedWorkers_ = true;
    } else {
        DropScanJob();
    }
    StopBackgroundServices();
    ClearResultRows();
    StopProtectionWorker();
}

bool TMainWindow::BoundedWait(const std::function<bool()>& finished) {
    // No messages are handled during this wait: at most 101 steps of 100 ms.
    for (int step = 0; step < 101 && !finished(); ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return finished();
}

template <typename Worker>
void TMainWindow::StopOrAbandon(std::unique_ptr<Worker>& worker) {
    if (!worker) return;
    worker->RequestStop();
    if (BoundedWait([&] { return static_cast<bool>(worker->Finished); })) {
        worker.reset();
    } else {
        // Left running until the process ends: destroying it would wait for it.
        static_cast<void>(worker.release());
        abandonedWorkers_ = true;
    }
}

void TMainWindow::StartBackgroundServices() {
    AutoUpdateThread->Start();
    if (AutoUpdate) AutoUpdateThread->Paused = false;
    const bool active = ScanAutoProtect || RealtimeProtect || ScanHeuristic;
    for (const std::string& dir : ProtectPaths) Watchers.push_back(CreateWatcher(dir, active));
    ProtectionThread->Configure(FeatureCodes);
    ProtectionThread->SetAllowList(LoadAllowList());
    ProtectionThread->SetBurstLimit(MaxQuarantineBurst);
    // Told on the worker thread; shown on the tray icon, queued to the main thread.
    ProtectionThread->SetNotice([this](const std::string& message) {
        QMetaObject::invokeMethod(this, [this, message] {
            if (!trayIcon) return;
            const bool burst = ProtectionThread && ProtectionThread->BurstStopped();
            const QString text = ToQString(burst ? texts::BurstStopped : message);
            trayIcon->setToolTip(text);
            trayIcon->showMessage(ToQString(texts::Caption), text, QSystemTrayIcon::Warning);
        }, Qt::QueuedConnection);
    });
    ProtectionThread->Paused = false;
    ProtectionThread->Start();
}

std::unique_ptr<TDirectoryWatcher> TMainWindow::CreateWatcher(const std::string& dir, bool active) {
    auto watcher = std::make_unique<TDirectoryWatcher>(*this);
    watcher->SetNotifyFilters({nfFileNameChange, nfDirNameChange, nfWriteChange});
    watcher->SetWatchedDir(dir);
    watcher->SetOnChange([this](TFileOperation operation, const std::string& name1,
                                const std::string& name2) { QueueChangedFile(operation, name1, name2); });
    // What happens to the watch itself (a folder missing, watched again, the kernel's watch
    // limit) goes to the day's protection log and shows on the tray icon.
    watcher->SetOnStatus([this](const std::string& message) {
        if (trayIcon) trayIcon->setToolTip(ToQString(message));
        if (ProtectionThread) ProtectionThread->LogEvent(message);
    });
    watcher->SetWatchSubTree(true);
    watcher->SetActived(active);
    return watcher;
}

void TMainWindow::StopBackgroundServices() {
    StopOrAbandon(AutoUpdateThread);
    Watchers.clear();
}

void TMainWindow::StopProtectionWorker() { StopOrAbandon(ProtectionThread); }

void TMainWindow::RunSync(std::function<void()> step) {
    if (QThread::currentThread() == thread()) {
        step();
        return;
    }
    QMetaObject::invokeMethod(this, std::move(step), Qt::BlockingQueuedConnection);
}

void TMainWindow::FormDestroy() {
    if (trayIcon) trayIcon->hide();
}

void TMainWindow::QueueChangedFile(TFileOperation operation, const std::string& fileName1,
                                        const std::string& fileName2) {
    webward::QueueChangedFile(operation, fileName1, fileName2);
}

void TMainWindow::DropScanJob() {
    ScanJob.reset();  // its thread has posted its last message: the join is immediate
    scanMailbox_.reset();
    ++scanGeneration_;
}

void TMainWindow::ScanFinishedLook() {
    scanButton->Tag = 0;
    scanButton->CopyPicture(*scanButtonLook);
    scanTimer->stop();
}

void TMainWindow::ScanTimerTick() {
    if (statusLabel->isHidden() || !statusLabel->text().contains(ToQString(texts::Scanning)) || !ScanRunning()) {
        return;
    }
    statusLabel->Tag = (statusLabel->Tag + 1) % 4;
    SetLabel(statusLabel, texts::Scanning + std::string(static_cast<std::size_t>(statusLabel->Tag) + 1, '.'));
}

bool TMainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Enter) HoverEnter(watched);
    else if (event->type() == QEvent::Leave) HoverLeave(watched);
    else if (watched == pathEdit && event->type() == QEvent::MouseButtonDblClick) BrowseForFolder();
    return QWidget::eventFilter(watched, event);
}

std::array<TMainWindow::TButtonLooks, 6> TMainWindow::ButtonLooks() const {
    return {{{scanButton, scanButtonLook, scanButtonHoverLook},
             {stopButton, stopButtonLook, stopButtonHoverLook},
             {reportButton, reportButtonLook, reportButtonHoverLook},
             {exitButton, exitButtonLook, exitButtonHoverLook},
             {supportButton, supportButtonLook, supportButtonHoverLook},
             {consoleButton, consoleButtonLook, consoleButtonHoverLook}}};
}

void TMainWindow::HoverEnter(QObject* control) {
    for (const TButtonLooks& looks : ButtonLooks()) {
        if (control == looks.button) looks.button->CopyPicture(*looks.hover);
    }
}

void TMainWindow::HoverLeave(QObject* control) {
    for (const TButtonLooks& looks : ButtonLooks()) {
        // The scan button keeps its look while a scan runs.
        if (control == looks.button && !(looks.button == scanButton && scanButton->Tag != 0)) {
            looks.button->CopyPicture(*looks.normal);
        }
    }
}

void TMainWindow::AddTrayIcon() {
    if (trayIcon) return;
    trayIcon = new QSystemTrayIcon(artwork::AppIcon(), this);
    // The tip holds at most 63 bytes of text.
    trayIcon->setToolTip(ToQString(texts::Caption.substr(0, 63)));
    connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
            case QSystemTrayIcon::DoubleClick: WndProc(WM_TRAY_ICON, 0, WM_LBUTTONDBLCLK); break;
            case QSystemTrayIcon::Context: WndProc(WM_TRAY_ICON, 0, WM_RBUTTONUP); break;
            case QSystemTrayIcon::Trigger: WndProc(WM_TRAY_ICON, 0, WM_LBUTTONDOWN); break;
            case QSystemTrayIcon::MiddleClick: WndProc(WM_TRAY_ICON, 0, WM_MBUTTONDOWN); break;
            default: break;
        }
    });
    trayIcon->show();
}

void TMainWindow::RestoreWindow() {
    showNormal();
    raise();
    activateWindow();
}

void TMainWindow::OpenSite() { QDesktopServices::openUrl(QUrl(QString::fromStdString(options_.SiteUrl))); }

void TMainWindow::VisitSiteClick() { OpenSite(); }

void TMainWindow::HelpClick() { OpenSite(); }

void TMainWindow::Exit() {
    closing_ = true;
    close();
    // A window hidden in the tray does not end the application by closing.
    QCoreApplication::quit();
}

void TMainWindow::ExitClick() { Exit(); }

void TMainWindow::ExitButtonClick() { Exit(); }

void TMainWindow::SupportButtonClick() { supportMenu->popup(QCursor::pos()); }

void TMainWindow::CreateMenus() {
    trayMenu = new QMenu(this);
    trayMenu->setObjectName("trayMenu");
    auto item = [](QMenu* menu, const char* name, const std::string& caption) {
        QAction* action = menu->addAction(ToQString(caption));
        action->setObjectName(name);
        return action;
    };
    openScanAction = item(trayMenu, "openScanAction", texts::OpenScan);
    protectionAction = item(trayMenu, "protectionAction", texts::RealtimeProtection);
    protectionLogAction = item(trayMenu, "protectionLogAction", texts::ProtectionLog);
    updateNowAction = item(trayMenu, "updateNowAction", texts::UpdateNow);
    visitSiteAction = item(trayMenu, "visitSiteAction", texts::VisitSite);
    exitAction = item(trayMenu, "exitAction", texts::Exit);
    connect(openScanAction, &QAction::triggered, this, &TMainWindow::RestoreWindow);
    connect(protectionAction, &QAction::triggered, this, &TMainWindow::OpenConsole);
    connect(protectionLogAction, &QAction::triggered, this, &TMainWindow::OpenProtectionLog);
    connect(updateNowAction, &QAction::triggered, this, &TMainWindow::TrayUpdateNowClick);
    connect(visitSiteAction, &QAction::triggered, this, &TMainWindow::VisitSiteClick);
    connect(exitAction, &QAction::triggered, this, &TMainWindow::ExitClick);

    supportMenu = new QMenu(this);
    supportMenu->setObjectName("supportMenu");
    helpAction = item(supportMenu, "helpAction", texts::Help);
    getUpdatesAction = item(supportMenu, "getUpdatesAction", texts::GetUpdates);
    aboutMenu = supportMenu->addMenu(ToQString(texts::About));
    aboutMenu->setObjectName("aboutMenu");
    versionAction = item(aboutMenu, "versionAction", texts::Version);
    productNameAction = item(aboutMenu, "productNameAction", texts::ProductName);
    connect(helpAction, &QAction::triggered, this, &TMainWindow::HelpClick);
    connect(getUpdatesAction, &QAction::triggered, this, &TMainWindow::GetUpdatesClick);
}

}  // namespace webward
