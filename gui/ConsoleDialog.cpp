#include "gui/ConsoleDialog.h"

#include <algorithm>
#include <optional>

#include "config/Settings.h"
#include "gui/Artwork.h"
#include "gui/FolderListDialog.h"
#include "gui/MainWindow.h"
#include "gui/ScanExclusionsDialog.h"
#include "gui/Texts.h"
#include "platform/Desktop.h"

namespace webward {

TConsoleDialog::TConsoleDialog(TMainWindow& main)
    : TPictureDialog(&main, texts::ConsoleCaption, {600, 389}, 14), main_(main) {
    const std::string& site = main.Options().SiteUrl;
    Image_top = MakePicture({0, 0, 600, 48}, artwork::DialogHeader({600, 48}, ToQString(texts::ConsoleCaption)));
    Image8 = MakeSiteLink({483, 16, 79, 15}, site);
    Image1 = MakePicture({0, 48, 600, 46}, artwork::DialogBand({600, 46}, ToQString(texts::ConsoleBand)));
    Image10 = MakePicture({0, 95, 601, 253}, artwork::DialogBody({601, 253}));
    Image_bottom = MakePicture({0, 350, 600, 41}, artwork::DialogFooter({600, 41}));

    Label14 = MakeLabel({20, 101}, texts::HeadingScan, 13, true);
    Label15 = MakeLabel({20, 197}, texts::HeadingExclude, 13, true);
    Label16 = MakeLabel({20, 245}, texts::HeadingUpdate, 13, true);
    Label17 = MakeLabel({20, 293}, texts::HeadingRealtime, 13, true);
    Label13 = MakeLabel({31, 124}, texts::RowAutoProtect, 13);
    Label12 = MakeLabel({31, 148}, texts::RowLowRisk, 13);
    Label11 = MakeLabel({31, 174}, texts::RowHeuristic, 13);
    Label10 = MakeLabel({31, 221}, texts::ScanExclusion, 13);
    Label8 = MakeLabel({31, 269}, texts::RowAutoUpdate, 13);
    // The ten blanks of the caption leave room for "LiveUpdate" between its two words.
    QFont spaced = Label8->font();
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 2.5);
    Label8->setFont(spaced);
    Label8->adjustSize();
    Label3 = MakeLabel({61, 270}, "LiveUpdate", 10);
    QFont tahoma({"Tahoma", "DejaVu Sans", "sans-serif"});
    tahoma.setPixelSize(10);
    Label3->setFont(tahoma);
    Label3->adjustSize();
    Label6 = MakeLabel({31, 316}, texts::RowRealtime, 13);

    Image_Open = MakePicture({0, 0, 47, 11}, artwork::SwitchPicture({47, 11}, true));
    Image_Close = MakePicture({0, 0, 47, 11}, artwork::SwitchPicture({47, 11}, false));
    Image_Open->hide();
    Image_Close->hide();
    const int tops[6] = {124, 148, 174, 221, 269, 316};
    TImage** pictures[6] = {&Image2, &Image3, &Image4, &Image5, &Image6, &Image7};
    TLabel** states[6] = {&Label4, &Label1, &Label2, &Label5, &Label7, &Label9};
    for (int row = 0; row < 6; ++row) {
        *pictures[row] = MakePicture({337, tops[row], 49, 13}, Image_Close->Picture());
        (*pictures[row])->setAlignment(Qt::AlignCenter);
        *states[row] = MakeLabel({398, tops[row]}, texts::Off, 13);
        (*states[row])->setCursor(Qt::PointingHandCursor);
        rows_[static_cast<std::size_t>(row)] = {*pictures[row], *states[row]};
    }

    RzURLLabel2 = MakeLabel({500, 220}, texts::Configure, 13);
    RzURLLabel3 = MakeLabel({500, 316}, texts::Configure, 13);
    for (TLabel* link : {RzURLLabel2, RzURLLabel3}) {
        QFont font = link->font();
        font.setUnderline(true);
        link->setFont(font);
        link->setStyleSheet("color: rgb(44, 106, 120); background: transparent;");
        link->setCursor(Qt::PointingHandCursor);
        link->adjustSize();
    }
    RzURLLabel1 = MakeFooterLink({208, 365}, texts::AllDefaults);
    Image_yy = MakeButton({276, 359, 94, 21}, texts::ButtonApply, Image_yy_1, Image_yy_2);
    Image_qr = MakeButton({377, 359, 93, 21}, texts::ButtonConfirm, Image_qr_1, Image_qr_2);
    Image_qx = MakeButton({481, 359, 93, 21}, texts::ButtonCancel, Image_qx_1, Image_qx_2);

    // Which label flips which row: the state labels their own, the captions and headings
    // mostly the exclusion row.
    const std::pair<TLabel*, void (TConsoleDialog::*)()> toggles[] = {
        {Label4, &TConsoleDialog::Label4Click},  {Label1, &TConsoleDialog::Label1Click},
        {Label2, &TConsoleDialog::Label2Click},  {Label5, &TConsoleDialog::Label5Click},
        {Label7, &TConsoleDialog::Label7Click},  {Label9, &TConsoleDialog::Label9Click},
        {Label6, &TConsoleDialog::Label9Click},  {Label8, &TConsoleDialog::Label7Click},
        {Label3, &TConsoleDialog::Label7Click},  {Label10, &TConsoleDialog::Label5Click},
        {Label13, &TConsoleDialog::Label5Click}, {Label12, &TConsoleDialog::Label5Click},
        {Label11, &TConsoleDialog::Label5Click}, {Label14, &TConsoleDialog::Label5Click},
        {Label15, &TConsoleDialog::Label5Click}, {Label16, &TConsoleDialog::Label5Click},
        {Label17, &TConsoleDialog::Label5Click}};
    for (const auto& [label, toggle] : toggles) connect(label, &TLabel::Clicked, this, toggle);
    connect(RzURLLabel1, &TLabel::Clicked, this, &TConsoleDialog::RzURLLabel1Click);
    connect(RzURLLabel2, &TLabel::Clicked, this, &TConsoleDialog::RzURLLabel2Click);
    connect(RzURLLabel3, &TLabel::Clicked, this, &TConsoleDialog::RzURLLabel3Click);
    connect(Image_yy, &TImage::Clicked, this, &TConsoleDialog::Image_yyClick);
    connect(Image_qr, &TImage::Clicked, this, &TConsoleDialog::Image_qrClick);
    connect(Image_qx, &TImage::Clicked, this, &TConsoleDialog::Image_qxClick);
}

void TConsoleDialog::FormShow() {
    const bool values[6] = {ScanAutoProtect, ScanLowRisk, ScanHeuristic,
                            ExcludeEnabled, AutoUpdate, RealtimeProtect};
    for (int row = 0; row < 6; ++row) ShowRow(row, values[row]);
}

void TConsoleDialog::ShowRow(int row, bool on) {
    const TRow& r = rows_[static_cast<std::size_t>(row)];
    r.state->setText(ToQString(on ? texts::On : texts::Off));
    r.state->adjustSize();
    r.picture->CopyPicture(on ? *Image_Open : *Image_Close);
}

bool TConsoleDialog::RowOn(int row) const {
    return rows_[static_cast<std::size_t>(row)].state->text() == ToQString(texts::On);
}

void TConsoleDialog::Toggle(int row) { ShowRow(row, !RowOn(row)); }

void TConsoleDialog::Label4Click() { Toggle(0); }
void TConsoleDialog::Label1Click() { Toggle(1); }
void TConsoleDialog::Label2Click() { Toggle(2); }
void TConsoleDialog::Label5Click() { Toggle(3); }
void TConsoleDialog::Label7Click() { Toggle(4); }
void TConsoleDialog::Label9Click() { Toggle(5); }

void TConsoleDialog::RzURLLabel1Click() {
    const bool defaults[6] = {true, false, true, true, true, true};
    for (int row = 0; row < 6; ++row) ShowRow(row, defaults[row]);
}

void TConsoleDialog::RzURLLabel2Click() {
    TScanExclusionsDialog window(this, main_.Options().SiteUrl);
    window.exec();
}

void TConsoleDialog::RzURLLabel3Click() {
    TProtectedFoldersDialog window(this, main_.Options().SiteUrl);
    window.exec();
}

void TConsoleDialog::Image_yyClick() {
    ScanAutoProtect = RowOn(0);
    ScanLowRisk = RowOn(1);
    ScanHeuristic = RowOn(2);
    ExcludeEnabled = RowOn(3);
    AutoUpdate = RowOn(4);
    RealtimeProtect = RowOn(5);
    WriteConfig();  // a failed write is not reported; the switches stay in force
    if (main_.AutoUpdateThread) main_.AutoUpdateThread->Paused = !AutoUpdate;
    SyncWatchers();
    ApplyStartAtLogon(RealtimeProtect, main_.Options().AutostartDir, main_.Options().ProgramPath);
    Image_yy->CopyPicture(*Image_yy_1);
}

// Brings the watchers in line with ProtectPaths: a watcher already on a folder keeps it, spare
// watchers take the new folders in order, and only when none is left are new ones made. No
// watcher is destroyed; those left over stay inactive for a later apply.
void TConsoleDialog::SyncWatchers() {
    auto& watchers = main_.Watchers;
    for (const auto& watcher : watchers) watcher->SetActived(false);
    std::vector<std::size_t> used;
    std::vector<std::string> pending;
    for (const std::string& path : ProtectPaths) {
        const auto found = std::find_if(watchers.begin(), watchers.end(),
                                        [&](const auto& w) { return w->WatchedDir() == path; });
        if (found != watchers.end()) {
            used.push_back(static_cast<std::size_t>(found - watchers.begin()));
        } else {
            pending.push_back(path);
        }
    }
    bool reuse = true;
    for (const std::string& dir : pending) {
        std::optional<std::size_t> spare;
        for (std::size_t i = 0; reuse && !spare && i < watchers.size(); ++i) {
            if (std::find(used.begin(), used.end(), i) == used.end()) spare = i;
        }
        if (spare) {
            watchers[*spare]->SetWatchedDir(dir);
            used.push_back(*spare);
        } else {
            watchers.push_back(main_.CreateWatcher(dir, RealtimeProtect));
            used.push_back(watchers.size() - 1);
            reuse = false;
        }
    }
    if (!(ScanAutoProtect || RealtimeProtect || ScanHeuristic)) return;
    for (const auto& watcher : watchers) {
        if (std::find(ProtectPaths.begin(), ProtectPaths.end(), watcher->WatchedDir()) != ProtectPaths.end()) {
            watcher->SetActived(true);
        }
    }
}

void TConsoleDialog::Image_qrClick() {
    Image_yyClick();
    accept();
}

void TConsoleDialog::Image_qxClick() { reject(); }

}  // namespace webward
