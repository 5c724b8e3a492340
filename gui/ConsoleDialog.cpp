/*
 * Builds the settings window and carries six on/off values between the program's settings and the
 * screen. The constructor places the pictures and labels, fills rows_ and connects the clicks;
 * FormShow loads the settings into the rows. A row's value is held in the text of its state label:
 * clicks and the defaults link only rewrite that text, and the six settings stay as they were
 * until Apply reads the rows back. Loading, resetting, toggling and storing all rely on the same
 * row order, 0 to 5.
 */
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

// The main window is the dialog's parent and also the source and target of the settings.
// Construction leaves all six rows at off, whatever the settings say; the real values arrive with
// FormShow.
TConsoleDialog::TConsoleDialog(TMainWindow& main)
    : TPictureDialog(&main, texts::ConsoleCaption(), {600, 389}, 14), main_(main) {
    const std::string& site = main.Options().SiteUrl;
    headerPicture = MakePicture({0, 0, 600, 48}, artwork::DialogHeader({600, 48}, ToQString(texts::ConsoleCaption())));
    siteLink = MakeSiteLink({483, 16, 79, 15}, site);
    bandPicture = MakePicture({0, 48, 600, 46}, artwork::DialogBand({600, 46}, ToQString(texts::ConsoleBand())));
    bodyPicture = MakePicture({0, 95, 601, 253}, artwork::DialogBody({601, 253}));
    footerPicture = MakePicture({0, 350, 600, 41}, artwork::DialogFooter({600, 41}));

    scanHeading = MakeLabel({20, 101}, texts::HeadingScan(), 13, true);
    excludeHeading = MakeLabel({20, 197}, texts::HeadingExclude(), 13, true);
    updateHeading = MakeLabel({20, 245}, texts::HeadingUpdate(), 13, true);
    realtimeHeading = MakeLabel({20, 293}, texts::HeadingRealtime(), 13, true);
    autoProtectCaption = MakeLabel({31, 124}, texts::RowAutoProtect(), 13);
    lowRiskCaption = MakeLabel({31, 148}, texts::RowLowRisk(), 13);
    heuristicCaption = MakeLabel({31, 174}, texts::RowHeuristic(), 13);
    exclusionCaption = MakeLabel({31, 221}, texts::ScanExclusion(), 13);
    autoUpdateCaption = MakeLabel({31, 269}, texts::RowAutoUpdate(), 13);
    // The ten blanks of the caption leave room for "LiveUpdate" between its two words.
    QFont spaced = autoUpdateCaption->font();
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 2.5);
    autoUpdateCaption->setFont(spaced);
    // The wider letter spacing lengthens the text, so the label must be fitted again after the
    // font is set.
    autoUpdateCaption->adjustSize();
    liveUpdateCaption = MakeLabel({61, 270}, "LiveUpdate", 10);
    QFont tahoma({"Tahoma", "DejaVu Sans", "sans-serif"});
    tahoma.setPixelSize(10);
    liveUpdateCaption->setFont(tahoma);
    liveUpdateCaption->adjustSize();
    realtimeCaption = MakeLabel({31, 316}, texts::RowRealtime(), 13);

    // These two are never seen: they are hidden at once and serve as the pictures that ShowRow
    // copies into a row, so each look is drawn once for all six rows.
    switchOnLook = MakePicture({0, 0, 47, 11}, artwork::SwitchPicture({47, 11}, true));
    switchOffLook = MakePicture({0, 0, 47, 11}, artwork::SwitchPicture({47, 11}, false));
    switchOnLook->hide();
    switchOffLook->hide();
    // The three tables run in step, and their order defines the row numbers used by FormShow, the
    // Toggle methods, RestoreDefaults and Apply. A new or moved row has to change in all of those
    // places, and in the row count 6.
    const int tops[6] = {124, 148, 174, 221, 269, 316};
    // Addresses of the member pointers, so that the loop can fill the named members themselves.
    TImage** pictures[6] = {&autoProtectSwitch, &lowRiskSwitch, &heuristicSwitch, &exclusionSwitch, &autoUpdateSwitch, &realtimeSwitch};
    TLabel** states[6] = {&autoProtectState, &lowRiskState, &heuristicState, &exclusionState, &autoUpdateState, &realtimeState};
    // The frame is 49 by 13 and the picture 47 by 11, so centring leaves a margin of one pixel on
    // each side.
    for (int row = 0; row < 6; ++row) {
        *pictures[row] = MakePicture({337, tops[row], 49, 13}, switchOffLook->Picture());
        (*pictures[row])->setAlignment(Qt::AlignCenter);
        *states[row] = MakeLabel({398, tops[row]}, texts::Off(), 13);
        (*states[row])->setCursor(Qt::PointingHandCursor);
        // Holds the same widgets as the named members, which lets ShowRow and RowOn reach a row by
        // its number.
        rows_[static_cast<std::size_t>(row)] = {*pictures[row], *states[row]};
    }

    exclusionsLink = MakeLabel({500, 220}, texts::Configure(), 13);
    protectedFoldersLink = MakeLabel({500, 316}, texts::Configure(), 13);
    // Underlining replaces the font, so each link is fitted to its text again at the end.
    for (TLabel* link : {exclusionsLink, protectedFoldersLink}) {
        QFont font = link->font();
        font.setUnderline(true);
        link->setFont(font);
        link->setStyleSheet("color: rgb(44, 106, 120); background: transparent;");
        link->setCursor(Qt::PointingHandCursor);
        link->adjustSize();
    }
    defaultsLink = MakeFooterLink({208, 365}, texts::AllDefaults());
    applyButton = MakeButton({276, 359, 94, 21}, texts::ButtonApply(), applyButtonLook, applyButtonHoverLook);
    confirmButton = MakeButton({377, 359, 93, 21}, texts::ButtonConfirm(), confirmButtonLook, confirmButtonHoverLook);
    cancelButton = MakeButton({481, 359, 93, 21}, texts::ButtonCancel(), cancelButtonLook, cancelButtonHoverLook);

    // Which label flips which row: the state labels their own, the captions and headings
    // mostly the exclusion row.
    const std::pair<TLabel*, void (TConsoleDialog::*)()> toggles[] = {
        {autoProtectState, &TConsoleDialog::ToggleAutoProtect},  {lowRiskState, &TConsoleDialog::ToggleLowRisk},
        {heuristicState, &TConsoleDialog::ToggleHeuristic},  {exclusionState, &TConsoleDialog::ToggleExclusion},
        {autoUpdateState, &TConsoleDialog::ToggleAutoUpdate},  {realtimeState, &TConsoleDialog::ToggleRealtime},
        {realtimeCaption, &TConsoleDialog::ToggleRealtime},  {autoUpdateCaption, &TConsoleDialog::ToggleAutoUpdate},
        {liveUpdateCaption, &TConsoleDialog::ToggleAutoUpdate},  {exclusionCaption, &TConsoleDialog::ToggleExclusion},
        {autoProtectCaption, &TConsoleDialog::ToggleExclusion}, {lowRiskCaption, &TConsoleDialog::ToggleExclusion},
        {heuristicCaption, &TConsoleDialog::ToggleExclusion}, {scanHeading, &TConsoleDialog::ToggleExclusion},
        {excludeHeading, &TConsoleDialog::ToggleExclusion}, {updateHeading, &TConsoleDialog::ToggleExclusion},
        {realtimeHeading, &TConsoleDialog::ToggleExclusion}};
    // The table is local to the constructor, which is fine because connect keeps its own copies of
    // the label and method pointers.
    for (const auto& [label, toggle] : toggles) connect(label, &TLabel::Clicked, this, toggle);
    connect(defaultsLink, &TLabel::Clicked, this, &TConsoleDialog::RestoreDefaults);
    connect(exclusionsLink, &TLabel::Clicked, this, &TConsoleDialog::EditExclusions);
    connect(protectedFoldersLink, &TLabel::Clicked, this, &TConsoleDialog::EditProtectedFolders);
    connect(applyButton, &TImage::Clicked, this, &TConsoleDialog::Apply);
    connect(confirmButton, &TImage::Clicked, this, &TConsoleDialog::Confirm);
    connect(cancelButton, &TImage::Clicked, this, &TConsoleDialog::Cancel);
}

// Overwrites all six rows from the current settings, so flips that were made but not applied do
// not survive it. The values must stand in row order.
void TConsoleDialog::FormShow() {
    const TSettings& settings = main_.Settings();
    const bool values[6] = {settings.ScanAutoProtect, settings.ScanLowRisk, settings.ScanHeuristic,
                            settings.ExcludeEnabled,  settings.AutoUpdate,  settings.RealtimeProtect};
    for (int row = 0; row < 6; ++row) ShowRow(row, values[row]);
}

// Sets text and picture together so that they cannot disagree. The text is the part that counts,
// since RowOn reads it back; the label is refitted because the two words may differ in width.
void TConsoleDialog::ShowRow(int row, bool on) {
    const TRow& r = rows_[static_cast<std::size_t>(row)];
    r.state->setText(ToQString(on ? texts::On() : texts::Off()));
    r.state->adjustSize();
    r.picture->CopyPicture(on ? *switchOnLook : *switchOffLook);
}

// Compares with the very text ShowRow writes, so any other text counts as off. The on and off
// texts must therefore differ, and a state label should be changed through ShowRow alone.
bool TConsoleDialog::RowOn(int row) const {
    return rows_[static_cast<std::size_t>(row)].state->text() == ToQString(texts::On());
}

void TConsoleDialog::Toggle(int row) { ShowRow(row, !RowOn(row)); }

// Each passes its fixed row number on, so the table of clicks in the constructor can hold method
// pointers of a single type.
void TConsoleDialog::ToggleAutoProtect() { Toggle(0); }
void TConsoleDialog::ToggleLowRisk() { Toggle(1); }
void TConsoleDialog::ToggleHeuristic() { Toggle(2); }
void TConsoleDialog::ToggleExclusion() { Toggle(3); }
void TConsoleDialog::ToggleAutoUpdate() { Toggle(4); }
void TConsoleDialog::ToggleRealtime() { Toggle(5); }

// Changes the screen only; Apply or Confirm is still needed to store it. In row order, low risk
// (row 1) goes off and the other five go on.
void TConsoleDialog::RestoreDefaults() {
    const bool defaults[6] = {true, false, true, true, true, true};
    for (int row = 0; row < 6; ++row) ShowRow(row, defaults[row]);
}

// exec blocks until the window is closed, so the window can live on the stack although it has this
// dialog as its parent.
void TConsoleDialog::EditExclusions() {
    TScanExclusionsDialog window(this, main_);
    window.exec();
}

void TConsoleDialog::EditProtectedFolders() {
    TProtectedFoldersDialog window(this, main_);
    window.exec();
}

// Copies all six rows into the main window's settings first, then calls ApplySettings once, so
// that it finds the complete new set. The dialog stays open.
void TConsoleDialog::Apply() {
    TSettings& settings = main_.Settings();
    settings.ScanAutoProtect = RowOn(0);
    settings.ScanLowRisk = RowOn(1);
    settings.ScanHeuristic = RowOn(2);
    settings.ExcludeEnabled = RowOn(3);
    settings.AutoUpdate = RowOn(4);
    settings.RealtimeProtect = RowOn(5);
    main_.ApplySettings();
    // Puts the button back to its normal look after the click.
    applyButton->CopyPicture(*applyButtonLook);
}

void TConsoleDialog::Confirm() {
    Apply();
    accept();
}

// Needs no undoing, as flipped rows have touched nothing but labels and pictures. Values stored by
// an earlier Apply remain.
void TConsoleDialog::Cancel() { reject(); }

}  // namespace webward
