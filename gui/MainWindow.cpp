/*
 * Runs the main window and owns what works behind it: the scan job, the update job, the protection
 * service, the tray icon and the settings. The constructor makes the two services without starting
 * them; the first show queues FormShow, which takes the instance lock, reads the settings, loads
 * the signatures and starts the services. Worker threads reach the window through posted events,
 * queued calls or blocking calls that run on the main thread. Exit sets closing_ so that
 * closeEvent runs FormClose, which stops the workers within a time limit.
 */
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
#include "platform/GbkText.h"
#include "protect/Quarantine.h"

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

// Lists the messages checked against the scan generation; a new message sent through
// PostScanMessage must be added here, or one from a replaced job would reach WndProc.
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
    Protection.reset();
}

void TMainWindow::Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    QCoreApplication::postEvent(this, new TWindowMessageEvent(message, wParam, lParam, 0));
}

void TMainWindow::PostScanMessage(std::uint64_t generation, unsigned message, std::uintptr_t wParam) {
    QCoreApplication::postEvent(this, new TWindowMessageEvent(message, wParam, 0, generation));
}

// Returns only after WndProc has handled the message. On the window's own thread it calls WndProc
// directly, because a blocking queued call to the same thread would deadlock.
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
            // Kept in a member, because the job and its counter are gone once the scan has
            // finished.
            LastScannedCount = ScanJob->ScannedCount();
            // Ends with what could not be read, when anything could not.
            SetLabel(scannedLabel, texts::Scanned() + std::to_string(LastScannedCount) +
                                 (ScanJob->UnreadableCount() > 0
                                      ? texts::Unreadable() + std::to_string(ScanJob->UnreadableCount())
                                      : std::string()));
            scannedLabel->repaint();
            return;
        case WM_SCAN_FOUND: {
            // wParam is an index into scanResults_, not a pointer; an index past the end is
            // ignored.
            if (!ScanJob || wParam >= scanResults_.Count()) return;
            const TScanRecord record = scanResults_.At(wParam);
            auto* row = new QTreeWidgetItem(resultList);
            row->setText(0, ToQString(record.FileDir + record.FileName));
            row->setText(1, ToQString(record.CodeName));
            row->setText(2, ToQString(record.FileTime.substr(0, 10)));
            row->setSizeHint(0, QSize(0, 22));
            SetLabel(threatsLabel, texts::ThreatsFound() + std::to_string(ScanJob->ThreatCount()));
            threatsLabel->repaint();
            return;
        }
        case WM_SCAN_FINISHED:
            if (!ScanJob) return;
            ScanEnd = TClock::now();
            SetLabel(statusLabel, texts::ScanCompleted());
            statusLabel->repaint();
            DropScanJob();
            ScanFinishedLook();
            return;
        case WM_TRAY_ICON:
            // A double click or a right click opens the menu; AddTrayIcon also sends single left
            // and middle clicks, which end here without effect.
            if (lParam == WM_LBUTTONDBLCLK || lParam == WM_RBUTTONUP) trayMenu->popup(QCursor::pos());
            return;
        case WM_CODE_UPDATED:
            // The new database replaces the old one rather than running beside it, in real-time
            // protection too; one that cannot be used leaves protection with the signatures it has.
            if (LoadSignatures() && Protection) Protection->UseSignatures(signatures_);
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
    SetLabel(signatureDateLabel, texts::SignatureDate() + SignatureDate() + texts::CheckForUpdates());
}

std::string TMainWindow::SignatureDate() const { return signatures_ ? signatures_->Date() : texts::NoSignatureFile(); }

// Runs in the constructor after CreateControls, because it uses resultList. Only defaults are set
// here; the stored settings and the signatures are read later by FormShow.
void TMainWindow::FormCreate() {
    scanResults_.Clear();
    resultList->setUniformRowHeights(true);
    RowButtons.clear();
    settings_ = {};
    signatures_.reset();
    // The background services, made but not started.
    AutoUpdateThread = std::make_unique<TUpdateJob>(this, true, DataDir(), options_.Mirrors);
    // Told on the update thread; shown on the tray icon, queued to the main thread.
    AutoUpdateThread->SetOnWarning([this](const std::string& message) {
        // The text is converted into the queued call's own copy, as the reference may be gone when
        // the main thread runs it. trayIcon is tested there because FormShow creates it later than
        // this.
        QMetaObject::invokeMethod(this, [this, text = QString::fromUtf8(message)] {
            if (trayIcon) trayIcon->setToolTip(text);
        }, Qt::QueuedConnection);
    });
    AutoUpdateThread->SetTiming(options_.UpdateTick, 86400, std::chrono::milliseconds(15000));
    Protection = std::make_unique<TProtectionService>(*this, DataDir());
}

void TMainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window restored from the tray is shown again, and a second FormShow would start the
    // services twice.
    if (shown_) return;
    shown_ = true;
    // Like the first message of the loop: the window is on screen before its boxes can appear.
    QMetaObject::invokeMethod(this, &TMainWindow::FormShow, Qt::QueuedConnection);
}

void TMainWindow::FormShow() {
    SecondInstance = false;
    // The lock comes before the configuration is touched, so a second instance neither writes it
    // nor starts services.
    if (!instanceLock_.Acquire(options_.InstanceName)) {
        QMessageBox::warning(this, ToQString(texts::Warning()),
                             ToQString(texts::Caption() + texts::AlreadyRunning()));
        SecondInstance = true;
        // Lets closeEvent accept the close instead of minimising; SecondInstance makes FormClose
        // return at once.
        closing_ = true;
        close();
        QCoreApplication::quit();
        return;
    }
    static_cast<void>(SeedConfig(DataDir()));  // a first run's defaults; a failure leaves the built-in ones
    // A failed read shows the error and keeps settings_ as FormCreate left it, with the built-in
    // values.
    if (TResult<TSettings> read = ReadConfig(DataDir(), settings_)) {
        settings_ = std::move(*read);
    } else {
        QMessageBox::critical(QApplication::activeWindow() ? QApplication::activeWindow() : this,
                              ToQString(texts::Error()), QString::fromUtf8(read.Error()));
    }
    // Comes before LoadSignatures, which reports problems in the icon's tip and stays silent
    // without an icon.
    AddTrayIcon();
    // Compares in upper case, so a stored "php" ticks the box for "PHP"; the argument must itself
    // be upper case.
    auto hasSuffix = [this](std::string_view suffix) {
        return std::any_of(settings_.ScanSuffixes.begin(), settings_.ScanSuffixes.end(),
                           [&](const std::string& s) { return UpperCase(s) == suffix; });
    };
    aspBox->setChecked(hasSuffix("ASP"));
    phpBox->setChecked(hasSuffix("PHP"));
    aspxBox->setChecked(hasSuffix("ASPX"));
    pathEdit->clear();
    SetLabel(scannedLabel, "");
    SetLabel(threatsLabel, "");
    SetLabel(ipLabel, texts::CurrentIp() + LocalIpAddress());
    otherSuffixesEdit->setText(ToQString(settings_.ManualSuffixes));
    SetLabel(statusLabel, "");
    HighlightedPair = -1;
    DeletingRow = false;
    CreatingPair = false;
    ClearResultRows();
    ApplyStartAtLogon(settings_.RealtimeProtect, options_.AutostartDir, options_.ProgramPath);
    // Loaded before the services start, because Protection->Start takes the set and the update job
    // its date.
    LoadSignatures();
    ShowSignatureDate();
    StartBackgroundServices();
}

// Replaces signatures_ whatever the outcome: a failed load leaves it null and returns false. A set
// that loads with a warning still counts as success, and the warning goes into the tray tip.
bool TMainWindow::LoadSignatures() {
    std::string warning;
    TResult<TSignatureSetPtr> loaded = LoadSignatureSet(SignatureFileOf(DataDir()), &warning);
    // A database that finds nothing is shown as no database at all, and said why.
    signatures_ = loaded ? *loaded : nullptr;
    // With no set loaded this passes the text for a missing file in place of a date.
    if (AutoUpdateThread) AutoUpdateThread->SetKnownDate(SignatureDate());
    const std::string& told = loaded ? warning : loaded.Error();
    if (!told.empty() && trayIcon) trayIcon->setToolTip(QString::fromUtf8(told));
    return loaded.Ok();
}

TAllowList TMainWindow::LoadAllowList() {
    TAllowList allowed;
    if (const TStatus loaded = allowed.Load(AllowListFile(DataDir())); !loaded && trayIcon) {
        trayIcon->setToolTip(QString::fromUtf8(loaded.Error()));
    }
    return allowed;
}

void TMainWindow::closeEvent(QCloseEvent* event) {
    // Exit and a second instance set closing_ before they call close; without it the window stays
    // alive and is minimised.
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
    // Close becomes minimise, which leads to changeEvent and from there, if a tray is available,
    // to hiding the window; other commands are ignored.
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
    // Queued, so the window is hidden after the state change has been dealt with, not inside its
    // event.
    QMetaObject::invokeMethod(this, &QWidget::hide, Qt::QueuedConnection);
}

void TMainWindow::FormClose() {
    // In a second instance FormShow returned before starting anything, so there is nothing to
    // stop.
    if (SecondInstance) return;
    if (ScanRunning()) ScanJob->RequestStop();
    if (!BoundedWait([this] { return !ScanRunning(); })) {
        // It keeps running until the process ends; it must never be destroyed under itself.
        static_cast<void>(ScanJob.release());
        // The mailbox is given up with the job, whose thread may still post into it. DropScanJob
        // is skipped, so the scan cache is not closed under the job either.
        static_cast<void>(scanMailbox_.release());
        abandonedWorkers_ = true;
    } else {
        DropScanJob();
    }
    StopBackgroundServices();
    ClearResultRows();
    StopProtectionWorker();
}

// The condition is tested before each sleep, so finished work costs no delay; otherwise 101 steps
// of 100 ms end after about 10.1 seconds. A worker blocked in Send or RunSync cannot go on
// meanwhile, since the main thread handles no events.
bool TMainWindow::BoundedWait(const std::function<bool()>& finished) {
    // No messages are handled during this wait: at most 101 steps of 100 ms.
    for (int step = 0; step < 101 && !finished(); ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return finished();
}

// Shared by the update job and the protection service: Worker needs RequestStop, and finished
// tells when it has ended. An empty pointer is skipped. In each case worker is null afterwards, so
// methods that can run later test these pointers first.
template <typename Worker, typename Finished>
void TMainWindow::StopOrAbandon(std::unique_ptr<Worker>& worker, Finished finished) {
    if (!worker) return;
    worker->RequestStop();
    if (BoundedWait([&] { return finished(*worker); })) {
        worker.reset();
    } else {
        // Left running until the process ends: destroying it would wait for it.
        static_cast<void>(worker.release());
        abandonedWorkers_ = true;
    }
}

// Gives the protection worker its allow list, verdict cache, notices and threat reporter before
// Protection->Start is called, so that they are in place from the beginning.
void TMainWindow::StartBackgroundServices() {
    // Started even when automatic updates are off, so ApplySettings can switch them with Paused
    // alone.
    AutoUpdateThread->Start();
    if (settings_.AutoUpdate) AutoUpdateThread->Paused = false;
    TProtectionWorker& worker = Protection->Worker();
    worker.SetAllowList(LoadAllowList());
    // Without a key the verdict cache is left out and protection starts all the same.
    if (TResult<std::string> key = QuarantineKey(DataDir())) {
        Protection->UseVerdictCache(DataDir() + "/verdicts-protect.cache", *key);
    }
    // Told on the worker thread; shown on the tray icon, queued to the main thread.
    worker.SetNotice([this](TProtectionWorker::TNoticeKind kind, const std::string& message) {
        QMetaObject::invokeMethod(this, [this, kind, message] {
            if (!trayIcon) return;
            const bool burst = kind == TProtectionWorker::TNoticeKind::BurstStopped;
            const QString text = ToQString(burst ? texts::BurstStopped() : message);
            trayIcon->setToolTip(text);
            trayIcon->showMessage(ToQString(texts::Caption()), text, QSystemTrayIcon::Warning);
        }, Qt::QueuedConnection);
    });
    UseThreatHook(settings_.OnThreat);
    worker.SetThreatReporter([this](const TThreatReport& report) {
        // Takes its own reference under the lock and posts after releasing it, so UseThreatHook
        // can swap the hook meanwhile without destroying the one in use.
        std::shared_ptr<TThreatHook> hook;
        {
            const std::lock_guard lock(threatHookMutex_);
            hook = threatHook_;
        }
        // Never on the judge's time: the program waits its turn on the hook's own thread.
        if (hook) hook->Post(FactsOfReport(report));
    });
    // What happens to a watch shows on the tray icon too.
    Protection->SetOnWatchStatus([this](const TWatchStatus& status) {
        if (trayIcon) trayIcon->setToolTip(ToQString(status.Message));
    });
    Protection->Start(settings_, signatures_);
    // A file system mounted over or under a protected folder is watched again within a second.
    auto* mountTimer = new QTimer(this);
    connect(mountTimer, &QTimer::timeout, this, [this] {
        // StopProtectionWorker empties Protection while this timer can still be alive.
        if (Protection) Protection->CheckMounts();
    });
    mountTimer->start(1000);
}

void TMainWindow::UseThreatHook(const std::string& program) {
    // StoreSettings calls this whatever has changed, so an unchanged program keeps its present
    // hook.
    if (program == threatHookProgram_) return;
    std::shared_ptr<TThreatHook> hook = program.empty() ? nullptr : std::make_shared<TThreatHook>(PathToOs(program));
    const std::lock_guard lock(threatHookMutex_);
    // The old hook is kept rather than destroyed, so a reporter that still holds it does not drop
    // the last reference on the worker's thread.
    if (threatHook_) retiredHooks_.push_back(std::move(threatHook_));
    threatHook_ = std::move(hook);
    threatHookProgram_ = program;
}

// Puts settings_ in force for a running scan, the protection service and the threat hook, then
// writes it to disk. The path list windows call only this; ApplySettings goes on to the update
// pause, Protection->Apply and start at log-on.
void TMainWindow::StoreSettings() {
    if (ScanJob) {
        ScanJob->SetLowRisk(settings_.ScanLowRisk);
        ScanJob->SetHeuristics(settings_.ScanHeuristic);
    }
    if (Protection) Protection->UseSettings(settings_);
    UseThreatHook(settings_.OnThreat);
    static_cast<void>(WriteConfig(DataDir(), settings_));  // a failed write is not reported; the settings stay in force
}

void TMainWindow::ApplySettings() {
    StoreSettings();
    if (AutoUpdateThread) AutoUpdateThread->Paused = !settings_.AutoUpdate;
    if (Protection) Protection->Apply(settings_);
    ApplyStartAtLogon(settings_.RealtimeProtect, options_.AutostartDir, options_.ProgramPath);
}

// The update job is ended here, while Protection only stops watching and is ended later by
// StopProtectionWorker, after FormClose has cleared the result rows.
void TMainWindow::StopBackgroundServices() {
    StopOrAbandon(AutoUpdateThread, [](const TUpdateJob& job) { return static_cast<bool>(job.Finished); });
    if (Protection) Protection->StopWatching();
}

void TMainWindow::StopProtectionWorker() {
    StopOrAbandon(Protection, [](const TProtectionService& service) { return service.Finished(); });
}

// Runs a step on the main thread and returns when it is done, so worker code can touch widgets or
// settings through it. A call from the main thread runs the step in place, for the same reason as
// in Send.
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

// The order matters: the job goes first, since its thread posts into the mailbox, and the
// generation rises last. Messages stamped 3 may still be queued when scanGeneration_ becomes 4,
// and event() then drops them.
void TMainWindow::DropScanJob() {
    ScanJob.reset();  // its thread has posted its last message: the join is immediate
    CloseScanCache();
    scanMailbox_.reset();
    ++scanGeneration_;
}

void TMainWindow::ScanFinishedLook() {
    scanButton->Tag = 0;
    scanButton->CopyPicture(*scanButtonLook);
    scanTimer->stop();
}

void TMainWindow::ScanTimerTick() {
    // Leaves the label alone once another text has replaced the scanning text or the job has
    // ended.
    if (statusLabel->isHidden() || !statusLabel->text().contains(ToQString(texts::Scanning())) || !ScanRunning()) {
        return;
    }
    // Tag cycles through 0 to 3, shown as one to four dots: after 3 it becomes (3 + 1) % 4 = 0,
    // which is one dot.
    statusLabel->Tag = (statusLabel->Tag + 1) % 4;
    SetLabel(statusLabel, texts::Scanning() + std::string(static_cast<std::size_t>(statusLabel->Tag) + 1, '.'));
}

bool TMainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Enter) HoverEnter(watched);
    else if (event->type() == QEvent::Leave) HoverLeave(watched);
    else if (watched == pathEdit && event->type() == QEvent::MouseButtonDblClick) BrowseForFolder();
    return QWidget::eventFilter(watched, event);
}

// Ties each button to its normal and hover picture. HoverEnter and HoverLeave find the control by
// pointer, so one that is not listed changes nothing.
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
    trayIcon->setToolTip(ToQString(texts::Caption().substr(0, 63)));
    // Translates Qt's activation reasons into the mouse message numbers of a tray callback, so
    // WndProc alone decides which clicks act.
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
    // Must come before close, or closeEvent would refuse it and only minimise.
    closing_ = true;
    close();
    // A window hidden in the tray does not end the application by closing.
    QCoreApplication::quit();
}

void TMainWindow::ExitClick() { Exit(); }

void TMainWindow::ExitButtonClick() { Exit(); }

void TMainWindow::SupportButtonClick() { supportMenu->popup(QCursor::pos()); }

void TMainWindow::CreateMenus() {
    // The menus are children of the window, which deletes them. WndProc pops this one up itself;
    // AddTrayIcon does not attach it to the icon.
    trayMenu = new QMenu(this);
    trayMenu->setObjectName("trayMenu");
    auto item = [](QMenu* menu, const char* name, const std::string& caption) {
        QAction* action = menu->addAction(ToQString(caption));
        action->setObjectName(name);
        return action;
    };
    openScanAction = item(trayMenu, "openScanAction", texts::OpenScan());
    protectionAction = item(trayMenu, "protectionAction", texts::RealtimeProtection());
    protectionLogAction = item(trayMenu, "protectionLogAction", texts::ProtectionLog());
    updateNowAction = item(trayMenu, "updateNowAction", texts::UpdateNow());
    visitSiteAction = item(trayMenu, "visitSiteAction", texts::VisitSite());
    exitAction = item(trayMenu, "exitAction", texts::Exit());
    connect(openScanAction, &QAction::triggered, this, &TMainWindow::RestoreWindow);
    connect(protectionAction, &QAction::triggered, this, &TMainWindow::OpenConsole);
    connect(protectionLogAction, &QAction::triggered, this, &TMainWindow::OpenProtectionLog);
    connect(updateNowAction, &QAction::triggered, this, &TMainWindow::TrayUpdateNowClick);
    connect(visitSiteAction, &QAction::triggered, this, &TMainWindow::VisitSiteClick);
    connect(exitAction, &QAction::triggered, this, &TMainWindow::ExitClick);

    supportMenu = new QMenu(this);
    supportMenu->setObjectName("supportMenu");
    helpAction = item(supportMenu, "helpAction", texts::Help());
    getUpdatesAction = item(supportMenu, "getUpdatesAction", texts::GetUpdates());
    aboutMenu = supportMenu->addMenu(ToQString(texts::About()));
    aboutMenu->setObjectName("aboutMenu");
    versionAction = item(aboutMenu, "versionAction", texts::Version());
    productNameAction = item(aboutMenu, "productNameAction", texts::ProductName());
    connect(helpAction, &QAction::triggered, this, &TMainWindow::HelpClick);
    connect(getUpdatesAction, &QAction::triggered, this, &TMainWindow::GetUpdatesClick);
}

}  // namespace webward
