// What the settings windows share: a fixed-size dialog without title-bar buttons, centred over
// the main window, whose buttons are pictures with a normal and a hover look.
#pragma once

#include <QDialog>

#include <map>
#include <string>

#include "gui/Widgets.h"

namespace webward {

class TPictureDialog : public QDialog {
    Q_OBJECT
public:
    TPictureDialog(QWidget* parent, const std::string& caption, QSize clientSize, int fontPixels);

protected:
    // A picture button with its caption, and its two hidden look holders.
    TImage* MakeButton(QRect place, const std::string& caption, TImage*& normal, TImage*& hover);
    // A picture showing `look` at `place`.
    TImage* MakePicture(QRect place, const QPixmap& look);
    // A transparent label at `at`.
    TLabel* MakeLabel(QPoint at, const std::string& text, int pixelSize, bool bold = false);
    // The white underlined link on the footer band.
    TLabel* MakeFooterLink(QPoint at, const std::string& text);
    // The small "官方网站" picture in the header that opens the maker's site.
    TImage* MakeSiteLink(QRect place, const std::string& siteUrl);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Runs once, when the window is first shown.
    virtual void FormShow() {}

private:
    struct TLooks {
        TImage* normal;
        TImage* hover;
    };
    std::map<QObject*, TLooks> looks_;
    bool shown_ = false;
};

}  // namespace webward
