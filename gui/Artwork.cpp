/*
 * Paints the window's pictures in code, so each can be made at the size and in the state asked
 * for. A function makes a pixmap, paints it from back to front (ground, border, sign, caption) and
 * returns it. Pictures that cover their whole area start from a bare pixmap, while those with
 * rounded or open edges start from Blank. Gradients, caption fonts and the shield come from shared
 * helpers, so a change there shows in several pictures at once.
 */
#include "gui/Artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace webward::artwork {

namespace {

// A new QPixmap holds undefined pixels until it is filled, so a picture that leaves corners or
// gaps unpainted has to start here.
QPixmap Blank(QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// The gradient runs over the height of the whole picture, in its coordinates, and not over that of
// the shape it later fills.
QLinearGradient Vertical(QSize size, const QColor& top, const QColor& bottom) {
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    return gradient;
}

// Keeps only the pixel size of SongFont: the family list is replaced by one that tries a
// sans-serif face first.
QFont CaptionFont(int pixelSize, bool bold = false) {
    QFont font = SongFont(pixelSize);
    font.setFamilies({"Noto Sans CJK SC", "Noto Serif CJK SC", "WenQuanYi Zen Hei", "sans-serif"});
    font.setBold(bold);
    return font;
}

// A shield with a check mark, the program's sign.
void DrawShield(QPainter& p, const QRectF& box, const QColor& fill, const QColor& mark) {
    // The outline runs clockwise from the top middle to the right shoulder at 18% of the height,
    // curves to the bottom middle and back up to the left shoulder. The second curve mirrors the
    // first (0.78 against 0.22 of the width), so change their control points in pairs.
    QPainterPath shield;
    const double w = box.width(), h = box.height();
    shield.moveTo(box.left() + w / 2, box.top());
    shield.lineTo(box.right(), box.top() + h * 0.18);
    shield.cubicTo(box.right(), box.top() + h * 0.62, box.left() + w * 0.78, box.top() + h * 0.86,
                   box.left() + w / 2, box.bottom());
    shield.cubicTo(box.left() + w * 0.22, box.top() + h * 0.86, box.left(), box.top() + h * 0.62,
                   box.left(), box.top() + h * 0.18);
    shield.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawPath(shield);
    // The stroke grows with the shield but never gets thinner than 1.5: a width of 26 gives about
    // 2.9, a width of 13 would give 1.4 and is raised. The painter keeps this pen afterwards, so
    // callers set their own before drawing text.
    QPen pen(mark, std::max(1.5, w / 9), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(box.left() + w * 0.28, box.top() + h * 0.50),
                              QPointF(box.left() + w * 0.45, box.top() + h * 0.66),
                              QPointF(box.left() + w * 0.74, box.top() + h * 0.34)}));
}

}  // namespace

QFont SongFont(int pixelSize) {
    QFont font;
    font.setFamilies({"Noto Serif CJK SC", "Source Han Serif SC", "AR PL UMing CN",
                      "Noto Sans CJK SC", "WenQuanYi Zen Hei", "serif"});
    // A size in pixels, not points, keeps captions in step with the fixed pixel layouts whatever
    // the screen's resolution.
    font.setPixelSize(pixelSize);
    return font;
}

QImage AppIconImage(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The margins are 8% at the sides and 4% above and below: a side of 100 puts the shield at 8
    // to 92 across and 4 to 96 down.
    DrawShield(p, QRectF(side * 0.08, side * 0.04, side * 0.84, side * 0.92), kTeal, kGold);
    return image;
}

QIcon AppIcon() {
    QIcon icon;
    // Each size is drawn afresh, so the stroke's minimum width applies to it and QIcon has less
    // scaling to do.
    for (const int side : kAppIconSizes) icon.addPixmap(QPixmap::fromImage(AppIconImage(side)));
    return icon;
}

QPixmap TitleStrip(QSize size, const QString& caption) {
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(pixmap.rect(), Vertical(size, kTeal, kTealDark));
    p.fillRect(QRect(0, size.height() - 2, size.width(), 2), kGold);
    DrawShield(p, QRectF(12, 6, 26, 30), kGold, kTealDark);
    p.setPen(Qt::white);
    p.setFont(CaptionFont(19, true));
    // The text starts 10 pixels after the shield's right edge (12 + 26 = 38) and is centred above
    // the two-pixel gold line.
    p.drawText(QRect(48, 0, size.width() - 48, size.height() - 2), Qt::AlignVCenter | Qt::AlignLeft,
               caption);
    return pixmap;
}

QPixmap TitleLabelsBackground(QSize size) {
    QPixmap pixmap = Blank(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The fourth number is the opacity out of 255, so the strip beneath shows through both border
    // and fill.
    p.setPen(QColor(255, 255, 255, 40));
    p.setBrush(QColor(0, 0, 0, 45));
    // A one-pixel pen is centred on its path; the half-pixel inset makes the border cover whole
    // pixels and stay inside the picture.
    p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 4, 4);
    return pixmap;
}

QPixmap Button(QSize size, const QString& caption, bool hover) {
    QPixmap pixmap = Blank(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0.5, 0.5, size.width() - 1, size.height() - 1);
    p.setPen(QPen(hover ? kGold : kTealDark, 1));
    // Hovering moves the gradient one shade lighter, with the normal top colour becoming the
    // bottom one.
    p.setBrush(hover ? Vertical(size, kTealLight, kTeal) : Vertical(size, kTeal, kTealDark));
    p.drawRoundedRect(box, 4, 4);
    p.setPen(hover ? kGold : Qt::white);
    p.setFont(CaptionFont(13, true));
    p.drawText(pixmap.rect(), Qt::AlignCenter, caption);
    return pixmap;
}

QPixmap LinkButton(QSize size, const QString& caption, bool hover, bool onDark) {
    QPixmap pixmap = Blank(size);
    QPainter p(&pixmap);
    // The font shrinks to fit low buttons: a height of 10 gives 9 pixels, and from 13 upwards it
    // stays at 12. The height must be at least 2, since a pixel size has to be above zero.
    QFont font = CaptionFont(std::min(12, size.height() - 1));
    font.setUnderline(hover);
    p.setFont(font);
    p.setPen(onDark ? (hover ? kGold : Qt::white) : (hover ? kTealLight : kTeal));
    p.drawText(pixmap.rect(), Qt::AlignCenter, caption);
    return pixmap;
}

QPixmap ExitButton(QSize size, bool hover) {
    QPixmap pixmap = Blank(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(2.5, 2.5, size.width() - 5, size.height() - 5);
    p.setPen(QPen(hover ? kGold : QColor(255, 255, 255, 180), 1.5));
    p.setBrush(hover ? QColor(0xB3, 0x3A, 0x2E) : QColor(0, 0, 0, 40));
    p.drawEllipse(box);
    // The power sign: an open ring and a stroke.
    QPen pen(hover ? Qt::white : QColor(255, 255, 255, 220), 2, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const QRectF ring = box.adjusted(5, 5, -5, -5);
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. Starting at 120
    // and sweeping 300 degrees ends at 60, which leaves a 60-degree opening centred on the top for
    // the stroke.
    p.drawArc(ring, 120 * 16, 300 * 16);
    p.drawLine(QPointF(box.center().x(), ring.top() - 1), QPointF(box.center().x(), box.center().y()));
    return pixmap;
}

// Columns are laid out from left to right, each given as its width and caption.
QPixmap ListHeader(QSize size, const std::vector<std::pair<int, QString>>& columns) {
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    p.fillRect(pixmap.rect(), Vertical(size, QColor(0xE3, 0xEE, 0xEF), QColor(0xC6, 0xDA, 0xDE)));
    p.setPen(kTealLight);
    // With a one-pixel pen drawRect reaches one pixel past the rectangle's width and height, so
    // without the adjustment the right and bottom lines would fall outside.
    p.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    p.setFont(CaptionFont(12, true));
    int left = 0;
    for (const auto& [width, caption] : columns) {
        // A width of zero or less takes all the space left: in a header 400 wide, columns of 100
        // and 0 become 100 and 300. Such a column belongs last, as those after it would start at
        // the right edge.
        const int w = width > 0 ? width : size.width() - left;
        p.setPen(kTealDark);
        p.drawText(QRect(left, 0, w, size.height()), Qt::AlignCenter, caption);
        left += w;
        // No divider is drawn where a column ends at the header's own border. Elsewhere a dark
        // line with a light one to its right looks like a groove.
        if (left < size.width() - 1) {
            p.setPen(QColor(255, 255, 255, 200));
            p.drawLine(left, 5, left, size.height() - 6);
            p.setPen(kTealLight);
            p.drawLine(left - 1, 5, left - 1, size.height() - 6);
        }
    }
    return pixmap;
}

QPixmap StatusBar(QSize size) {
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    p.fillRect(pixmap.rect(), Vertical(size, kTeal, kTealDark));
    p.fillRect(QRect(0, 0, size.width(), 2), kGold);
    return pixmap;
}

QPixmap RowButton(QSize size, const QString& caption, bool selected, bool danger) {
    QPixmap pixmap = Blank(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = danger ? QColor(0xB3, 0x3A, 0x2E) : kTeal;
    const QRectF box(0.5, 0.5, size.width() - 1, size.height() - 1);
    p.setPen(QPen(accent, 1));
    // Selection swaps the colours: the accent fills the button and the caption turns white. The
    // danger flag only changes which accent is used.
    p.setBrush(selected ? accent : QColor(255, 255, 255, 210));
    p.drawRoundedRect(box, 3, 3);
    p.setPen(selected ? Qt::white : accent);
    p.setFont(CaptionFont(12));
    p.drawText(pixmap.rect(), Qt::AlignCenter, caption);
    return pixmap;
}

QPixmap DialogHeader(QSize size, const QString& caption) { return TitleStrip(size, caption); }

QPixmap DialogBody(QSize size) {
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    p.fillRect(pixmap.rect(), kSurface);
    p.setPen(QColor(0xDD, 0xD6, 0xC2));
    p.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return pixmap;
}

QPixmap DialogFooter(QSize size) { return StatusBar(size); }

QPixmap DialogBand(QSize size, const QString& text) {
    QPixmap pixmap(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(pixmap.rect(), Vertical(size, QColor(0xE3, 0xEE, 0xEF), QColor(0xC6, 0xDA, 0xDE)));
    p.setPen(kTealLight);
    p.drawLine(0, size.height() - 1, size.width(), size.height() - 1);
    // Dividing by 2.0 keeps the half pixel when the height is odd: 41 puts the shield's top at
    // 9.5.
    DrawShield(p, QRectF(16, (size.height() - 22) / 2.0, 18, 22), kTeal, kGold);
    p.setPen(kTealDark);
    p.setFont(CaptionFont(13, true));
    p.drawText(QRect(42, 0, size.width() - 42, size.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    return pixmap;
}

QPixmap SwitchPicture(QSize size, bool on) {
    QPixmap pixmap = Blank(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0.5, 0.5, size.width() - 1, size.height() - 1);
    const double radius = track.height() / 2;
    p.setPen(QPen(on ? kTealDark : QColor(0x9A, 0x9A, 0x92), 1));
    p.setBrush(on ? kTeal : QColor(0xD8, 0xD5, 0xCB));
    p.drawRoundedRect(track, radius, radius);
    const double knob = track.height() - 2;
    // The knob keeps one unit from the track at either end. At 40 by 20 the track runs from 0.5 to
    // 39.5 and the knob is 17 wide, so it starts at 21.5 when on and at 1.5 when off.
    const double x = on ? track.right() - knob - 1 : track.left() + 1;
    p.setPen(Qt::NoPen);
    p.setBrush(on ? kGold : Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 1, knob, knob));
    return pixmap;
}

}  // namespace webward::artwork
