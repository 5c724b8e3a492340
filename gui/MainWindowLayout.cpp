// The main window's controls: places, sizes, fonts and looks.
#include <QGuiApplication>
#include <QHeaderView>
#include <QPalette>
#include <QScreen>
#include <QScrollBar>

#include "gui/Artwork.h"
#include "gui/MainWindow.h"
#include "gui/Texts.h"

namespace webward {

namespace {

// Widths of the results list's columns; the last one takes the rest.
constexpr int kColumnWidths[] = {225, 98, 88, 110};

// The parent owns the picture and deletes it with itself, so the pointer returned needs no delete.
// The picture starts without a look: the strips and backgrounds get theirs at once through
// SetPicture, the buttons only in the loop over ButtonLooks.
TImage* Picture(QWidget* parent, int left, int top, int width, int height) {
    auto* image = new TImage(parent);
    image->setGeometry(left, top, width, height);
    return image;
}

// A hidden picture that does nothing but keep a look. Buttons take it over with CopyPicture, so a
// look is drawn once at start-up and not again each time a button changes or a results row gets
// its pair.
TImage* Holder(QWidget* parent, const QPixmap& look) {
    auto* image = new TImage(parent);
    image->SetPicture(look);
    image->hide();
    return image;
}

// Only the place is fixed, because the text, and with it the width, is not known yet. The
// transparent background lets the status bar's picture show through.
TLabel* StatusLabel(QWidget* parent, int left, int top) {
    auto* label = new TLabel(parent);
    label->move(left, top);
    label->setFont(artwork::SongFont(12));
    label->setStyleSheet("color: white; background: transparent;");
    return label;
}

}  // namespace

// The control pointers have no value before this has run, so nothing may touch them earlier. The
// order counts here as well: among children of one parent, Qt puts the later one on top, and the
// loop over ButtonLooks needs the buttons and their holders to exist.
void TMainWindow::CreateControls() {
    using namespace artwork;
    setWindowTitle(ToQString(texts::Caption()));
    setWindowIcon(AppIcon());
    // CustomizeWindowHint switches the default decorations off, leaving those named here. There is
    // no maximize button, in keeping with the fixed size below.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // The coordinates that follow are absolute and belong to this size. It must also be set before
    // the window is centred, since rect() is read there.
    setFixedSize(597, 343);
    setFont(SongFont(14));
    setAutoFillBackground(true);
    QPalette surface = palette();
    surface.setColor(QPalette::Window, kSurface);
    setPalette(surface);
    // Without a screen the place is left to the window system. Otherwise the window's centre goes
    // to the centre of the area that panels leave free: an area of 1920 by 1040 at 0,0 has its
    // centre at 959,519, the window's own is 298,171, so the window moves to 661,348.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }

    titlePanel = new QWidget(this);
    titlePanel->setGeometry(0, 0, 597, 44);
    titleStrip = Picture(titlePanel, 0, 0, 597, 44);
    titleStrip->SetPicture(TitleStrip({597, 44}, ToQString(texts::Caption())));
    titleLabelsBackground = Picture(titlePanel, 316, 8, 275, 24);
    titleLabelsBackground->SetPicture(TitleLabelsBackground({275, 24}));

    QFont titleFont = SongFont(12);
    const QString gold = QString("color: rgb(249, 201, 53); background: transparent;");
    // This label and the next are children of the window, not of the panel. They show because they
    // are created after it, and their coordinates match the panel's because the panel starts at
    // 0,0.
    threatLevelLabel = new TLabel(this);
    threatLevelLabel->setGeometry(324, 14, 109, 12);
    threatLevelLabel->setFont(titleFont);
    threatLevelLabel->setStyleSheet(gold);
    threatLevelLabel->setText(ToQString(texts::ThreatLevel()));
    ipLabel = new TLabel(this);
    ipLabel->setGeometry(439, 14, 168, 12);
    ipLabel->setFont(titleFont);
    ipLabel->setStyleSheet(gold);

    // The looks are drawn at the button's own size, here 128 by 16; a change of size has to be
    // made in all three lines.
    consoleButton = Picture(this, 277, 59, 128, 16);
    consoleButtonLook = Holder(this, LinkButton({128, 16}, ToQString(texts::ButtonConsole()), false, false));
    consoleButtonHoverLook = Holder(this, LinkButton({128, 16}, ToQString(texts::ButtonConsole()), true, false));
    supportButton = Picture(this, 489, 50, 75, 13);
    supportButtonLook = Holder(this, LinkButton({75, 13}, ToQString(texts::ButtonSupport()), false, false));
    supportButtonHoverLook = Holder(this, LinkButton({75, 13}, ToQString(texts::ButtonSupport()), true, false));

    pathEdit = new QLineEdit(this);
    pathEdit->setGeometry(16, 83, 317, 28);
    pathEdit->installEventFilter(this);

    typeGroup = new QGroupBox(this);
    typeGroup->setGeometry(348, 74, 230, 59);
    typeGroup->setStyleSheet(
        "QGroupBox { border: 1px solid rgb(76, 147, 162); border-radius: 4px; "
        "background: rgb(250, 248, 242); }");
    // Places inside the group count from its corner: 10,6 here is 358,80 in the window.
    aspBox = new QCheckBox("ASP", typeGroup);
    aspBox->setGeometry(10, 6, 60, 20);
    phpBox = new QCheckBox("PHP", typeGroup);
    phpBox->setGeometry(80, 6, 60, 20);
    aspxBox = new QCheckBox("ASPX", typeGroup);
    aspxBox->setGeometry(150, 6, 70, 20);
    otherBox = new QCheckBox(ToQString(texts::Other()), typeGroup);
    otherBox->setGeometry(10, 32, 60, 20);
    otherSuffixesEdit = new QLineEdit(typeGroup);
    otherSuffixesEdit->setGeometry(80, 31, 140, 22);
    // Used only while the box beside it is ticked. StartScan splits the text at the commas and
    // turns the parts into ASA and CER.
    otherSuffixesEdit->setText("asa,cer");

    scanButton = Picture(this, 16, 121, 73, 26);
    scanButtonLook = Holder(this, Button({73, 26}, ToQString(texts::ButtonScan()), false));
    scanButtonHoverLook = Holder(this, Button({73, 26}, ToQString(texts::ButtonScan()), true));
    stopButton = Picture(this, 216, 121, 56, 26);
    stopButtonLook = Holder(this, Button({56, 26}, ToQString(texts::ButtonStop()), false));
    stopButtonHoverLook = Holder(this, Button({56, 26}, ToQString(texts::ButtonStop()), true));
    reportButton = Picture(this, 277, 121, 56, 26);
    reportButtonLook = Holder(this, Button({56, 26}, ToQString(texts::ButtonReport()), false));
    reportButtonHoverLook = Holder(this, Button({56, 26}, ToQString(texts::ButtonReport()), true));

    listHeader = Picture(this, 16, 156, 563, 27);
    // This picture stands in for the tree's own header, which is hidden below. Both take their
    // widths from kColumnWidths, so that titles and cells stay in line: 225, 98, 88 and 110 make
    // 521, which leaves 42 of the 563 for the untitled last column.
    listHeader->SetPicture(ListHeader({563, 27}, {{kColumnWidths[0], ToQString(texts::HeaderPath())},
                                              {kColumnWidths[1], ToQString(texts::HeaderThreat())},
                                              {kColumnWidths[2], ToQString(texts::HeaderDate())},
                                              {kColumnWidths[3], ToQString(texts::HeaderAction())},
                                              {0, QString()}}));

    resultList = new TResultListView(this);
    resultList->setGeometry(16, 182, 563, 109);
    resultList->setColumnCount(5);
    resultList->setHeaderHidden(true);
    resultList->setRootIsDecorated(false);
    resultList->setIndentation(0);
    resultList->setSelectionBehavior(QAbstractItemView::SelectRows);
    // SelectedRow takes the first selected item as the one meant, which holds only while no more
    // than one row can be selected.
    resultList->setSelectionMode(QAbstractItemView::SingleSelection);
    // The text of column 0 is the path that the row's commands open, delete or move, so it must
    // not be editable.
    resultList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    resultList->setFrameShape(QFrame::NoFrame);
    resultList->setFont(SongFont(13));
    resultList->setTextElideMode(Qt::ElideRight);
    resultList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (int column = 0; column < 4; ++column) {
        resultList->setColumnWidth(column, kColumnWidths[column]);
    }
    resultList->header()->setStretchLastSection(true);
    // DrawRow fills rows with the same colour, so the empty space below the last row does not
    // stand out.
    QPalette listPalette = resultList->palette();
    listPalette.setColor(QPalette::Base, kListBackground);
    listPalette.setColor(QPalette::Window, kListBackground);
    resultList->setPalette(listPalette);
    // Painting is also what gives a row its buttons: DrawResultRow makes them the first time the
    // row is drawn.
    resultList->SetRowDrawer([this](QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
        DrawResultRow(painter, option, index);
    });
    // DrawResultRow sizes the row buttons to 45 by 18 as well; the two places must agree.
    rowShowLook = Holder(this, RowButton({45, 18}, ToQString(texts::ButtonSee()), false, false));
    rowShowSelectedLook = Holder(this, RowButton({45, 18}, ToQString(texts::ButtonSee()), true, false));
    rowDeleteLook = Holder(this, RowButton({45, 18}, ToQString(texts::ButtonDelete()), false, true));
    rowDeleteSelectedLook = Holder(this, RowButton({45, 18}, ToQString(texts::ButtonDelete()), true, true));

    statusBar = Picture(this, 0, 307, 599, 37);
    statusBar->SetPicture(StatusBar({599, 37}));
    // The date and the scanned count share one place, at 19 and 20. StartScan hides the date
    // before it shows the count.
    signatureDateLabel = StatusLabel(this, 19, 318);
    signatureDateLabel->setCursor(Qt::PointingHandCursor);
    scannedLabel = StatusLabel(this, 20, 318);
    threatsLabel = StatusLabel(this, 136, 318);
    statusLabel = StatusLabel(this, 259, 318);
    exitButton = Picture(this, 549, 313, 25, 25);
    exitButtonLook = Holder(this, ExitButton({25, 25}, false));
    exitButtonHoverLook = Holder(this, ExitButton({25, 25}, true));

    // Qt has no signal for the pointer entering a widget, so the window watches the buttons'
    // events through its filter.
    for (const TButtonLooks& looks : ButtonLooks()) {
        looks.button->CopyPicture(*looks.normal);
        looks.button->setCursor(Qt::PointingHandCursor);
        looks.button->installEventFilter(this);
    }
    connect(scanButton, &TImage::Clicked, this, &TMainWindow::StartScan);
    connect(stopButton, &TImage::Clicked, this, &TMainWindow::StopScan);
    connect(reportButton, &TImage::Clicked, this, &TMainWindow::ShowReport);
    connect(exitButton, &TImage::Clicked, this, &TMainWindow::ExitButtonClick);
    connect(supportButton, &TImage::Clicked, this, &TMainWindow::SupportButtonClick);
    connect(consoleButton, &TImage::Clicked, this, &TMainWindow::ConsoleButtonClick);
    connect(signatureDateLabel, &TLabel::Clicked, this, &TMainWindow::SignatureDateClick);
    connect(resultList, &QTreeWidget::clicked, this, &TMainWindow::HighlightSelectedRow);
    // A found file is quarantined from the row's menu, or trusted when the administrator knows it
    // to be sound.
    rowMenu = new QMenu(this);
    quarantineAction = rowMenu->addAction(ToQString(texts::Isolate()));
    connect(quarantineAction, &QAction::triggered, this, &TMainWindow::QuarantineFileOfRow);
    trustAction = rowMenu->addAction(ToQString(texts::Trust()));
    connect(trustAction, &QAction::triggered, this, &TMainWindow::TrustFileOfRow);
    resultList->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu's actions work on the selected row and are told no other, so the row under the
    // pointer is selected first. The highlight is called by hand because the list's clicked signal
    // follows the left button. On empty space no menu opens.
    connect(resultList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* row = resultList->itemAt(at);
        if (!row) return;
        resultList->setCurrentItem(row);
        HighlightSelectedRow();
        rowMenu->popup(resultList->viewport()->mapToGlobal(at));
    });

    // It stays idle until StartScan starts it, then ticks twice a second.
    scanTimer = new QTimer(this);
    scanTimer->setInterval(500);
    connect(scanTimer, &QTimer::timeout, this, &TMainWindow::ScanTimerTick);
}

}  // namespace webward
