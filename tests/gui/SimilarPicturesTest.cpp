#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <map>

#include "gui/GeneratedPictures.h"
#include "gui/GuiSupport.h"
#include "similar/PictureScan.h"
#include "support/TempDir.h"
#include "ui/SimilarDlg.h"

namespace {

class SimilarPicturesTest : public ::testing::Test {
protected:
    QString Stem(const std::string& name) const { return QString::fromStdString(m_pictures.File(name)); }
    // The names of the groups' members without their directory, each
    // group sorted, the groups in order.
    static std::vector<std::vector<std::string>> Names(const std::vector<std::vector<CString>>& groups)
    {
        std::vector<std::vector<std::string>> out;
        for (const auto& group : groups) {
            std::vector<std::string> names;
            for (const CString& path : group) names.push_back(path.substr(path.rfind('/') + 1));
            std::sort(names.begin(), names.end());
            out.push_back(names);
        }
        return out;
    }
    std::vector<std::vector<std::string>> ScanGroups()
    {
        similar::CPictureScan scan(m_pictures.Path(), &CSimilarDlg::ReducePicture, m_cache.File("hashes"));
        scan.Run();
        std::vector<std::vector<CString>> groups;
        for (const auto& group : scan.Groups()) {
            groups.emplace_back();
            for (std::size_t i : group) groups.back().push_back(scan.Pictures()[i].strPath);
        }
        return Names(groups);
    }
    CTempDir m_pictures;
    CTempDir m_cache;
};

// A picture resized, saved again at a lower quality and cut by a few
// pixels at its border stays one group with its copies; different
// pictures are never grouped, and a file that is no picture is passed
// over.
TEST_F(SimilarPicturesTest, CopiesOfAPictureGroupTogether)
{
    const int kOriginals = 6, kOthers = 30;
    for (int i = 0; i < kOriginals; ++i) ASSERT_TRUE(generated::Write(Stem("p" + std::to_string(i)), i, true));
    for (int i = 0; i < kOthers; ++i) ASSERT_TRUE(generated::Write(Stem("q" + std::to_string(i)), 1000 + i, false));
    WriteFileBytes(m_pictures.File("notes.txt"), "not a picture\n");

    std::vector<std::vector<std::string>> expected;
    for (int i = 0; i < kOriginals; ++i) {
        const std::string p = "p" + std::to_string(i);
        expected.push_back({p + "-cropped.jpg", p + "-recompressed.jpg", p + "-resized.jpg", p + ".jpg"});
    }
    std::vector<std::vector<std::string>> found = ScanGroups();
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
}

// The dialog shows the groups, largest file first; marking all but the
// largest and moving them to the Trash leaves one of each, and a group of
// one is no group.
TEST_F(SimilarPicturesTest, TheDialogMovesCopiesToTheTrash)
{
    CTempDir data;
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.Path()));
    ASSERT_TRUE(generated::Write(Stem("a"), 1, true));
    ASSERT_TRUE(generated::Write(Stem("b"), 2, true));
    ASSERT_TRUE(generated::Write(Stem("single"), 3, false));
    QFile::remove(Stem("b-cropped") + ".jpg");

    {
        CSimilarDlg d(nullptr, m_pictures.Path(), m_cache.File("hashes"));
        QSignalSpy finished(&d, &CSimilarDlg::scanFinished);
        d.show();
        ASSERT_TRUE(d.IsScanning() ? finished.wait(60000) : true);
        ASSERT_EQ(d.Groups().size(), 2u);
        EXPECT_EQ(Names(d.Groups()), (std::vector<std::vector<std::string>>{
                                         {"a-cropped.jpg", "a-recompressed.jpg", "a-resized.jpg", "a.jpg"},
                                         {"b-recompressed.jpg", "b-resized.jpg", "b.jpg"}}));
        for (const auto& group : d.Groups()) {
            for (std::size_t i = 1; i < group.size(); ++i)
                EXPECT_GE(QFileInfo(QString::fromStdString(group[0])).size(),
                          QFileInfo(QString::fromStdString(group[i])).size());
        }
        EXPECT_EQ(d.Status()->text(), "  2 groups of similar pictures, 7 pictures in all");
        EXPECT_FALSE(d.TrashButton()->isEnabled());
        const std::string keptA = d.Groups()[0][0], keptB = d.Groups()[1][0];
        ASSERT_TRUE(WaitUntil([&] { return !d.GroupRow(0)->item(0)->icon().isNull(); }));
        Screenshot(&d, "similar-pictures");

        QTest::mouseClick(d.MarkButton(), Qt::LeftButton);
        EXPECT_TRUE(d.TrashButton()->isEnabled());
        QTest::mouseClick(d.TrashButton(), Qt::LeftButton);
        EXPECT_EQ(d.Status()->text(), "  5 pictures moved to the Trash");
        EXPECT_TRUE(d.Groups().empty());
        std::vector<std::string> left = DirectoryNames(m_pictures.Path());
        std::vector<std::string> expectedLeft = {keptA.substr(keptA.rfind('/') + 1),
                                                 keptB.substr(keptB.rfind('/') + 1), "single.jpg"};
        std::sort(expectedLeft.begin(), expectedLeft.end());
        EXPECT_EQ(left, expectedLeft);
        EXPECT_EQ(QDir(QString::fromStdString(data.Path() + "/Trash/files")).entryList(QDir::Files).size(), 5);
    }
    if (oldData.isNull()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", oldData);
    }
}

// Closing the dialog while it still looks at the pictures stops the
// hashing and returns.
TEST_F(SimilarPicturesTest, ClosedWhileLooking)
{
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(generated::Write(Stem("p" + std::to_string(i)), i, false));
    CSimilarDlg d(nullptr, m_pictures.Path(), m_cache.File("hashes"));
    d.reject();
}  // must return

}  // namespace
