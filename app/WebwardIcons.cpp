// Draws the program's icon into a hicolor icon theme tree for installing:
//   webward-icons OUTPUT_DIR  ->  OUTPUT_DIR/<N>x<N>/apps/webward.png
#include <QDir>
#include <QGuiApplication>

#include <cstdio>

#include "gui/Artwork.h"

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fputs("usage: webward-icons OUTPUT_DIR\n", stderr);
        return 2;
    }
    for (const int side : webward::artwork::kAppIconSizes) {
        const QString folder = QString("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(side);
        if (!QDir().mkpath(folder) || !webward::artwork::AppIconImage(side).save(folder + "/webward.png", "PNG")) {
            std::fprintf(stderr, "webward-icons: cannot write %s\n", qPrintable(folder));
            return 2;
        }
    }
    return 0;
}
