/*
 * Lets the user edit a folder list, and for the protected folders a suffix set, as working copies
 * held in the window until apply or confirm. FormShow fills them from the main window's settings,
 * the buttons change only the copies, and Store writes them back before TMainWindow::StoreSettings
 * puts them in force. The base class reaches its list through a member pointer; the derived class
 * overrides FormShow, Store and ClearWorkingCopies to carry the suffixes along.
 */
#include "gui/FolderListDialog.h"

#include "gui/MainWindow.h"

#include <QFileDialog>

#include "config/Settings.h"
#include "engine/SignatureDatabase.h"
#include "gui/Artwork.h"
#include "gui/FileTypesDialog.h"
#include "gui/Texts.h"

namespace webward {

// The member pointer picks the settings list this window edits. The remove button starts 106
// pixels right of the add button: with buttonsLeft 88 it covers 194 to 288 and stays clear of the
// file type button at 299.
TPathListWindow::TPathListWindow(QWidget* parent, const std::string& caption,
                                 const std::string& title, const std::string& band,
                                 TMainWindow& main, std::vector<std::string> TSettings::*paths,
                                 int buttonsLeft)
    : TPictureDialog(parent, caption, {499, 367}, 13), main_(main), siteUrl_(main.Options().SiteUrl), paths_(paths) {
    headerPicture = MakePicture({0, -1, 501, 48}, artwork::DialogHeader({501, 48}, ToQString(title)));
    bodyPicture = MakePicture({-1, 48, 499, 313}, artwork::DialogBody({499, 313}));
    bandPicture = MakePicture({22, 62, 456, 24}, artwork::DialogBand({456, 24}, ToQString(band)));
    footerPicture = MakePicture({0, 328, 500, 40}, artwork::DialogFooter({500, 40}));
    siteLink = MakeSiteLink({405, 17, 79, 15}, siteUrl_);
    pathList = new QListWidget(this);
    pathList->setGeometry(21, 92, 457, 171);
    pathList->setFont(artwork::SongFont(13));
    pathList->setUniformItemSizes(true);
    pathList->setStyleSheet("QListWidget::item { height: 22px; }");
    addButton = MakeButton({buttonsLeft, 276, 94, 21}, texts::ButtonAdd(), addButtonLook, addButtonHoverLook);
    removeButton = MakeButton({buttonsLeft + 106, 276, 94, 21}, texts::ButtonRemove(), removeButtonLook, removeButtonHoverLook);
    fileTypesButton = MakeButton({299, 276, 94, 21}, texts::ButtonFileTypes(), fileTypesButtonLook, fileTypesButtonHoverLook);
    defaultsLink = MakeFooterLink({107, 340}, texts::AllDefaults());
    applyButton = MakeButton({173, 337, 94, 21}, texts::ButtonApply(), applyButtonLook, applyButtonHoverLook);
    confirmButton = MakeButton({278, 337, 93, 21}, texts::ButtonConfirm(), confirmButtonLook, confirmButtonHoverLook);
    cancelButton = MakeButton({383, 337, 93, 21}, texts::ButtonCancel(), cancelButtonLook, cancelButtonHoverLook);
    connect(addButton, &TImage::Clicked, this, &TPathListWindow::AddFolder);
    connect(removeButton, &TImage::Clicked, this, &TPathListWindow::RemoveFolder);
    connect(defaultsLink, &TLabel::Clicked, this, &TPathListWindow::RestoreDefaults);
    connect(applyButton, &TImage::Clicked, this, &TPathListWindow::Apply);
    connect(confirmButton, &TImage::Clicked, this, &TPathListWindow::Confirm);
    connect(cancelButton, &TImage::Clicked, this, &TPathListWindow::Cancel);
}

// Cleared first, so a window shown again drops unsaved edits instead of listing the stored paths
// twice.
void TPathListWindow::FormShow() {
    pathList->clear();
    for (const std::string& path : main_.Settings().*paths_) pathList->addItem(ToQString(path));
}

std::vector<std::string> TPathListWindow::Rows() const {
    std::vector<std::string> rows;
    for (int i = 0; i < pathList->count(); ++i) rows.push_back(FromQString(pathList->item(i)->text()));
    return rows;
}

std::optional<std::string> TPathListWindow::SelectFolder() {
    const QString folder = QFileDialog::getExistingDirectory(this, ToQString(texts::BrowseTitle()));
    if (folder.isEmpty()) return std::nullopt;
    std::string path = FromQString(folder);
    // "/srv/www" becomes "/srv/www/", while "/" already ends in a slash and stays as it is.
    if (!path.ends_with('/')) path.push_back('/');
    return path;
}

void TPathListWindow::AddFolder() {
    if (const auto folder = SelectFolder()) pathList->addItem(ToQString(*folder));
}

void TPathListWindow::RemoveFolder() {
    const int row = pathList->currentRow();
    // currentRow is -1 when no row is current, and a current row need not be selected; in both
    // cases nothing is removed.
    if (pathList->count() == 0 || row < 0 || !pathList->item(row)->isSelected()) return;
    // takeItem hands the item over to the caller, so it is deleted here. Taking row 2 of three
    // leaves two rows, and min(2, 1) below selects row 1.
    delete pathList->takeItem(row);
    if (pathList->count() == 0) return;
    // The selection moves to the row now at that place, or to the new last row.
    pathList->setCurrentRow(std::min(row, pathList->count() - 1));
}

void TPathListWindow::ClearWorkingCopies() { pathList->clear(); }

// The settings keep their lists until Apply or Confirm, so Cancel still undoes this.
void TPathListWindow::RestoreDefaults() { ClearWorkingCopies(); }

void TPathListWindow::Store() { main_.Settings().*paths_ = Rows(); }

// Store is virtual, so the derived window's suffixes are in the settings too before StoreSettings
// passes them on.
void TPathListWindow::Apply() {
    Store();
    main_.StoreSettings();
}

void TPathListWindow::Confirm() {
    Apply();
    accept();
}

void TPathListWindow::Cancel() { reject(); }

TProtectedFoldersDialog::TProtectedFoldersDialog(QWidget* parent, TMainWindow& main)
    : TPathListWindow(parent, texts::RealtimeProtection(), texts::RealtimeProtection(), texts::ProtectBand(),
                      main, &TSettings::ProtectPaths, 88) {
    connect(fileTypesButton, &TImage::Clicked, this, &TProtectedFoldersDialog::EditFileTypes);
}

void TProtectedFoldersDialog::FormShow() {
    WorkingSuffixes = main_.Settings().ScanSuffixes;
    TPathListWindow::FormShow();
}

void TProtectedFoldersDialog::EditFileTypes() {
    std::string joined;
    // {"asp", "php"} joins to "asp,php," and the last comma is then dropped; an empty set skips
    // pop_back, which is undefined on an empty string.
    for (const std::string& suffix : WorkingSuffixes) joined += suffix + ",";
    if (!joined.empty()) joined.pop_back();
    TFileTypesDialog fileTypes(this, siteUrl_);
    fileTypes.SuffixText = joined;
    // The edited set waits in WorkingSuffixes for Store; a cancelled window leaves the earlier
    // set.
    if (fileTypes.exec() == QDialog::Accepted) WorkingSuffixes = SplitText(fileTypes.SuffixText, ',');
}

void TProtectedFoldersDialog::ClearWorkingCopies() {
    TPathListWindow::ClearWorkingCopies();
    WorkingSuffixes.clear();
}

void TProtectedFoldersDialog::Store() {
    TPathListWindow::Store();
    main_.Settings().ScanSuffixes = WorkingSuffixes;
}

}  // namespace webward
