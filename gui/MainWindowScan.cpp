// The manual scan in the main window: starting and stopping the job, the results list with its
// row buttons, and the report.
#include <QApplication>
#include <QBuffer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPainter>
#include <QUrl>

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <thread>

#include "config/Settings.h"
#include "engine/SignatureDatabase.h"
#include "gui/Artwork.h"
#include "gui/Language.h"
#include "gui/MainWindow.h"
#include "gui/Texts.h"
#include "platform/DataFolder.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"
#include "protect/Quarantine.h"
#include "scan/ScanReport.h"
#include "verdict/Verdict.h"

namespace webward {

namespace {

// Shows a file selected in the desktop's file manager, or opens its folder when no file manager
// answers on the session bus.
void RevealInFileManager(const std::string& path, QObject* context) {
    const QString osPath = QString::fromStdString(Gb18030ToUtf8Lossy(path));
    const QUrl file = QUrl::fromLocalFile(osPath);
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(osPath).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is nobody to ask, so the folder is opened at once.
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems");
    // ShowItems takes a list of addresses and a start-up id; the empty string means there is none.
    call << QStringList{file.toString()} << QString();
    // The call does not wait, so a slow file manager cannot freeze the window. An error, which
    // includes no answer within 5000 ms, opens the folder instead. The handler holds the folder by
    // value because this function has returned by then, and the watcher is removed with
    // deleteLater because it is still sending its own signal.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [folder](QDBusPendingCallWatcher* finished) {
                         if (finished->isError()) QDesktopServices::openUrl(folder);
                         finished->deleteLater();
                     });
}

}  // namespace

// Folder and types are checked before anything is cleared, so a refused start leaves the rows and
// records of the earlier scan in place. Everything the job needs is handed over before its Start.
void TMainWindow::StartScan() {
    signatureDateLabel->hide();
    const std::string path(Trim(FromQString(pathEdit->text())));
    // chdir serves as the test that the folder exists and may be entered. It also changes the
    // working directory of the whole process, so relative paths elsewhere resolve from here
    // afterwards.
    if (path.empty() || chdir(PathToOs(path).c_str()) != 0) {
        SetLabel(statusLabel, texts::ChoosePath());
        return;
    }
    // This comes before ScanCriteria and the results are touched, since both still belong to the
    // running job and its report.
    if (ScanRunning()) return;

    std::vector<std::string> suffixes;
    ScanCriteria.clear();
    // The types go two ways: into suffixes for the job and into ScanCriteria for the report. With
    // ASP and PHP ticked and "asa, cer" as other types, the job gets ASP, PHP, ASA and CER, while
    // the report shows "ASP,PHP,asa, cer" as typed. An item equal to kAllFiles is passed on
    // unchanged.
    const std::pair<QCheckBox*, const char*> boxes[] = {
        {aspBox, "ASP"}, {phpBox, "PHP"}, {aspxBox, "ASPX"}};
    for (const auto& [box, suffix] : boxes) {
        if (!box->isChecked()) continue;
        suffixes.emplace_back(suffix);
        ScanCriteria += std::string(suffix) + ",";
    }
    if (otherBox->isChecked()) {
        const std::string other = FromQString(otherSuffixesEdit->text());
        for (const std::string& item : SplitText(other, ',')) {
            suffixes.push_back(item == kAllFiles ? item : UpperCase(Trim(item)));
        }
        ScanCriteria += other;
    }
    if (suffixes.empty()) {
        SetLabel(statusLabel, texts::ChooseType());
        return;
    }
    // With only ASP and PHP ticked the text is "ASP,PHP," at this point and loses its last comma.
    if (ScanCriteria.ends_with(',')) ScanCriteria.pop_back();

    ClearResultRows();
    SetLabel(scannedLabel, texts::Scanned() + "0");
    SetLabel(threatsLabel, texts::ThreatsFound() + "0");
    ScanStart = TClock::now();
    scanResults_.Clear();
    // The earlier job goes before its mailbox is replaced, because a mailbox has to outlive the
    // thread that posts to it. The new one takes the generation current at this point and tags
    // what the job posts with it.
    DropScanJob();
    scanMailbox_ = std::make_unique<TScanMailbox>(*this, scanGeneration_);
    ScanJob = std::make_unique<TScanJob>(*scanMailbox_, scanResults_);
    // Without a usable database the walk still runs, with no signature, as it always has.
    ScanFolder = path;
    ScanJob->Configure(settings_.ExcludePaths, {path}, suffixes,
                       signatures_ ? signatures_ : std::make_shared<const TSignatureSet>(TSignatureList{}, ""));
    ScanJob->SetLowRisk(settings_.ScanLowRisk);
    ScanJob->SetHeuristics(settings_.ScanHeuristic);
    // Read afresh for each scan, so that a file trusted since the last one counts. The cache is
    // opened before the list is moved into the job, as its context depends on the list.
    TAllowList allowed = LoadAllowList();
    OpenScanCache(suffixes, allowed);
    ScanJob->SetAllowList(std::move(allowed));
    // The job gets a plain pointer while scanCache_ keeps the ownership, so the cache must not be
    // dropped while the job can still use it. It is null when OpenScanCache opened none.
    ScanJob->SetCache(scanCache_.get());
    ScanJob->Start();
    SetLabel(statusLabel, texts::Scanning() + "...");
    scanButton->Tag = 1;
    scanTimer->start();
}

// Verdicts may be reused only under the conditions they were reached in, so signatures, allow
// list, switches and suffixes all go into the context. If the signatures, the context or the key
// cannot be had, scanCache_ stays empty and the scan runs without it.
void TMainWindow::OpenScanCache(const std::vector<std::string>& suffixes, const TAllowList& allowed) {
    scanCache_.reset();
    if (!signatures_) return;
    // A switch that is off leaves an empty text in its place, so each entry keeps its position.
    // With heuristics alone on and PHP chosen, the options are "", "heuristics", "desktop", "PHP".
    std::vector<std::string> options = {settings_.ScanLowRisk ? "low risk" : "", settings_.ScanHeuristic ? "heuristics" : "",
                                        "desktop"};
    options.insert(options.end(), suffixes.begin(), suffixes.end());
    const std::optional<std::string> context = ScanContext(signatures_->Digest(), allowed, options);
    TResult<std::string> key = QuarantineKey(DataDir());
    if (!context || !key) return;
    scanCache_ = std::make_unique<TVerdictCache>(DataDir() + "/verdicts-desktop.cache", std::move(*key), *context);
    // Kept for CloseScanCache, since the settings can be edited while the scan runs.
    scanCacheLowRisk_ = settings_.ScanLowRisk;
    scanCacheHeuristics_ = settings_.ScanHeuristic;
}

void TMainWindow::CloseScanCache() {
    if (!scanCache_) return;
    // A cache kept under other switches would hide what the new ones find.
    if (settings_.ScanLowRisk == scanCacheLowRisk_ && settings_.ScanHeuristic == scanCacheHeuristics_) {
        // A failed save is let pass: what is lost are verdicts that another scan can reach again.
        static_cast<void>(scanCache_->Save());
    }
    scanCache_.reset();
}

// Returns only when the job has ended. ScanRunning tests the pointer before it asks the job, so
// the loop ends whether the job has finished or was dropped by a message handled meanwhile; for
// the same reason no pointer to the job may be kept across the loop. Other handlers of the window
// can run before this returns.
void TMainWindow::StopScan() {
    if (!ScanRunning()) return;
    ScanEnd = TClock::now();
    ScanJob->RequestStop();
    // Messages are handled while waiting, the job's own included; its last one drops the job.
    while (ScanRunning()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        QCoreApplication::processEvents();
    }
    // Set after the loop, so that a message handled during the wait does not have the last word on
    // the status text.
    SetLabel(statusLabel, texts::ScanStopped());
    ScanFinishedLook();
}

void TMainWindow::BrowseForFolder() {
    if (ScanRunning()) return;
    const QString folder = QFileDialog::getExistingDirectory(this, ToQString(texts::BrowseTitle()));
    // Empty when the dialog was cancelled; the field then keeps its text.
    if (folder.isEmpty()) return;
    std::string path = FromQString(folder);
    // "/srv/www" becomes "/srv/www/", while the root "/" stays as it is.
    if (!path.ends_with('/')) path.push_back('/');
    pathEdit->setText(ToQString(path));
}

// The buttons are children of the list's viewport and not of its items, so clearing the list
// leaves them behind and they are deleted here. Pairs marked Removed gave up their pictures in
// RemoveRow. Rows and pairs must go together, because numbering starts at 0 again.
void TMainWindow::ClearResultRows() {
    resultList->clear();
    for (const auto& pair : RowButtons) {
        if (pair->Removed) continue;
        delete pair->ShowButton;
        delete pair->DeleteButton;
    }
    RowButtons.clear();
}

QTreeWidgetItem* TMainWindow::SelectedRow() const {
    const auto selected = resultList->selectedItems();
    return selected.isEmpty() ? nullptr : selected.front();
}

// The number is an index into RowButtons, stored in column 0 by DrawResultRow. It is -1 when there
// is no row or the row has not been painted yet.
int TMainWindow::PairOf(const QTreeWidgetItem* row) const {
    const QVariant pair = row ? row->data(0, Qt::UserRole) : QVariant();
    return pair.isValid() ? pair.toInt() : -1;
}

// Works inwards from both ends of the row: the widths before the column are added on the left,
// those after it taken off on the right. In a row of 563 starting at 0, column 3 begins at 225 +
// 98 + 88 = 411 and ends at 563 - 42 = 521, so its centre is 466. The result is in viewport
// coordinates, as the buttons need it.
QPoint TMainWindow::CellCentre(const QModelIndex& index, int column) const {
    // The row spans all columns, from the first column's left edge.
    const QRect first = resultList->visualRect(index.siblingAtColumn(0));
    const int rowLeft = resultList->columnViewportPosition(0);
    const int rowRight = rowLeft + resultList->header()->length();
    int left = rowLeft;
    for (int c = 0; c < column; ++c) left += resultList->columnWidth(c);
    int right = rowRight;
    for (int c = column + 1; c < resultList->columnCount(); ++c) right -= resultList->columnWidth(c);
    return {left + (right - left) / 2, first.top() + (first.bottom() + 1 - first.top()) / 2};
}

// Gives the row its buttons when it is first painted, puts them in their place at each later
// painting, then has DrawRow paint the text. Rows that were never visible therefore have no pair,
// which PairOf and RemoveRow allow for.
void TMainWindow::DrawResultRow(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) {
    // RemoveRow is changing rows and pairs at this moment, so neither is looked up and the list's
    // plain drawing is used.
    if (DeletingRow) {
        resultList->DrawRowDefault(painter, option, index);
        return;
    }
    QTreeWidgetItem* row = resultList->itemFromIndex(index.siblingAtColumn(0));
    if (!row) return;
    int pairIndex = PairOf(row);
    if (pairIndex < 0 || pairIndex >= static_cast<int>(RowButtons.size())) {
        // While this is set, the row commands ignore clicks, as the pair is not complete yet.
        CreatingPair = true;
        auto pair = std::make_unique<TRowButtons>();
        pairIndex = static_cast<int>(RowButtons.size());
        // The viewport is the parent because the cell positions are measured in it.
        pair->ShowButton = new TImage(resultList->viewport());
        pair->DeleteButton = new TImage(resultList->viewport());
        for (TImage* picture : {pair->ShowButton, pair->DeleteButton}) {
            picture->resize(45, 18);
            picture->Tag = pairIndex;
            picture->setCursor(Qt::PointingHandCursor);
        }
        pair->ShowButton->CopyPicture(*rowShowLook);
        pair->DeleteButton->CopyPicture(*rowDeleteLook);
        // The handlers keep the number by value for as long as the buttons live. A pair's index
        // must therefore never shift, which is why RemoveRow marks an entry and does not erase it.
        connect(pair->ShowButton, &TImage::Clicked, this, [this, pairIndex] { ShowFileOfRow(pairIndex); });
        connect(pair->DeleteButton, &TImage::Clicked, this, [this, pairIndex] { DeleteFileOfRow(pairIndex); });
        RowButtons.push_back(std::move(pair));
        row->setData(0, Qt::UserRole, pairIndex);
        CreatingPair = false;
    }
    const TRowButtons& pair = *RowButtons[static_cast<std::size_t>(pairIndex)];
    if (!pair.Removed) {
        const QPoint centre = CellCentre(index, 3);
        // Buttons of rows that scrolled away from this place give way to this row's.
        auto place = [&](TImage* picture, QPoint at, TImage* TRowButtons::*side) {
            // Buttons are widgets and do not scroll with the painted text. If row 0 has scrolled
            // out and row 4 is painted where it was, row 0's button is still at that spot and
            // would cover the new one. It is shown again when its own row is next painted.
            for (std::size_t other = 0; other < RowButtons.size(); ++other) {
                const TRowButtons& o = *RowButtons[other];
                if (static_cast<int>(other) == pairIndex || o.Removed) continue;
                TImage* theirs = o.*side;
                if (theirs->isVisible() && theirs->pos() == at) theirs->hide();
            }
            // This runs inside a paint, and moving or showing a widget can call for another, so
            // both are done only when needed.
            if (picture->pos() != at) picture->move(at);
            if (picture->isHidden()) picture->show();
        };
        // With the cell's centre at 466 the first button starts at 466 - 22 - 28 = 416 and the
        // second at 416 + 45 + 6 = 467. Together they end before 512, inside the column's 411 to
        // 521.
        const QPoint see(centre.x() - pair.ShowButton->width() / 2 - 28,
                         centre.y() - pair.ShowButton->height() / 2 + 1);
        place(pair.ShowButton, see, &TRowButtons::ShowButton);
        place(pair.DeleteButton, QPoint(see.x() + pair.ShowButton->width() + 6, see.y()),
              &TRowButtons::DeleteButton);
    }
    DrawRow(painter, option, index);
}

// Paints all columns of the row in one go, frame included. The painter belongs to the list, so its
// state is saved and restored around the changes.
void TMainWindow::DrawRow(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) {
    QTreeWidgetItem* row = resultList->itemFromIndex(index.siblingAtColumn(0));
    const bool selected = row && row->isSelected();
    const QRect r = option.rect.adjusted(1, 0, -1, 0);
    painter->save();
    painter->fillRect(r, selected ? artwork::kListSelection : artwork::kListBackground);
    painter->setFont(resultList->font());
    painter->setPen(resultList->palette().color(QPalette::Text));
    // One entry for each of the five columns set in CreateControls; a further column needs one
    // here, or the loop reads past the end.
    const Qt::Alignment alignments[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignHCenter,
                                        Qt::AlignHCenter, Qt::AlignLeft};
    for (int column = 0; column < resultList->columnCount(); ++column) {
        QRect cell = resultList->visualRect(index.siblingAtColumn(column));
        if (column == 0) cell.adjust(3, 0, -3, 0);
        const QString text = row ? row->text(column) : QString();
        if (text.isEmpty()) continue;
        // A path too long for its cell is shortened on the screen only; the row commands read the
        // item's full text.
        const QString shown = painter->fontMetrics().elidedText(text, Qt::ElideRight, cell.width());
        painter->drawText(cell, alignments[column] | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
    if (selected) {
        painter->setPen(artwork::kListSelectionFrame);
        painter->setBrush(Qt::NoBrush);
        // With a thin pen drawRect reaches one pixel beyond the rectangle's width and height, so
        // both are reduced to keep the frame inside the filled area.
        painter->drawRect(r.adjusted(0, 0, -1, -1));
    }
    painter->restore();
}

// Only two pairs change: the new one gets the selected looks and the one remembered in
// HighlightedPair goes back to the normal ones. A removed pair is passed over because its pictures
// are null.
void TMainWindow::HighlightSelectedRow() {
    const int selected = PairOf(SelectedRow());
    if (selected < 0 || selected == HighlightedPair) return;
    if (selected >= static_cast<int>(RowButtons.size())) return;
    const TRowButtons& pair = *RowButtons[static_cast<std::size_t>(selected)];
    if (!pair.Removed) {
        pair.ShowButton->CopyPicture(*rowShowSelectedLook);
        pair.DeleteButton->CopyPicture(*rowDeleteSelectedLook);
    }
    if (HighlightedPair >= 0 && HighlightedPair < static_cast<int>(RowButtons.size())) {
        const TRowButtons& previous = *RowButtons[static_cast<std::size_t>(HighlightedPair)];
        if (!previous.Removed) {
            previous.ShowButton->CopyPicture(*rowShowLook);
            previous.DeleteButton->CopyPicture(*rowDeleteLook);
        }
    }
    HighlightedPair = selected;
}

// The click counts only if the button's row is the selected one; on another row's button, or for a
// file that has gone, nothing happens.
void TMainWindow::ShowFileOfRow(int tag) {
    QTreeWidgetItem* row = SelectedRow();
    if (CreatingPair || !row || PairOf(row) != tag) return;
    const std::string file = FromQString(row->text(0));
    if (GetPathKind(file) == TPathKind::Missing) return;
    RevealInFileManager(file, this);
}

// Asks before deleting, under the same condition as ShowFileOfRow: the button's row must be the
// selected one.
void TMainWindow::DeleteFileOfRow(int tag) {
    QTreeWidgetItem* row = SelectedRow();
    if (CreatingPair || !row || PairOf(row) != tag) return;
    const std::string file = FromQString(row->text(0));
    if (GetPathKind(file) == TPathKind::Missing) return;
    QWidget* owner = QApplication::activeWindow() ? QApplication::activeWindow() : this;
    const auto answer = QMessageBox::question(
        owner, ToQString(texts::ConfirmDeleteTitle()),
        ToQString(texts::ConfirmDeleteBefore() + file + texts::ConfirmDeleteAfter()),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    // A file that stays (no right to delete it, a folder in its place) keeps its row: the list
    // never says a threat is gone that is still there.
    if (unlink(PathToOs(file).c_str()) != 0 && errno != ENOENT) {
        // Copied first, because the calls that build and show the message may change errno.
        const int error = errno;
        QMessageBox::critical(owner, ToQString(texts::Error()),
                              ToQString(texts::DeleteFailed() + file) + QString::fromUtf8("\n" + ErrorText(error)));
        return;
    }
    // Also reached when the file disappeared while the question was open: unlink then reports
    // ENOENT, and the row has nothing left to stand for.
    RemoveRow(row, tag);
}

// Accepts only an existing regular file. The tag may be -1 for a row not yet painted, which
// RemoveRow takes. The owner is settled before the question, so that later boxes belong to the
// same window.
std::optional<TMainWindow::TRowFile> TMainWindow::ConfirmFileOfRow(const std::string& title, const std::string& before,
                                                                    const std::string& after) {
    QTreeWidgetItem* row = SelectedRow();
    if (CreatingPair || !row) return std::nullopt;
    TRowFile chosen{row, PairOf(row), FromQString(row->text(0)),
                    QApplication::activeWindow() ? QApplication::activeWindow() : this};
    if (GetPathKind(chosen.File) != TPathKind::File) return std::nullopt;
    const auto answer = QMessageBox::question(chosen.Owner, ToQString(title), ToQString(before + chosen.File + after),
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return std::nullopt;
    return chosen;
}

void TMainWindow::TrustFileOfRow() {
    const std::optional<TRowFile> chosen =
        ConfirmFileOfRow(texts::ConfirmTrustTitle(), texts::ConfirmTrustBefore(), texts::ConfirmTrustAfter());
    if (!chosen) return;
    const auto& [row, tag, file, owner] = *chosen;
    // A list that cannot be read is never written over: what it allowed would be lost.
    const std::string listFile = AllowListFile(DataDir());
    TAllowList allowed;
    const TStatus loaded = allowed.Load(listFile);
    // The steps stop at the first failure, so nothing is saved unless the list was read and the
    // file added.
    if (!loaded || !allowed.Add(file) || !allowed.Save(listFile)) {
        // A failed load brings its own error text; for a failed add or save the list's path is
        // shown.
        const std::string error = loaded ? PathToOs(listFile) : loaded.Error();
        QMessageBox::critical(owner, ToQString(texts::Error()),
                              ToQString(texts::TrustFailed()) + QString::fromUtf8(error));
        return;
    }
    // Running protection takes the new list at once, without a restart. It comes after the save,
    // so that protection never follows a list that is not on disk.
    if (Protection) Protection->UseAllowList(std::move(allowed));
    RemoveRow(row, tag);
}

// Without signatures the file could not be judged again, so nothing is asked. The row is removed
// only at the end; each earlier return leaves it in the list.
void TMainWindow::QuarantineFileOfRow() {
    if (!signatures_) return;
    const std::optional<TRowFile> chosen =
        ConfirmFileOfRow(texts::ConfirmIsolateTitle(), texts::ConfirmIsolateBefore(), texts::ConfirmIsolateAfter());
    if (!chosen) return;
    const auto& [row, tag, file, owner] = *chosen;
    const auto failed = [&](const std::string& why) {
        QMessageBox::critical(owner, ToQString(texts::Error()),
                              ToQString(texts::IsolateFailed() + file) + QString::fromUtf8("\n" + why));
    };
    const TResult<std::string> key = QuarantineKey(DataDir());
    if (!key) return failed(key.Error());
    // The copy is judged as the scan judged the file: what changed since is not moved.
    TVerdictJudge judge(signatures_->Compiled(), signatures_->List());
    // The copy is judged under the file's own name, whatever the path it is read from.
    const std::string name(BaseName(file));
    // Low risk and heuristics come from the same two settings that StartScan hands to the job.
    const TVerdictOptions options{TMatchVariant::scan, settings_.ScanLowRisk, false, settings_.ScanHeuristic};
    // An empty result means that the copy is no longer a threat. Otherwise the signature is
    // returned by value, so it does not depend on the verdict, which is only a reference here.
    const auto rejudge = [&](const std::string& copy) -> std::optional<TSignature> {
        const TVerdict& verdict = judge.JudgePath(copy, name, options);
        if (!verdict.Threat) return std::nullopt;
        return verdict.Shown;
    };
    const TQuarantineOutcome outcome = QuarantineFile(DataDir(), *key, file, std::time(nullptr), rejudge);
    if (outcome.Result == TQuarantineOutcome::kFailed) return failed(outcome.Error);
    if (outcome.Result == TQuarantineOutcome::kChanged) {
        QMessageBox::warning(owner, ToQString(texts::Error()), ToQString(texts::IsolateChanged() + file));
        return;
    }
    RemoveRow(row, tag);
}

void TMainWindow::RemoveRow(QTreeWidgetItem* row, int tag) {
    // A row without its pair of buttons (made before they were) goes alone.
    if (tag < 0 || tag >= static_cast<int>(RowButtons.size())) {
        delete row;
        return;
    }
    DeletingRow = true;
    // The pair about to lose its pictures must not be remembered as highlighted.
    HighlightedPair = -1;
    delete row;
    TRowButtons& pair = *RowButtons[static_cast<std::size_t>(tag)];
    // The clicked picture is one of the two: it goes once its click has been handled.
    pair.ShowButton->deleteLater();
    pair.DeleteButton->deleteLater();
    // The entry outlives its pictures, so its pointers are cleared and the mark below tells the
    // other methods to pass it over.
    pair.ShowButton = pair.DeleteButton = nullptr;
    pair.Removed = 1;
    // Remaining rows hold indexes into the list, so entries are dropped only when no row is left.
    // With pairs 0, 1 and 2, removing 1 leaves rows 0 and 2 valid and the next row gets 3. After
    // the clear, pair refers to nothing.
    if (resultList->topLevelItemCount() == 0) RowButtons.clear();
    DeletingRow = false;
}

// Builds the page from a snapshot of the records, so a report can also be asked for while a scan
// is running. Without results it does nothing.
void TMainWindow::ShowReport() {
    TReportInput input;
    input.Results = scanResults_.Snapshot();
    if (input.Results.empty()) return;
    // StartScan sets only the start, so an end that lies before it belongs to an earlier scan; the
    // present time is used in its place.
    if (ScanEnd < ScanStart) ScanEnd = TClock::now();
    input.ScannedCount = LastScannedCount;
    input.Criteria = ScanCriteria;
    input.ScanStart = TClock::to_time_t(ScanStart);
    input.ScanEnd = TClock::to_time_t(ScanEnd);
    input.SiteUrl = options_.SiteUrl;
    // The name is appended directly, so SiteUrl has to end in "/".
    input.LogoUrl = options_.SiteUrl + "logo.png";
    // The picture travels inside the page: opening a report contacts no other machine.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    artwork::AppIconImage(102).save(&buffer, "PNG");
    // The length is given explicitly because PNG data contains zero bytes, at which a plain text
    // copy would stop.
    input.LogoPng.assign(png.constData(), static_cast<std::size_t>(png.size()));
    input.Folder = ScanFolder;
    char host[256] = {};
    // One byte less than the buffer is offered, so the last zero stays and the text is ended even
    // if the name fills the rest. On failure the host is left out.
    if (gethostname(host, sizeof host - 1) == 0) input.Host = PathFromOs(host);
    input.DatabaseDate = SignatureDate();
    input.Language = CurrentLanguage() == TLanguage::English ? TReportLanguage::English : TReportLanguage::Chinese;
    const std::string path = DataDir() + "/baogao.html";
    // The file name is fixed, so each report replaces the one before. If the write fails, no page
    // is opened.
    if (!WriteFileAtomic(path, BuildReport(input))) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(PathToOs(path))));
}

}  // namespace webward
