// The small widgets the windows are made of: pictures that act as buttons, labels with a click
// and a tag, and the results list whose rows the program draws itself.
#pragma once

#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QTreeWidget>

#include <functional>

namespace webward {

// A picture; with a click handler it is a picture button. `Tag` is a number of the owner's.
class TImage : public QLabel {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent) : QLabel(parent) {}
    void SetPicture(const QPixmap& picture) {
        picture_ = picture;
        setPixmap(picture);
    }
    const QPixmap& Picture() const { return picture_; }
    // Takes the picture of another picture (a holder of one of its looks).
    void CopyPicture(const TImage& from) { SetPicture(from.Picture()); }

    int Tag = 0;

signals:
    void Clicked();

protected:
    // A picture takes its presses itself, so a click on a row's button never reaches (and
    // selects) the row beneath it.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            emit Clicked();
        }
    }

private:
    QPixmap picture_;
};

// A label that reports clicks and carries a tag.
class TLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLabel(QWidget* parent) : QLabel(parent) {}
    int Tag = 0;

signals:
    void Clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) emit Clicked();
    }
};

// The results list. Each row is drawn by the owner (which also places the row's buttons).
class TResultListView : public QTreeWidget {
    Q_OBJECT
public:
    using TDrawRow = std::function<void(QPainter*, const QStyleOptionViewItem&, const QModelIndex&)>;
    explicit TResultListView(QWidget* parent) : QTreeWidget(parent) {}
    void SetRowDrawer(TDrawRow drawer) { drawer_ = std::move(drawer); }
    // The default drawing of a row, for rows the owner leaves to the list.
    void DrawRowDefault(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
        QTreeWidget::drawRow(painter, option, index);
    }
    using QTreeWidget::itemFromIndex;

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override {
        if (drawer_) drawer_(painter, option, index);
        else QTreeWidget::drawRow(painter, option, index);
    }

private:
    TDrawRow drawer_;
};

}  // namespace webward
