#include "gui/FolderListDialog.h"

#include <QFileDialog>

#include "config/Settings.h"
#include "engine/SignatureDatabase.h"
#include "gui/Artwork.h"
#include "gui/FileTypesDialog.h"
#include "gui/Texts.h"

namespace webward {

TPathListWindow::TPathListWindow(QWidget* parent, const std::string& caption,
                                 const std::string& title, const std::string& band,
                                 const std::string& siteUrl, std::vector<std::string>& paths,
                                 int buttonsLeft)
    : TPictureDialog(parent, caption, {499, 367}, 13), siteUrl_(siteUrl), paths_(paths) {
    Image1 = MakePicture({0, -1, 501, 48}, artwork::DialogHeader({501, 48}, ToQString(title)));
    Image2 = MakePicture({-1, 48, 499, 313}, artwork::DialogBody({499, 313}));
    Image3 = MakePicture({22, 62, 456, 24}, artwork::DialogBand({456, 24}, ToQString(band)));
    Image4 = MakePicture({0, 328, 500, 40}, artwork::DialogFooter({500, 40}));
    Image8 = MakeSiteLink({405, 17, 79, 15}, siteUrl);
    RzListBox1 = new QListWidget(this);
    RzListBox1->setGeometry(21, 92, 457, 171);
    RzListBox1->setFont(artwork::SongFont(13));
    RzListBox1->setUniformItemSizes(true);
    RzListBox1->setStyleSheet("QListWidget::item { height: 22px; }");
    Image_tj = MakeButton({buttonsLeft, 276, 94, 21}, texts::ButtonAdd, Image_tj_1, Image_tj_2);
    Image_sc = MakeButton({buttonsLeft + 106, 276, 94, 21}, texts::ButtonRemove, Image_sc_1, Image_sc_2);
    Image_wjlx = MakeButton({299, 276, 94, 21}, texts::ButtonFileTypes, Image_wjlx_1, Image_wjlx_2);
    RzURLLabel1 = MakeFooterLink({107, 340}, texts::AllDefaults);
    Image_yy = MakeButton({173, 337, 94, 21}, texts::ButtonApply, Image_yy_1, Image_yy_2);
    Image_qr = MakeButton({278, 337, 93, 21}, texts::ButtonConfirm, Image_qr_1, Image_qr_2);
    Image_qx = MakeButton({383, 337, 93, 21}, texts::ButtonCancel, Image_qx_1, Image_qx_2);
    connect(Image_tj, &TImage::Clicked, this, &TPathListWindow::Image_tjClick);
    connect(Image_sc, &TImage::Clicked, this, &TPathListWindow::Image_scClick);
    connect(RzURLLabel1, &TLabel::Clicked, this, &TPathListWindow::RzURLLabel1Click);
    connect(Image_yy, &TImage::Clicked, this, &TPathListWindow::Image_yyClick);
    connect(Image_qr, &TImage::Clicked, this, &TPathListWindow::Image_qrClick);
    connect(Image_qx, &TImage::Clicked, this, &TPathListWindow::Image_qxClick);
}

void TPathListWindow::FormShow() {
    RzListBox1->clear();
    for (const std::string& path : paths_) RzListBox1->addItem(ToQString(path));
}

std::vector<std::string> TPathListWindow::Rows() const {
    std::vector<std::string> rows;
    for (int i = 0; i < RzListBox1->count(); ++i) rows.push_back(FromQString(RzListBox1->item(i)->text()));
    return rows;
}

std::optional<std::string> TPathListWindow::SelectFolder() {
    const QString folder = QFileDialog::getExistingDirectory(this, ToQString(texts::BrowseTitle));
    if (folder.isEmpty()) return std::nullopt;
    std::string path = FromQString(folder);
    if (!path.ends_with('/')) path.push_back('/');
    return path;
}

void TPathListWindow::Image_tjClick() {
    if (const auto folder = SelectFolder()) RzListBox1->addItem(ToQString(*folder));
}

void TPathListWindow::Image_scClick() {
    const int row = RzListBox1->currentRow();
    if (RzListBox1->count() == 0 || row < 0 || !RzListBox1->item(row)->isSelected()) return;
    delete RzListBox1->takeItem(row);
    if (RzListBox1->count() == 0) return;
    // The selection moves to the row now at that place, or to the new last row.
    RzListBox1->setCurrentRow(std::min(row, RzListBox1->count() - 1));
}

void TPathListWindow::ClearWorkingCopies() { RzListBox1->clear(); }

void TPathListWindow::RzURLLabel1Click() { ClearWorkingCopies(); }

void TPathListWindow::Store() { paths_ = Rows(); }

void TPathListWindow::Image_yyClick() {
    Store();
    WriteConfig();  // a failed write changes nothing in memory and is not reported
}

void TPathListWindow::Image_qrClick() {
    Image_yyClick();
    accept();
}

void TPathListWindow::Image_qxClick() { reject(); }

TProtectedFoldersDialog::TProtectedFoldersDialog(QWidget* parent, const std::string& siteUrl)
    : TPathListWindow(parent, texts::RealtimeProtection, texts::RealtimeProtection, texts::ProtectBand,
                      siteUrl, ProtectPaths, 88) {
    connect(Image_wjlx, &TImage::Clicked, this, &TProtectedFoldersDialog::Image_wjlxClick);
}

void TProtectedFoldersDialog::FormShow() {
    WorkingSuffixes = ScanSuffixes;
    TPathListWindow::FormShow();
}

void TProtectedFoldersDialog::Image_wjlxClick() {
    std::string joined;
    for (const std::string& suffix : WorkingSuffixes) joined += suffix + ",";
    if (!joined.empty()) joined.pop_back();
    TFileTypesDialog fileTypes(this, siteUrl_);
    fileTypes.SuffixText = joined;
    if (fileTypes.exec() == QDialog::Accepted) WorkingSuffixes = SplitText(fileTypes.SuffixText, ',');
}

void TProtectedFoldersDialog::ClearWorkingCopies() {
    TPathListWindow::ClearWorkingCopies();
    WorkingSuffixes.clear();
}

void TProtectedFoldersDialog::Store() {
    TPathListWindow::Store();
    ScanSuffixes = WorkingSuffixes;
}

}  // namespace webward
