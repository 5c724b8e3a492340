// The path list windows: the protected folders (with the suffix set of real-time protection)
// and the folders a manual scan leaves out. Both edit working copies; apply and confirm store
// them and write Config.xml.
#pragma once

#include <QListWidget>

#include <optional>
#include <string>
#include <vector>

#include "gui/PictureDialog.h"

namespace webward {

// What the two windows share; each edits one settings list.
class TPathListWindow : public TPictureDialog {
    Q_OBJECT
public:
    void Image_tjClick();
    void Image_scClick();
    void RzURLLabel1Click();
    void Image_yyClick();
    void Image_qrClick();
    void Image_qxClick();
    // The folder picker titled "选择路径": the chosen folder ending in "/", or none.
    std::optional<std::string> SelectFolder();

    TImage* Image1;
    TImage* Image2;
    TImage* Image3;
    TImage* Image4;
    TImage* Image8;
    QListWidget* RzListBox1;
    TImage* Image_tj;
    TImage* Image_sc;
    TImage* Image_wjlx;
    TLabel* RzURLLabel1;
    TImage* Image_yy;
    TImage* Image_qr;
    TImage* Image_qx;
    TImage* Image_tj_1;
    TImage* Image_tj_2;
    TImage* Image_sc_1;
    TImage* Image_sc_2;
    TImage* Image_wjlx_1;
    TImage* Image_wjlx_2;
    TImage* Image_yy_1;
    TImage* Image_yy_2;
    TImage* Image_qr_1;
    TImage* Image_qr_2;
    TImage* Image_qx_1;
    TImage* Image_qx_2;

protected:
    TPathListWindow(QWidget* parent, const std::string& caption, const std::string& title,
                    const std::string& band, const std::string& siteUrl,
                    std::vector<std::string>& paths, int buttonsLeft);
    void FormShow() override;
    // The rows of the list, in order.
    std::vector<std::string> Rows() const;
    // Stores the working copies into the settings (before Config.xml is written).
    virtual void Store();
    virtual void ClearWorkingCopies();

    const std::string siteUrl_;

private:
    std::vector<std::string>& paths_;
};

// "实时防护": the protected folders and, through the file type window, their suffix set.
class TProtectedFoldersDialog : public TPathListWindow {
    Q_OBJECT
public:
    TProtectedFoldersDialog(QWidget* parent, const std::string& siteUrl);
    void Image_wjlxClick();

    // The working copy of the suffix set.
    std::vector<std::string> WorkingSuffixes;

protected:
    void FormShow() override;
    void Store() override;
    void ClearWorkingCopies() override;
};

}  // namespace webward
