// Helpers for the window tests: a main window on a temporary program folder, and a hand that
// answers message boxes.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "gui/MainWindow.h"
#include "tests/TestSupport.h"

namespace webward::test {

// Answers every modal message box that appears, with the given button, and records it.
class TBoxAnswerer : public QObject {
public:
    struct Box {
        QString title;
        QString text;
    };

    explicit TBoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer_(answer) {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] { Answer(); });
        timer_.start();
    }
    void SetAnswer(QMessageBox::StandardButton answer) { answer_ = answer; }
    const std::vector<Box>& Boxes() const { return boxes_; }

private:
    void Answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        boxes_.push_back({box->windowTitle(), box->text()});
        QAbstractButton* button = box->button(answer_);
        if (!button) button = box->buttons().front();
        button->click();
    }

    QMessageBox::StandardButton answer_;
    QTimer timer_;
    std::vector<Box> boxes_;
};

// A program folder of its own for each window, with its own instance lock and autostart folder.
struct TFormFixture {
    TempDir dir;

    TMainWindow::TOptions Options() const {
        static int counter = 0;
        TMainWindow::TOptions options;
        options.DataDir = dir.Path();
        options.AutostartDir = dir / "autostart";
        options.InstanceName = "webward-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        options.ProgramPath = "/opt/webward/webward";
        options.SiteUrl = "https://webward.invalid/";
        options.Mirrors = {};  // no update leaves the machine unless a test gives mirrors
        options.UpdateTick = std::chrono::milliseconds(20);
        return options;
    }

    // Writes scandata.dll from decoded lines (UTF-8).
    void WriteDatabase(const std::string& date, const std::vector<std::string>& lines) const;

    // Makes the window and lets it run FormShow.
    std::unique_ptr<TMainWindow> Show(const TMainWindow::TOptions& options) const;
    std::unique_ptr<TMainWindow> Show() const { return Show(Options()); }
};

QString Q(const char* utf8);

}  // namespace webward::test
