/*
 * Builds the child widgets of a fixed-size modal dialog and gives its picture buttons their hover
 * behaviour. Each button is paired in looks_ with two hidden images, and the event filter copies
 * one of them onto the button as the pointer enters or leaves. Every widget made here is a child
 * of the dialog, which deletes it. Derived windows place their contents through the Make methods
 * and can finish setup in FormShow.
 */
#include "gui/PictureDialog.h"

#include <QDesktopServices>
#include <QEvent>
#include <QUrl>

#include "gui/Artwork.h"
#include "gui/Texts.h"

namespace webward {

TPictureDialog::TPictureDialog(QWidget* parent, const std::string& caption, QSize clientSize,
                               int fontPixels)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(ToQString(caption));
    setFixedSize(clientSize);
    setFont(artwork::SongFont(fontPixels));
    setModal(true);
    // Needs the fixed size set above, since rect() supplies the half-size: an 800x600 parent at
    // (100,50) has centre (499,349), a 400x300 dialog has (199,149), so it moves to (300,200).
    if (parent) move(parent->geometry().center() - rect().center());
}

TImage* TPictureDialog::MakePicture(QRect place, const QPixmap& look) {
    auto* image = new TImage(this);
    image->setGeometry(place);
    image->SetPicture(look);
    return image;
}

TImage* TPictureDialog::MakeButton(QRect place, const std::string& caption, TImage*& normal,
                                   TImage*& hover) {
    normal = MakePicture(place, artwork::Button(place.size(), ToQString(caption), false));
    hover = MakePicture(place, artwork::Button(place.size(), ToQString(caption), true));
    normal->hide();
    hover->hide();
    TImage* button = MakePicture(place, normal->Picture());
    button->setCursor(Qt::PointingHandCursor);
    button->installEventFilter(this);
    // The filter reads the holders at event time, so both must live as long as the button can
    // receive events.
    looks_[button] = {normal, hover};
    return button;
}

TLabel* TPictureDialog::MakeLabel(QPoint at, const std::string& text, int pixelSize, bool bold) {
    auto* label = new TLabel(this);
    QFont font = artwork::SongFont(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    label->setStyleSheet("color: black; background: transparent;");
    label->setText(ToQString(text));
    label->adjustSize();
    label->move(at);
    return label;
}

TLabel* TPictureDialog::MakeFooterLink(QPoint at, const std::string& text) {
    TLabel* link = MakeLabel(at, text, 13);
    QFont font = link->font();
    font.setUnderline(true);
    link->setFont(font);
    link->setStyleSheet("color: white; background: transparent;");
    link->setCursor(Qt::PointingHandCursor);
    // MakeLabel sized the label before the underline was set, so it is measured again.
    link->adjustSize();
    return link;
}

TImage* TPictureDialog::MakeSiteLink(QRect place, const std::string& siteUrl) {
    TImage* link = MakePicture(place, artwork::LinkButton(place.size(), ToQString(texts::SiteLink()), false, true));
    link->setCursor(Qt::PointingHandCursor);
    // The address is captured by value because the click comes after this call has returned.
    connect(link, &TImage::Clicked, this, [siteUrl] {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(siteUrl)));
    });
    return link;
}

bool TPictureDialog::eventFilter(QObject* watched, QEvent* event) {
    // Only buttons registered by MakeButton are keys, which makes the cast to TImage below valid.
    const auto looks = looks_.find(watched);
    if (looks != looks_.end()) {
        auto* button = static_cast<TImage*>(watched);
        if (event->type() == QEvent::Enter) button->CopyPicture(*looks->second.hover);
        if (event->type() == QEvent::Leave) button->CopyPicture(*looks->second.normal);
    }
    return QDialog::eventFilter(watched, event);
}

void TPictureDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Hiding and showing the window again brings another show event, which must not repeat the
    // setup.
    if (shown_) return;
    shown_ = true;
    FormShow();
}

}  // namespace webward
