// The program's artwork, drawn in code so that it stays in one place and in one colour scheme:
// a deep teal title strip and status bar with gold accents, warm light surfaces, and picture
// buttons whose hover look is lighter and framed in gold.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <utility>
#include <vector>

namespace webward::artwork {

inline const QColor kTealDark{0x1E, 0x4A, 0x55};
inline const QColor kTeal{0x2C, 0x6A, 0x78};
inline const QColor kTealLight{0x4C, 0x93, 0xA2};
inline const QColor kGold{0xF9, 0xC9, 0x35};
inline const QColor kSurface{0xF5, 0xF2, 0xE8};
inline const QColor kListBackground{239, 236, 221};
inline const QColor kListSelection{250, 225, 139};
inline const QColor kListSelectionFrame{255, 249, 255};

// "宋体" and "新宋体" map to the installed Song (serif) CJK faces, falling back in order.
QFont SongFont(int pixelSize);

// The program's sign, a shield with a check mark, at the sizes a desktop asks for.
inline constexpr int kAppIconSizes[] = {16, 24, 32, 48, 64, 128, 256};
QImage AppIconImage(int side);
QIcon AppIcon();
QPixmap TitleStrip(QSize size, const QString& caption);
QPixmap TitleLabelsBackground(QSize size);
// A picture button: normal or hover look, with its caption.
QPixmap Button(QSize size, const QString& caption, bool hover);
// A text link on the light surface (the console and support buttons).
QPixmap LinkButton(QSize size, const QString& caption, bool hover, bool onDark);
QPixmap ExitButton(QSize size, bool hover);
// The header above the results list: captions centred over columns of the given widths.
QPixmap ListHeader(QSize size, const std::vector<std::pair<int, QString>>& columns);
QPixmap StatusBar(QSize size);
// A row button of the results list, in the normal or the selected-row look.
QPixmap RowButton(QSize size, const QString& caption, bool selected, bool danger);

// The settings windows: a header band with the window's name, a light body, a footer band for
// the buttons, a band with a heading, and the on/off pictures of the console's rows.
QPixmap DialogHeader(QSize size, const QString& caption);
QPixmap DialogBody(QSize size);
QPixmap DialogFooter(QSize size);
QPixmap DialogBand(QSize size, const QString& text);
QPixmap SwitchPicture(QSize size, bool on);

}  // namespace webward::artwork
