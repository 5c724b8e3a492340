// The path list windows: the protected folders (with the suffix set of real-time protection)
// and the folders a manual scan leaves out. Both edit working copies; apply and confirm store
// them and write Config.xml.
#pragma once

#include <QListWidget>

#include <optional>
#include <string>
#include <vector>

#include "config/Settings.h"
#include "gui/PictureDialog.h"

namespace webward {

class TMainWindow;

// What the two windows share; each edits one settings list.
class TPathListWindow : public TPictureDialog {
    Q_OBJECT
public:
    void AddFolder();
    void RemoveFolder();
    void RestoreDefaults();
    void Apply();
    void Confirm();
    void Cancel();
    // The folder picker titled "选择路径": the chosen folder ending in "/", or none.
    std::optional<std::string> SelectFolder();

    TImage* headerPicture;
    TImage* bodyPicture;
    TImage* bandPicture;
    TImage* footerPicture;
    TImage* siteLink;
    QListWidget* pathList;
    TImage* addButton;
    TImage* removeButton;
    TImage* fileTypesButton;
    TLabel* defaultsLink;
    TImage* applyButton;
    TImage* confirmButton;
    TImage* cancelButton;
    TImage* addButtonLook;
    TImage* addButtonHoverLook;
    TImage* removeButtonLook;
    TImage* removeButtonHoverLook;
    TImage* fileTypesButtonLook;
    TImage* fileTypesButtonHoverLook;
    TImage* applyButtonLook;
    TImage* applyButtonHoverLook;
    TImage* confirmButtonLook;
    TImage* confirmButtonHoverLook;
    TImage* cancelButtonLook;
    TImage* cancelButtonHoverLook;

protected:
    TPathListWindow(QWidget* parent, const std::string& caption, const std::string& title,
                    const std::string& band, TMainWindow& main,
                    std::vector<std::string> TSettings::*paths, int buttonsLeft);
    void FormShow() override;
    // The rows of the list, in order.
    std::vector<std::string> Rows() const;
    // Stores the working copies into the program's settings (before they are put in force and
    // Config.xml is written).
    virtual void Store();
    virtual void ClearWorkingCopies();

    TMainWindow& main_;
    const std::string siteUrl_;

private:
    std::vector<std::string> TSettings::*paths_;
};

// "实时防护": the protected folders and, through the file type window, their suffix set.
class TProtectedFoldersDialog : public TPathListWindow {
    Q_OBJECT
public:
    TProtectedFoldersDialog(QWidget* parent, TMainWindow& main);
    void EditFileTypes();

    // The working copy of the suffix set.
    std::vector<std::string> WorkingSuffixes;

protected:
    void FormShow() override;
    void Store() override;
    void ClearWorkingCopies() override;
};

}  // namespace webward
