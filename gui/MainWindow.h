// The main window: start-up and shutdown, the window messages of the whole program, the scan
// controls and results list, the report, the tray icon and its menus.
//
// Workers reach it only through TMessageTarget: Post queues a message as a Qt event, Send runs it
// on the main thread and waits. Every scan job gets a mailbox of its own, so that the messages of
// a job that is no longer current are recognised and dropped.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gui/Widgets.h"
#include "platform/Desktop.h"
#include "platform/MainThread.h"
#include "platform/WindowMessages.h"
#include "config/Settings.h"
#include "engine/SignatureSet.h"
#include "protect/ProtectionService.h"
#include "protect/ThreatHook.h"
#include "scan/ScanJob.h"
#include "update/UpdateJob.h"

namespace webward {

// One results row's pair of buttons.
struct TRowButtons {
    std::int32_t Removed = 0;  // 1 once the row was deleted and the pictures freed
    TImage* ShowButton = nullptr;
    TImage* DeleteButton = nullptr;
};

class TMainWindow : public QWidget, public TMessageTarget, public TMainThreadCalls {
    Q_OBJECT
public:
    // Where the window finds its surroundings; the program passes the real ones, tests their own.
    struct TOptions {
        std::string DataDir;                              // GBK text, no trailing "/"
        std::string AutostartDir = "/etc/xdg/autostart";  // the start-at-log-on folder
        std::string InstanceName;                         // the single-instance lock
        std::string ProgramPath;                          // written into the autostart entry
        std::string SiteUrl;                              // the maker's site
        std::vector<std::string> Mirrors = DefaultMirrors();  // the update mirrors
        std::chrono::milliseconds UpdateTick{1000};       // one tick of the update threads
    };

    using TClock = std::chrono::system_clock;

    explicit TMainWindow(TOptions options);
    ~TMainWindow() override;

    // TMessageTarget: safe from any thread.
    void Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;
    void Send(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override;

    // TMainThreadCalls: the watchers hand their changes over here.
    void RunSync(std::function<void()> step) override;

    // Handles one window message on the main thread.
    void WndProc(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

    // True when a worker had to be left running at close; the process must then end without
    // destroying what that worker still uses.
    bool HasAbandonedWorkers() const { return abandonedWorkers_; }
    // The window's scan job mailbox generation: tests use it to post as an earlier job would.
    std::uint64_t ScanGeneration() const { return scanGeneration_; }
    void PostScanMessage(std::uint64_t generation, unsigned message, std::uintptr_t wParam);

    // Handlers, named after their controls and events.
    void FormCreate();
    void FormShow();
    void FormClose();
    void FormDestroy();
    void WMSysCommand(int command);
    void ApplicationMinimize();
    void ScanTimerTick();
    void HoverEnter(QObject* control);
    void HoverLeave(QObject* control);

    void StartScan();
    void StopScan();
    void ShowReport();
    void BrowseForFolder();
    void HighlightSelectedRow();
    void ShowFileOfRow(int tag);
    void DeleteFileOfRow(int tag);
    // Adds the selected row's file to the data folder's allow list, after asking, and takes the
    // row away: neither a scan nor protection flags that file again.
    void TrustFileOfRow();
    // Moves the selected row's file into the data folder's quarantine, after asking, as protection
    // moves a threat (a sealed record, restorable), if the copy is still the threat the scan
    // found; the row goes only when the file did.
    void QuarantineFileOfRow();
    // The selected row's file, once the administrator said yes to title/before FILE after; nothing
    // when no file row is selected or the answer was no.
    struct TRowFile {
        QTreeWidgetItem* Row;
        int Tag;
        std::string File;
        QWidget* Owner;  // of the boxes that follow
    };
    std::optional<TRowFile> ConfirmFileOfRow(const std::string& title, const std::string& before, const std::string& after);
    // Takes a results row and its buttons away.
    void RemoveRow(QTreeWidgetItem* row, int tag);
    // The data folder's allow list; one that cannot be read allows nothing, said on the tray icon.
    TAllowList LoadAllowList();

    // The background services and the commands that reach them.
    void StartBackgroundServices();
    void StopBackgroundServices();
    void StopProtectionWorker();
    const TOptions& Options() const { return options_; }
    const std::string& DataDir() const { return options_.DataDir; }

    // The settings of the program, which the settings windows edit in place.
    TSettings& Settings() { return settings_; }
    // Puts the settings in force for the running scan and for what protection judges, and writes
    // Config.xml; the watchers follow at ApplySettings.
    void StoreSettings();
    // StoreSettings, then the watchers, the update's pause and the start at log-on follow the
    // switches.
    void ApplySettings();
    // The signatures in use; none while no usable database is loaded.
    const TSignatureSetPtr& Signatures() const { return signatures_; }
    // The records of the current scan.
    TScanResults& ScanResults() { return scanResults_; }
    void OpenConsole();
    void ConsoleButtonClick();
    void OpenProtectionLog();
    void TrayUpdateNowClick();
    void GetUpdatesClick();
    void SignatureDateClick();

    void AddTrayIcon();
    void RestoreWindow();
    void VisitSiteClick();
    void HelpClick();
    void ExitClick();
    void ExitButtonClick();
    void SupportButtonClick();

    // Controls.
    QWidget* titlePanel;
    TImage* titleStrip;
    TImage* titleLabelsBackground;
    TLabel* threatLevelLabel;
    TLabel* ipLabel;
    TImage* consoleButton;
    TImage* supportButton;
    QLineEdit* pathEdit;
    QGroupBox* typeGroup;
    QCheckBox* aspBox;
    QCheckBox* phpBox;
    QCheckBox* aspxBox;
    QCheckBox* otherBox;
    QLineEdit* otherSuffixesEdit;
    TImage* scanButton;
    TImage* stopButton;
    TImage* reportButton;
    TImage* listHeader;
    TResultListView* resultList;
    TImage* statusBar;
    TLabel* signatureDateLabel;
    TLabel* scannedLabel;
    TLabel* threatsLabel;
    TLabel* statusLabel;
    TImage* exitButton;
    QTimer* scanTimer;
    // Hidden holders of the picture buttons' normal and hover looks, and of the row
    // buttons' normal and selected looks.
    TImage* scanButtonLook;
    TImage* scanButtonHoverLook;
    TImage* stopButtonLook;
    TImage* stopButtonHoverLook;
    TImage* reportButtonLook;
    TImage* reportButtonHoverLook;
    TImage* exitButtonLook;
    TImage* exitButtonHoverLook;
    TImage* supportButtonLook;
    TImage* supportButtonHoverLook;
    TImage* consoleButtonLook;
    TImage* consoleButtonHoverLook;
    TImage* rowShowLook;
    TImage* rowShowSelectedLook;
    TImage* rowDeleteLook;
    TImage* rowDeleteSelectedLook;
    QMenu* trayMenu;
    QAction* openScanAction;
    QAction* protectionAction;
    QAction* protectionLogAction;
    QAction* updateNowAction;
    QAction* visitSiteAction;
    QAction* exitAction;
    QMenu* supportMenu;
    QAction* helpAction;
    QAction* getUpdatesAction;
    QMenu* aboutMenu;
    QAction* versionAction;
    QAction* productNameAction;
    QSystemTrayIcon* trayIcon = nullptr;
    QMenu* rowMenu;
    QAction* trustAction;
    QAction* quarantineAction;

    // Fields.
    std::int32_t HighlightedPair = -1;
    bool CreatingPair = false;
    bool DeletingRow = false;
    bool SecondInstance = false;
    std::unique_ptr<TScanJob> ScanJob;
    // The verdict cache of the scan running (verdicts-desktop.cache in the data folder), saved
    // when it ends under the switches it started with; none when the data folder holds none.
    std::unique_ptr<TVerdictCache> scanCache_;
    bool scanCacheLowRisk_ = false;  // the switches scanCache_ was opened under
    bool scanCacheHeuristics_ = false;
    // Opens scanCache_ for a scan of `suffixes` under the settings in force.
    void OpenScanCache(const std::vector<std::string>& suffixes, const TAllowList& allowed);
    // Saves it when the switches are those it started with; drops it either way.
    void CloseScanCache();
    std::vector<std::unique_ptr<TRowButtons>> RowButtons;
    TClock::time_point ScanStart{};
    TClock::time_point ScanEnd{};
    std::int32_t LastScannedCount = 0;
    std::string ScanCriteria;
    std::string ScanFolder;  // the folder of the scan the results come from (GBK)
    std::unique_ptr<TUpdateJob> AutoUpdateThread;
    std::unique_ptr<TProtectionService> Protection;
    // Config.xml's program run for each threat protection finds; the worker thread takes it under
    // the mutex, so a console change never races a threat.
    std::mutex threatHookMutex_;
    std::shared_ptr<TThreatHook> threatHook_;
    // Hooks replaced by a console change, kept until the window goes: a hook's end waits for its
    // runs, which neither the window nor a judge may wait for.
    std::vector<std::shared_ptr<TThreatHook>> retiredHooks_;
    std::string threatHookProgram_;
    void UseThreatHook(const std::string& program);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where one scan job posts: tags each message with the job's generation.
    class TScanMailbox : public TMessageTarget {
    public:
        TScanMailbox(TMainWindow& form, std::uint64_t generation)
            : form_(form), generation_(generation) {}
        void Post(unsigned message, std::uintptr_t wParam, std::intptr_t) override {
            form_.PostScanMessage(generation_, message, wParam);
        }
        void Send(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
            form_.Send(message, wParam, lParam);
        }

    private:
        TMainWindow& form_;
        std::uint64_t generation_;
    };

    // Each picture button with the holders of its normal and hover looks.
    struct TButtonLooks {
        TImage* button;
        TImage* normal;
        TImage* hover;
    };
    std::array<TButtonLooks, 6> ButtonLooks() const;

    void CreateControls();
    void CreateMenus();
    void SetLabel(TLabel* label, const std::string& text);
    void ShowSignatureDate();
    // Loads the data folder's scandata.dll; one that is missing, unreadable or finds nothing
    // leaves no signatures in use and shows the missing-database text, and gives false.
    bool LoadSignatures();
    // The date shown: the database's, or the missing-database text.
    std::string SignatureDate() const;
    bool ScanRunning() const { return ScanJob && !ScanJob->Finished(); }
    void ScanFinishedLook();
    void ClearResultRows();
    void DropScanJob();
    void DrawResultRow(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index);
    QPoint CellCentre(const QModelIndex& index, int column) const;
    void DrawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index);
    QTreeWidgetItem* SelectedRow() const;
    int PairOf(const QTreeWidgetItem* row) const;
    void OpenSite();
    void Exit();
    // Runs one one-shot update and keeps the window responsive until it has finished.
    void UpdateNow();
    // Waits at most 101 steps of 100 ms, handling no messages; false when it never finished.
    bool BoundedWait(const std::function<bool()>& finished);
    template <typename Worker, typename Finished>
    void StopOrAbandon(std::unique_ptr<Worker>& worker, Finished finished);

    TOptions options_;
    TSettings settings_;
    TSignatureSetPtr signatures_;
    TScanResults scanResults_;
    TInstanceLock instanceLock_;
    bool shown_ = false;
    bool closing_ = false;
    bool abandonedWorkers_ = false;
    std::uint64_t scanGeneration_ = 0;
    // The current job's mailbox; it outlives the job's thread (see the destructor).
    std::unique_ptr<TScanMailbox> scanMailbox_;
};

}  // namespace webward
