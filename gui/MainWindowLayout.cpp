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

TImage* Picture(QWidget* parent, int left, int top, int width, int height) {
    auto* image = new TImage(parent);
    image->setGeometry(left, top, width, height);
    return image;
}

TImage* Holder(QWidget* parent, const QPixmap& look) {
    auto* image = new TImage(parent);
    image->SetPicture(look);
    image->hide();
    return image;
}

TLabel* StatusLabel(QWidget* parent, int left, int top) {
    auto* label = new TLabel(parent);
    label->move(left, top);
    label->setFont(artwork::SongFont(12));
    label->setStyleSheet("color: white; background: transparent;");
    return label;
}

}  // namespace

void TMainWindow::CreateControls() {
    using namespace artwork;
    setWindowTitle(ToQString(texts::Caption));
    setWindowIcon(AppIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(597, 343);
    setFont(SongFont(14));
    setAutoFillBackground(true);
    QPalette surface = palette();
    surface.setColor(QPalette::Window, kSurface);
    setPalette(surface);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }

    Panel1 = new QWidget(this);
    Panel1->setGeometry(0, 0, 597, 44);
    Image_top = Picture(Panel1, 0, 0, 597, 44);
    Image_top->SetPicture(TitleStrip({597, 44}, ToQString(texts::Caption)));
    Image2 = Picture(Panel1, 316, 8, 275, 24);
    Image2->SetPicture(TitleLabelsBackground({275, 24}));

    QFont titleFont = SongFont(12);
    const QString gold = QString("color: rgb(249, 201, 53); background: transparent;");
    RzLabel1 = new TLabel(this);
    RzLabel1->setGeometry(324, 14, 109, 12);
    RzLabel1->setFont(titleFont);
    RzLabel1->setStyleSheet(gold);
    RzLabel1->setText(ToQString(texts::ThreatLevel));
    RzLabel2 = new TLabel(this);
    RzLabel2->setGeometry(439, 14, 168, 12);
    RzLabel2->setFont(titleFont);
    RzLabel2->setStyleSheet(gold);

    Image_kzt = Picture(this, 277, 59, 128, 16);
    Image_kzt_1 = Holder(this, LinkButton({128, 16}, ToQString(texts::ButtonConsole), false, false));
    Image_kzt_2 = Holder(this, LinkButton({128, 16}, ToQString(texts::ButtonConsole), true, false));
    Image_jszc = Picture(this, 489, 50, 75, 13);
    Image_jszc_1 = Holder(this, LinkButton({75, 13}, ToQString(texts::ButtonSupport), false, false));
    Image_jszc_2 = Holder(this, LinkButton({75, 13}, ToQString(texts::ButtonSupport), true, false));

    RzEdit1 = new QLineEdit(this);
    RzEdit1->setGeometry(16, 83, 317, 28);
    RzEdit1->installEventFilter(this);

    RzGroupBox1 = new QGroupBox(this);
    RzGroupBox1->setGeometry(348, 74, 230, 59);
    RzGroupBox1->setStyleSheet(
        "QGroupBox { border: 1px solid rgb(76, 147, 162); border-radius: 4px; "
        "background: rgb(250, 248, 242); }");
    RzCheckBox1 = new QCheckBox("ASP", RzGroupBox1);
    RzCheckBox1->setGeometry(10, 6, 60, 20);
    RzCheckBox2 = new QCheckBox("PHP", RzGroupBox1);
    RzCheckBox2->setGeometry(80, 6, 60, 20);
    RzCheckBox3 = new QCheckBox("ASPX", RzGroupBox1);
    RzCheckBox3->setGeometry(150, 6, 70, 20);
    RzCheckBox4 = new QCheckBox(ToQString(texts::Other), RzGroupBox1);
    RzCheckBox4->setGeometry(10, 32, 60, 20);
    RzEdit2 = new QLineEdit(RzGroupBox1);
    RzEdit2->setGeometry(80, 31, 140, 22);
    RzEdit2->setText("asa,cer");

    Image_sm = Picture(this, 16, 121, 73, 26);
    Image_sm_1 = Holder(this, Button({73, 26}, ToQString(texts::ButtonScan), false));
    Image_sm_2 = Holder(this, Button({73, 26}, ToQString(texts::ButtonScan), true));
    Image_zt = Picture(this, 216, 121, 56, 26);
    Image_zt_1 = Holder(this, Button({56, 26}, ToQString(texts::ButtonStop), false));
    Image_zt_2 = Holder(this, Button({56, 26}, ToQString(texts::ButtonStop), true));
    Image_bg = Picture(this, 277, 121, 56, 26);
    Image_bg_1 = Holder(this, Button({56, 26}, ToQString(texts::ButtonReport), false));
    Image_bg_2 = Holder(this, Button({56, 26}, ToQString(texts::ButtonReport), true));

    Image5 = Picture(this, 16, 156, 563, 27);
    Image5->SetPicture(ListHeader({563, 27}, {{kColumnWidths[0], ToQString(texts::HeaderPath)},
                                              {kColumnWidths[1], ToQString(texts::HeaderThreat)},
                                              {kColumnWidths[2], ToQString(texts::HeaderDate)},
                                              {kColumnWidths[3], ToQString(texts::HeaderAction)},
                                              {0, QString()}}));

    RzListView = new TResultListView(this);
    RzListView->setGeometry(16, 182, 563, 109);
    RzListView->setColumnCount(5);
    RzListView->setHeaderHidden(true);
    RzListView->setRootIsDecorated(false);
    RzListView->setIndentation(0);
    RzListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    RzListView->setSelectionMode(QAbstractItemView::SingleSelection);
    RzListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    RzListView->setFrameShape(QFrame::NoFrame);
    RzListView->setFont(SongFont(13));
    RzListView->setTextElideMode(Qt::ElideRight);
    RzListView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (int column = 0; column < 4; ++column) {
        RzListView->setColumnWidth(column, kColumnWidths[column]);
    }
    RzListView->header()->setStretchLastSection(true);
    QPalette listPalette = RzListView->palette();
    listPalette.setColor(QPalette::Base, kListBackground);
    listPalette.setColor(QPalette::Window, kListBackground);
    RzListView->setPalette(listPalette);
    RzListView->SetRowDrawer([this](QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
        RzListViewCustomDrawItem(painter, option, index);
    });
    GridImageSee = Holder(this, RowButton({45, 18}, ToQString(texts::ButtonSee), false, false));
    GridImageSee1 = Holder(this, RowButton({45, 18}, ToQString(texts::ButtonSee), true, false));
    GridImageDel = Holder(this, RowButton({45, 18}, ToQString(texts::ButtonDelete), false, true));
    GridImageDel1 = Holder(this, RowButton({45, 18}, ToQString(texts::ButtonDelete), true, true));

    Image1 = Picture(this, 0, 307, 599, 37);
    Image1->SetPicture(StatusBar({599, 37}));
    Label3 = StatusLabel(this, 19, 318);
    Label3->setCursor(Qt::PointingHandCursor);
    Label4 = StatusLabel(this, 20, 318);
    Label2 = StatusLabel(this, 136, 318);
    Label1 = StatusLabel(this, 259, 318);
    Image_tc = Picture(this, 549, 313, 25, 25);
    Image_tc_1 = Holder(this, ExitButton({25, 25}, false));
    Image_tc_2 = Holder(this, ExitButton({25, 25}, true));

    for (const TButtonLooks& looks : ButtonLooks()) {
        looks.button->CopyPicture(*looks.normal);
        looks.button->setCursor(Qt::PointingHandCursor);
        looks.button->installEventFilter(this);
    }
    connect(Image_sm, &TImage::Clicked, this, &TMainWindow::Image_smClick);
    connect(Image_zt, &TImage::Clicked, this, &TMainWindow::Image_ztClick);
    connect(Image_bg, &TImage::Clicked, this, &TMainWindow::Image_bgClick);
    connect(Image_tc, &TImage::Clicked, this, &TMainWindow::Image_tcClick);
    connect(Image_jszc, &TImage::Clicked, this, &TMainWindow::Image_jszcClick);
    connect(Image_kzt, &TImage::Clicked, this, &TMainWindow::Image_kztClick);
    connect(Label3, &TLabel::Clicked, this, &TMainWindow::Label3Click);
    connect(RzListView, &QTreeWidget::clicked, this, &TMainWindow::RzListViewClick);
    // A found file the administrator knows to be sound is trusted from the row's menu.
    Menu_row = new QMenu(this);
    Menu_trust = Menu_row->addAction(ToQString(texts::Trust));
    connect(Menu_trust, &QAction::triggered, this, &TMainWindow::TrustFileOfRow);
    RzListView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(RzListView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* row = RzListView->itemAt(at);
        if (!row) return;
        RzListView->setCurrentItem(row);
        RzListViewClick();
        Menu_row->popup(RzListView->viewport()->mapToGlobal(at));
    });

    Timer = new QTimer(this);
    Timer->setInterval(500);
    connect(Timer, &QTimer::timeout, this, &TMainWindow::TimerTimer);
}

}  // namespace webward
