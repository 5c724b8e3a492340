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
    void Label4Click();
    void Label1Click();
    void Label2Click();
    void Label5Click();
    void Label7Click();
    void Label9Click();
    void RzURLLabel1Click();
    void RzURLLabel2Click();
    void RzURLLabel3Click();
    void Image_yyClick();
    void Image_qrClick();
    void Image_qxClick();

    // True when the row's state label reads "打开".
    bool RowOn(int row) const;

    TImage* Image_top;
    TImage* Image8;
    TImage* Image1;
    TImage* Image10;
    TImage* Image_bottom;
    TLabel* Label14;
    TLabel* Label15;
    TLabel* Label16;
    TLabel* Label17;
    TLabel* Label13;
    TLabel* Label12;
    TLabel* Label11;
    TLabel* Label10;
    TLabel* Label8;
    TLabel* Label3;
    TLabel* Label6;
    TImage* Image2;
    TImage* Image3;
    TImage* Image4;
    TImage* Image5;
    TImage* Image6;
    TImage* Image7;
    TLabel* Label4;
    TLabel* Label1;
    TLabel* Label2;
    TLabel* Label5;
    TLabel* Label7;
    TLabel* Label9;
    TLabel* RzURLLabel1;
    TLabel* RzURLLabel2;
    TLabel* RzURLLabel3;
    TImage* Image_yy;
    TImage* Image_qr;
    TImage* Image_qx;
    TImage* Image_Open;
    TImage* Image_Close;
    TImage* Image_yy_1;
    TImage* Image_yy_2;
    TImage* Image_qr_1;
    TImage* Image_qr_2;
    TImage* Image_qx_1;
    TImage* Image_qx_2;

protected:
    void FormShow() override;

private:
    struct TRow {
        TImage* picture;
        TLabel* state;
    };
    void ShowRow(int row, bool on);
    void Toggle(int row);
    void SyncWatchers();

    TMainWindow& main_;
    std::array<TRow, 6> rows_;
};

}  // namespace webward
