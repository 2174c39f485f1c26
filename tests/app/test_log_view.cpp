// The event log's list as it paints: each cell's text laid out once and cut where the
// tooltip says it is cut, and scroll bars that the style paints only when they change.
#include "test_main_support.h"

#include "uLogModel.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionSlider>
#include <QTreeView>

namespace kivo::test {
namespace {

class LogView : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        FView = std::make_unique<QTreeView>();
        FModel = new TLogModel(2000, FView.get());
        FView->setModel(FModel);
        FView->setRootIsDecorated(false);
        FView->setUniformRowHeights(true);
        FDelegate = new TLogDelegate(*FModel, FView.get());
        FView->setItemDelegate(FDelegate);
        FBar = new TLogScrollBar(Qt::Vertical, FView.get());
        FView->setVerticalScrollBar(FBar);
        FView->header()->setStretchLastSection(true);
        FView->setColumnWidth(0, 150);
        FView->resize(600, 300);
        FView->show();
    }
    void Add(const QString& AText, int ACount = 1) {
        for (int i = 0; i < ACount; ++i)
            FModel->Append(QStringLiteral("04/01/2027 12:00:00"), AText);
        FModel->Publish();
        FView->scrollToBottom();
    }
    // Paints the window as the screen would get it.
    void Paint() { (void)FView->grab(); }

    std::unique_ptr<QTreeView> FView;
    TLogModel* FModel = nullptr;
    TLogDelegate* FDelegate = nullptr;
    TLogScrollBar* FBar = nullptr;
};

TEST_F(LogView, ACellIsCutExactlyWhereItsTooltipSaysSo) {
    const struct {
        QString text;
        bool cut;
    } cases[] = {
        {QStringLiteral("Fader start player 1 (DHD 52SX code 0A1B2C3D)"), false},
        {QString(400, QLatin1Char('w')), true},
        {QStringLiteral("Überschrift mit Umlauten und einem langen Schwanz ") +
             QString(200, QChar(0x00E9)),
         true},
    };
    for (const auto& c : cases)
        Add(c.text);
    Paint();
    for (int row = 0; row < FModel->Count(); ++row) {
        SCOPED_TRACE(row);
        const QModelIndex index = FModel->index(row, 1);
        QStyleOptionViewItem option;
        option.initFrom(FView->viewport());
        option.rect = FView->visualRect(index);
        option.widget = FView.get();
        option.font = FView->font();
        option.fontMetrics = FView->fontMetrics();
        EXPECT_EQ(FDelegate->IsCut(option, index), cases[row].cut);
        const QString shown = FModel->Line(row)->Shown[1].Text.text();
        EXPECT_EQ(shown.endsWith(QChar(0x2026)), cases[row].cut) << shown.toStdString();
        if (!cases[row].cut) {
            EXPECT_EQ(shown, cases[row].text);
        }
    }
    // A narrower column lays the text out anew.
    FView->resize(300, 300);
    Paint();
    EXPECT_TRUE(FModel->Line(0)->Shown[1].Text.text().endsWith(QChar(0x2026)));
}

// A day of distinct lines must not fill Qt's pixmap cache with pictures of cells.
TEST_F(LogView, ItsPicturesKeepToTheirShareOfThePixmapCache) {
    for (int i = 0; i < 300; ++i) {
        Add(QStringLiteral("Fader start player 1 (DHD 52SX code %1)").arg(i), 2);
        Paint();
    }
    EXPECT_GT(FDelegate->PictureBytes(), 0);
    EXPECT_LE(FDelegate->PictureBytes(), TLogDelegate::MaxPictureBytes);
}

TEST_F(LogView, AScrollBarIsPaintedByTheStyleOnlyWhenItChanges) {
    Add(QStringLiteral("line"), 600);
    Paint();
    const int painted = FBar->StylePaints();
    EXPECT_GT(painted, 0);
    // A long list: one more line moves no pixel of the bar.
    for (int i = 0; i < 5; ++i) {
        Add(QStringLiteral("one more"));
        Paint();
    }
    EXPECT_EQ(FBar->StylePaints(), painted);
    // Scrolled to the top, the handle moves: painted again, once.
    FBar->setValue(0);
    Paint();
    Paint();
    EXPECT_EQ(FBar->StylePaints(), painted + 1);
    // Another palette (a theme) is painted too.
    QPalette palette = FView->palette();
    palette.setColor(QPalette::Button, Qt::darkRed);
    FView->setPalette(palette);
    Paint();
    EXPECT_EQ(FBar->StylePaints(), painted + 2);
}

// While the list grows the handle shrinks at each line: the bar kept and painted
// again must look as the style paints it whole.
class WholeBar : public TLogScrollBar {
public:
    using TLogScrollBar::TLogScrollBar;
    QImage Whole() {
        QStyleOptionSlider option;
        initStyleOption(&option);
        option.subControls = QStyle::SC_All;
        option.activeSubControls = QStyle::SC_None;
        QImage image(size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        return image;
    }
    QImage Shown() {
        QImage image(size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
};

TEST_F(LogView, AGrowingListsScrollBarLooksAsTheStylePaintsItWhole) {
    auto* bar = new WholeBar(Qt::Vertical, FView.get());
    FView->setVerticalScrollBar(bar);
    Add(QStringLiteral("line"), 20);
    for (const int lines : {1, 1, 3, 10, 1, 40, 1}) {
        SCOPED_TRACE(lines);
        Add(QStringLiteral("one more"), lines);
        Paint();
        ASSERT_TRUE(bar->isVisible());
        EXPECT_TRUE(bar->Shown() == bar->Whole());
    }
    // Back to the top: the handle jumps a long way.
    bar->setValue(0);
    Paint();
    EXPECT_TRUE(bar->Shown() == bar->Whole());
}

// The list as the window uses it: new lines and the lines of a full list moving
// up repaint only some rows and move the rest as pixels; what reaches the screen
// must be exactly what a repaint of the whole list gives.
class CountingDelegate : public TLogDelegate {
public:
    using TLogDelegate::TLogDelegate;
    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
               const QModelIndex& AIndex) const override {
        ++Cells;
        TLogDelegate::paint(APainter, AOption, AIndex);
    }
    mutable int Cells = 0;
};

TEST(LogListView, WhatReachesTheScreenIsWhatAWholeRepaintShows) {
    App();
    TLogView view;
    auto* model = new TLogModel(200, &view);
    view.setModel(model);
    model->FShowShift = [&view](int ARows) { return view.ShowShift(ARows); };
    view.setRootIsDecorated(false);
    view.setUniformRowHeights(true);
    auto* delegate = new CountingDelegate(*model, &view);
    view.setItemDelegate(delegate);
    view.header()->setStretchLastSection(true);
    view.setColumnWidth(0, 150);
    view.resize(600, 300);
    view.show();
    int serial = 0;
    auto add = [&](int ACount) {
        const int known = model->rowCount();
        for (int i = 0; i < ACount; ++i, ++serial)
            model->Append(
                QStringLiteral("04/01/2027 12:00:00"),
                (serial % 7 == 0 ? QStringLiteral("ERROR: line ") : QStringLiteral("line ")) +
                    QString::number(serial));
        model->Publish();
        view.ShowAppended(known);
    };
    // The screen's copy of the window, as the backing store has it after painting.
    auto screen = [&] {
        QApplication::processEvents();
        return QGuiApplication::primaryScreen()
            ->grabWindow(view.winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    auto whole = [&] {
        view.viewport()->update();
        view.header()->viewport()->update();
        return screen();
    };
    add(5);
    (void)screen();
    const int rowsShown = view.viewport()->height() / view.sizeHintForRow(0) + 1;
    const struct {
        const char* what;
        int lines;
        bool select;
    } steps[] = {
        {"a short list grows", 3, false},
        {"the list starts to scroll", 40, false},
        {"one more line", 1, false},
        {"the list is full and moves up", 170, false},
        {"a full list, one line", 1, false},
        {"a full list, two lines", 2, false},
        {"a full list with a selected row", 1, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.select)
            view.setCurrentIndex(model->index(model->rowCount() - 3, 0));
        delegate->Cells = 0;
        add(step.lines);
        const QImage shown = screen();
        if (!step.select && step.lines <= 2) {
            // Only the new rows were painted (and the one cut at the bottom edge).
            EXPECT_LE(delegate->Cells, 2 * (step.lines + 1));
        }
        EXPECT_LT(delegate->Cells, 2 * (rowsShown + 2));
        EXPECT_TRUE(shown == whole());
        const QModelIndex last = model->index(model->rowCount() - 1, 1);
        EXPECT_TRUE(view.viewport()->rect().contains(view.visualRect(last)));
    }
}

// A list nobody can see (its window minimised or hidden, as in the tray) does no
// work for new lines, not even the model's change; they are all there, the newest
// in view, once the window is back.
TEST(LogListView, LinesWhileTheWindowIsAwayAreShownWhenItIsBack) {
    App();
    QWidget window;
    auto* view = new TLogView(&window);
    auto* model = new TLogModel(100, view);
    view->setModel(model);
    model->FShowShift = [view](int ARows) { return view->ShowShift(ARows); };
    view->setUniformRowHeights(true);
    view->setItemDelegate(new TLogDelegate(*model, view));
    view->resize(600, 300);
    window.resize(600, 300);
    window.show();
    int serial = 0;
    auto add = [&](int ACount) {
        for (int i = 0; i < ACount; ++i)
            model->Append(QStringLiteral("04/01/2027 12:00:00"),
                          QStringLiteral("line ") + QString::number(serial++));
        view->ShowNew();
        QApplication::processEvents();
    };
    auto newestInView = [&] {
        const QModelIndex last = model->index(model->rowCount() - 1, 1);
        return last.data().toString() == QStringLiteral("line ") + QString::number(serial - 1) &&
               view->viewport()->rect().contains(view->visualRect(last));
    };
    add(30);
    EXPECT_TRUE(newestInView());
    const struct {
        const char* what;
        std::function<void()> away, back;
        int lines;
    } cases[] = {
        {"minimised, a few lines", [&] { window.showMinimized(); }, [&] { window.showNormal(); },
         5},
        {"minimised, the list fills and moves up", [&] { window.showMinimized(); },
         [&] { window.showNormal(); }, 150},
        {"hidden, more lines", [&] { window.hide(); }, [&] { window.show(); }, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.away();
        QApplication::processEvents();
        int inserts = 0, changes = 0;
        const auto a =
            QObject::connect(model, &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
        const auto b =
            QObject::connect(model, &QAbstractItemModel::dataChanged, [&] { ++changes; });
        const int shown = model->rowCount();
        add(c.lines);
        EXPECT_EQ(inserts + changes, 0);
        EXPECT_EQ(model->rowCount(), shown);
        c.back();
        ASSERT_TRUE(
            WaitFor([&] { return newestInView(); }, 5000, [] { QApplication::processEvents(); }));
        EXPECT_EQ(model->rowCount(), model->Count());
        EXPECT_EQ(model->rowCount(), std::min(100, serial));
        QObject::disconnect(a);
        QObject::disconnect(b);
    }
}

} // namespace
} // namespace kivo::test
