// The console: the six switches as on/off rows, the console defaults, the two path list
// windows, and apply, which stores the switches, writes Config.xml and brings the running
// services (update pause, directory watchers, start at log-on) in line with the settings.
#pragma once

#include <array>

#include "gui/PictureDialog.h"

namespace webward {

class TMainWindow;

class TConsoleDialog : public TPictureDialog {
    Q_OBJECT
public:
    explicit TConsoleDialog(TMainWindow& main);

    // Row toggles, rows 1 to 6.
    void ToggleAutoProtect();
    void ToggleLowRisk();
    void ToggleHeuristic();
    void ToggleExclusion();
    void ToggleAutoUpdate();
    void ToggleRealtime();
    void RestoreDefaults();
    void EditExclusions();
    void EditProtectedFolders();
    void Apply();
    void Confirm();
    void Cancel();

    // True when the row's state label reads "打开".
    bool RowOn(int row) const;

    TImage* headerPicture;
    TImage* siteLink;
    TImage* bandPicture;
    TImage* bodyPicture;
    TImage* footerPicture;
    TLabel* scanHeading;
    TLabel* excludeHeading;
    TLabel* updateHeading;
    TLabel* realtimeHeading;
    TLabel* autoProtectCaption;
    TLabel* lowRiskCaption;
    TLabel* heuristicCaption;
    TLabel* exclusionCaption;
    TLabel* autoUpdateCaption;
    TLabel* liveUpdateCaption;
    TLabel* realtimeCaption;
    TImage* autoProtectSwitch;
    TImage* lowRiskSwitch;
    TImage* heuristicSwitch;
    TImage* exclusionSwitch;
    TImage* autoUpdateSwitch;
    TImage* realtimeSwitch;
    TLabel* autoProtectState;
    TLabel* lowRiskState;
    TLabel* heuristicState;
    TLabel* exclusionState;
    TLabel* autoUpdateState;
    TLabel* realtimeState;
    TLabel* defaultsLink;
    TLabel* exclusionsLink;
    TLabel* protectedFoldersLink;
    TImage* applyButton;
    TImage* confirmButton;
    TImage* cancelButton;
    TImage* switchOnLook;
    TImage* switchOffLook;
    TImage* applyButtonLook;
    TImage* applyButtonHoverLook;
    TImage* confirmButtonLook;
    TImage* confirmButtonHoverLook;
    TImage* cancelButtonLook;
    TImage* cancelButtonHoverLook;

protected:
    void FormShow() override;

private:
    struct TRow {
        TImage* picture;
        TLabel* state;
    };
    void ShowRow(int row, bool on);
    void Toggle(int row);

    TMainWindow& main_;
    std::array<TRow, 6> rows_;
};

}  // namespace webward
