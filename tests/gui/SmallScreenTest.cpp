// The main window on a 1280x720 screen at a scale factor of 2 (640x360
// logical pixels, far less than the controls need): it opens within the
// screen, and every control can be brought into sight by scrolling, as
// Tab does. Run with the offscreen platform's screen set by
// small-screen.json and QT_SCALE_FACTOR=2 (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "gui/GuiSupport.h"
#include "support/JobFixture.h"
#include "ui/GalleryView.h"
#include "ui/MainDlg.h"

namespace {

class SmallScreenTest : public JobFixture {};

TEST_F(SmallScreenTest, EveryControlIsReachableAtTwiceTheScale)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->geometry().size() * screen->devicePixelRatio(), QSize(1280, 720));
    ASSERT_DOUBLE_EQ(screen->devicePixelRatio(), 2.0);
    WriteProfile();
    CMainDlg d;
    d.show();
    ASSERT_TRUE(WaitUntil([&] { return d.isVisible(); }));
    const QRect available = screen->availableGeometry();
    EXPECT_TRUE(available.contains(d.geometry())) << d.width() << "x" << d.height();
    EXPECT_LT(d.height(), d.ControlsPanel()->height());  // too small for the controls: they scroll

    std::vector<QWidget*> controls;
    for (auto [id, w] : d.Controls().Items()) controls.push_back(w);
    for (QWidget* w : {static_cast<QWidget*>(d.StripView()), static_cast<QWidget*>(d.OpenFolderButton()),
                       static_cast<QWidget*>(d.OpenWithButton()), static_cast<QWidget*>(d.TrashButton()),
                       static_cast<QWidget*>(d.OrderBox()), static_cast<QWidget*>(d.FilterBox())})
        controls.push_back(w);
    // Scrolled to each in turn, as far as the scroll bars go: each comes
    // into sight whole, or as much of it as the window can hold.
    QScrollArea* area = d.ScrollArea();
    const QRect seen = area->viewport()->rect();
    auto scrollTo = [](QScrollBar* bar, int from, int length, int room) {
        bar->setValue(length >= room ? from : std::max(0, from + length - room));
    };
    for (QWidget* w : controls) {
        const QRect inContent(w->mapTo(area->widget(), QPoint(0, 0)), w->size());
        scrollTo(area->horizontalScrollBar(), inContent.x(), inContent.width(), seen.width());
        scrollTo(area->verticalScrollBar(), inContent.y(), inContent.height(), seen.height());
        const QRect shown = QRect(w->mapTo(area->viewport(), QPoint(0, 0)), w->size()) & seen;
        EXPECT_GE(shown.width(), std::min(w->width(), seen.width()))
            << w->metaObject()->className() << " " << w->x() << "," << w->y();
        EXPECT_GE(shown.height(), std::min(w->height(), seen.height()))
            << w->metaObject()->className() << " " << w->x() << "," << w->y();
    }
    Screenshot(&d, "main-small-screen-2x");
}

}  // namespace
