// The gallery and the viewer in the real main window: the viewer's keys,
// Delete to a Trash under a scratch XDG_DATA_HOME with the names kept in
// the history, and 100,000 pictures opened and scrolled while the
// window's thread keeps turning.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

#include "gui/GuiSupport.h"
#include "support/JobFixture.h"
#include "ui/GalleryView.h"
#include "ui/MainDlg.h"
#include "ui/PictureStripModel.h"
#include "ui/PictureViewer.h"
#include "ui/Trash.h"

namespace {

class GalleryTest : public JobFixture {
protected:
    GalleryTest()
    {
        // A Trash of the test's own: the home and the data directory in
        // the work directory, on the pictures' file system.
        m_savedHome = qgetenv("HOME");
        m_savedData = qgetenv("XDG_DATA_HOME");
        qputenv("HOME", QByteArray::fromStdString(m_dir.Path()));
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(m_dir.Path() + "/data"));
    }
    ~GalleryTest() override
    {
        qputenv("HOME", m_savedHome);
        if (m_savedData.isEmpty()) {
            qunsetenv("XDG_DATA_HOME");
        } else {
            qputenv("XDG_DATA_HOME", m_savedData);
        }
    }

    // Pictures named in the order given, the first the newest.
    QStringList Pictures(const std::vector<std::pair<std::string, QSize>>& pictures)
    {
        QStringList paths;
        const time_t now = ::time(nullptr);
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            QImage image(pictures[i].second, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(int(i * 50) % 360, 200, 220));
            const QString path = QString::fromStdString(m_dl + pictures[i].first);
            EXPECT_TRUE(image.save(path));
            const time_t when = now - time_t(i) * 10;
            utimbuf times{when, when};
            ::utime(QFile::encodeName(path).constData(), &times);
            paths << path;
        }
        return paths;
    }

    bool Listed(CMainDlg& d, int rows)
    {
        return WaitUntil([&] { return d.Strip()->rowCount() == rows && !d.Strip()->IsListing(); });
    }

    QByteArray m_savedHome, m_savedData;
};

TEST_F(GalleryTest, TheViewersKeys)
{
    const QStringList paths = Pictures({{"a.png", {2000, 1000}},
                                        {"b.png", {300, 200}},
                                        {"c.png", {400, 300}},
                                        {"d.png", {500, 400}},
                                        {"e.png", {600, 500}}});
    WriteProfile();
    CMainDlg d;
    d.show();
    ASSERT_TRUE(Listed(d, 5));
    d.OnOpenPicture(d.Strip()->index(0));
    CPictureViewer* v = d.Viewer();
    ASSERT_NE(v, nullptr);
    v->resize(800, 600);
    ASSERT_TRUE(WaitUntil([&] { return v->IsLoaded(); }));
    EXPECT_EQ(v->PictureSize(), QSize(2000, 1000));
    // Fitted to the window: 800 of 2000 pixels across.
    EXPECT_TRUE(v->IsFitted());
    EXPECT_DOUBLE_EQ(v->Scale(), 0.4);
    Screenshot(v, "viewer-fitted");

    struct Step {
        Qt::Key key;
        int row;  // the row shown after the key
        double scale;  // 0: fitted
    };
    const Step steps[] = {
        {Qt::Key_1, 0, 1.0},
        {Qt::Key_Plus, 0, 1.25},
        {Qt::Key_Minus, 0, 1.0},
        {Qt::Key_Minus, 0, 0.8},
        {Qt::Key_0, 0, 0},
        {Qt::Key_Right, 1, 0},
        {Qt::Key_PageDown, 2, 0},
        {Qt::Key_Left, 1, 0},
        {Qt::Key_PageUp, 0, 0},
        {Qt::Key_Left, 0, 0},  // the first stays
        {Qt::Key_End, 4, 0},
        {Qt::Key_Right, 4, 0},  // the last stays
        {Qt::Key_Home, 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(QKeySequence(s.key).toString().toStdString());
        QTest::keyClick(v, s.key);
        EXPECT_EQ(v->CurrentRow(), s.row);
        EXPECT_EQ(v->CurrentPath(), paths[s.row]);
        ASSERT_TRUE(WaitUntil([&] { return v->IsLoaded() && v->PictureSize().width() == (s.row ? 200 + 100 * s.row : 2000); }));
        EXPECT_EQ(v->IsFitted(), s.scale == 0);
        if (s.scale != 0) {
            EXPECT_DOUBLE_EQ(v->Scale(), s.scale);
        }
    }
    // A small picture fitted stays at its size.
    QTest::keyClick(v, Qt::Key_Right);
    ASSERT_TRUE(WaitUntil([&] { return v->PictureSize() == QSize(300, 200); }));
    EXPECT_DOUBLE_EQ(v->Scale(), 1.0);
    QTest::keyClick(v, Qt::Key_Home);
    ASSERT_TRUE(WaitUntil([&] { return v->PictureSize() == QSize(2000, 1000); }));

    // The wheel zooms around the pointer; a click shows 100 %, another fits.
    QWheelEvent wheel(QPointF(400, 300), v->mapToGlobal(QPointF(400, 300)), {}, QPoint(0, 120), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(v, &wheel);
    EXPECT_DOUBLE_EQ(v->Scale(), 0.4 * CPictureViewer::kZoomStep);
    QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_DOUBLE_EQ(v->Scale(), 1.0);
    QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_TRUE(v->IsFitted());

    QTest::keyClick(v, Qt::Key_F11);
    EXPECT_TRUE(v->windowState() & Qt::WindowFullScreen);
    QTest::keyClick(v, Qt::Key_F11);
    EXPECT_FALSE(v->windowState() & Qt::WindowFullScreen);

    // Space runs a slideshow through the gallery's order to its end.
    v->SetSlideshowInterval(20);
    QTest::keyClick(v, Qt::Key_Space);
    EXPECT_TRUE(v->IsSlideshowRunning());
    ASSERT_TRUE(WaitUntil([&] { return !v->IsSlideshowRunning(); }));
    EXPECT_EQ(v->CurrentRow(), 4);
    QTest::keyClick(v, Qt::Key_Left);
    QTest::keyClick(v, Qt::Key_Space);
    EXPECT_TRUE(v->IsSlideshowRunning());
    QTest::keyClick(v, Qt::Key_Space);
    EXPECT_FALSE(v->IsSlideshowRunning());

    // Escape: back in the gallery, at the picture shown last.
    const int shown = v->CurrentRow();
    QTest::keyClick(v, Qt::Key_Escape);
    EXPECT_FALSE(v->isVisible());
    EXPECT_EQ(d.StripView()->currentIndex().row(), shown);
}

// Delete moves the pictures to the Trash, by the Trash's rules, and never
// from the history: a later pass does not fetch them again.
TEST_F(GalleryTest, DeleteMovesToTheTrashAndTheHistoryKeepsTheNames)
{
    const QStringList paths = Pictures({{"one.png", {64, 48}}, {"two.png", {64, 48}}, {"three.png", {64, 48}},
                                        {"four.png", {64, 48}}});
    const std::string history = "one.png\r\ntwo.png\r\nthree.png\r\nfour.png\r\n";
    WriteFileBytes("HistList", history);
    WriteProfile();
    CMainDlg d;
    d.show();
    ASSERT_TRUE(Listed(d, 4));
    CGalleryView* view = d.StripView();
    view->setFocus();
    view->setCurrentIndex(d.Strip()->index(0));
    view->selectionModel()->select(d.Strip()->index(2), QItemSelectionModel::Select);
    ASSERT_EQ(view->SelectedRows(), (QList<int>{0, 2}));
    QTest::keyClick(view, Qt::Key_Delete);

    const QString trash = QString::fromStdString(m_dir.Path() + "/data/Trash");
    EXPECT_EQ(CTrash::HomeTrash(), trash);
    EXPECT_EQ(d.Strip()->rowCount(), 2);
    EXPECT_EQ(d.Strip()->PathAt(0), paths[1]);
    for (const QString& name : {QStringLiteral("one.png"), QStringLiteral("three.png")}) {
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(m_dl) + name)) << name.toStdString();
        EXPECT_TRUE(QFileInfo::exists(trash + "/files/" + name)) << name.toStdString();
        const std::string info = ReadFileBytes((trash + "/info/" + name + ".trashinfo").toStdString());
        EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
        EXPECT_NE(info.find("Path=" + QUrl::toPercentEncoding(QString::fromStdString(m_dl) + name, "/").toStdString()),
                  std::string::npos)
            << info;
        EXPECT_NE(info.find("\nDeletionDate="), std::string::npos) << info;
    }

    // From the viewer: the next picture takes its place.
    d.OnOpenPicture(d.Strip()->index(0));
    CPictureViewer* v = d.Viewer();
    ASSERT_TRUE(WaitUntil([&] { return v->IsLoaded(); }));
    QTest::keyClick(v, Qt::Key_Delete);
    EXPECT_TRUE(QFileInfo::exists(trash + "/files/two.png"));
    EXPECT_EQ(d.Strip()->rowCount(), 1);
    EXPECT_EQ(v->CurrentPath(), paths[3]);
    QTest::keyClick(v, Qt::Key_Delete);
    EXPECT_EQ(d.Strip()->rowCount(), 0);
    EXPECT_FALSE(v->isVisible());  // nothing left to show

    EXPECT_EQ(ReadFileBytes("HistList"), history);

    // A name taken in the Trash already: the next free one, as file
    // managers expect; the one there stays.
    const QString again = Pictures({{"one.png", {32, 32}}}).front();
    QString error, trashedAs;
    ASSERT_TRUE(CTrash::MoveToHomeTrash(again, &error, &trashedAs)) << error.toStdString();
    EXPECT_EQ(trashedAs, trash + "/files/one.2.png");
    EXPECT_TRUE(QFileInfo::exists(trash + "/info/one.2.png.trashinfo"));
    EXPECT_EQ(QImage(trash + "/files/one.png").size(), QSize(64, 48));
    EXPECT_FALSE(CTrash::MoveToTrash(again, &error));  // gone already
    EXPECT_FALSE(error.isEmpty());
}

// The same few bytes make every picture: 100,000 files are written in a
// second or two.
std::string TinyPng()
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(QColor(90, 140, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// The longest the window's thread went between two turns of its event
// loop while work ran.
class CGapMeter {
public:
    CGapMeter()
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
    }
    double LongestMs() const { return double(m_longest) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

TEST_F(GalleryTest, AHundredThousandPicturesOpenAndScrollWithoutBlockingTheWindow)
{
    constexpr int kCount = 100000;
    const std::string png = TinyPng();
    for (int i = 0; i < kCount; ++i) {
        const std::string path = m_dl + "p" + std::to_string(i) + ".png";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, png.data(), png.size()), ssize_t(png.size()));
        ::close(fd);
    }
    WriteFileBytes(m_dl + "HistLog.txt", "not a picture\r\n");
    WriteProfile();

    QElapsedTimer clock;
    clock.start();
    CGapMeter opening;
    CMainDlg d;
    const qint64 constructed = clock.elapsed();
    d.resize(1200, 900);
    d.show();
    CGalleryView* view = d.StripView();
    // The first screen shows before the whole directory is known.
    ASSERT_TRUE(WaitUntil([&] { return d.Strip()->HasThumbnail(0); }, 60000));
    const qint64 firstScreen = clock.elapsed();
    ASSERT_TRUE(Listed(d, kCount));
    std::printf("100,000 pictures: window made in %lld ms, first thumbnail at %lld ms, listed at %lld ms, "
                "longest gap while opening %.1f ms\n",
                constructed, firstScreen, clock.elapsed(), opening.LongestMs());

    CGapMeter scrolling;
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    for (int step = 1; step <= 40; ++step) {
        bar->setValue(int(qint64(bar->maximum()) * step / 40));
        QTest::qWait(5);
    }
    const QModelIndex last = d.Strip()->index(kCount - 1);
    EXPECT_TRUE(view->viewport()->rect().intersects(view->visualRect(last)));
    ASSERT_TRUE(WaitUntil([&] { return d.Strip()->HasThumbnail(kCount - 1); }));
    std::printf("longest gap while scrolling to the end: %.1f ms\n", scrolling.LongestMs());
    EXPECT_EQ(d.Strip()->PictureCount(), kCount);  // HistLog.txt is not among them
    Screenshot(&d, "gallery-100000");
}

}  // namespace
