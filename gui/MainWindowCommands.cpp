// The commands of the main window that reach the background services: the console, the day's
// protection log and the signature update.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

#include <thread>

#include "engine/SignatureDatabase.h"
#include "gui/ConsoleDialog.h"
#include "gui/MainWindow.h"
#include "gui/Texts.h"
#include "platform/DataFolder.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward {

void TMainWindow::OpenConsole() {
    TConsoleDialog console(*this);
    console.exec();
}

void TMainWindow::ConsoleButtonClick() { OpenConsole(); }

void TMainWindow::OpenProtectionLog() {
    const std::string folder = DataDir() + "/log";
    const std::string file = folder + "/" + LogFileName(std::time(nullptr));
    const auto open = [](const std::string& path) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(PathToOs(path))));
    };
    if (GetPathKind(file) == TPathKind::File) {
        open(file);
    } else if (GetPathKind(folder) == TPathKind::Directory) {
        open(folder);
    }
}

void TMainWindow::UpdateNow() {
    TUpdateJob update(this, false, DataDir(), options_.Mirrors);
    update.SetKnownDate(SignatureDate());
    update.SetTiming(options_.UpdateTick, 86400, std::chrono::milliseconds(15000));
    update.Start();
    // The window stays usable meanwhile, and the thread's WM_CODE_UPDATED is handled here.
    while (!update.Finished) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        QCoreApplication::processEvents();
    }
}

void TMainWindow::TrayUpdateNowClick() { UpdateNow(); }

void TMainWindow::GetUpdatesClick() {
    const QString before = statusLabel->text();
    SetLabel(statusLabel, texts::Updating());
    UpdateNow();
    statusLabel->setText(before);
    statusLabel->adjustSize();
    ShowSignatureDate();
}

void TMainWindow::SignatureDateClick() { GetUpdatesClick(); }

}  // namespace webward
