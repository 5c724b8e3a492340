// The application object. Its one job beyond Qt's: every exception that reaches the event loop
// unhandled is swallowed here, in one place, and the program goes on.
#pragma once

#include <QApplication>

namespace webward {

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            return false;
        }
    }
};

}  // namespace webward
