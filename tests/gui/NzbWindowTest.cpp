// NZB files in the window: a .nzb dropped onto it is fetched as Import
// NZB... fetches it; one that is no NZB is said in the status line and
// nothing starts; Save NZB... writes what the last pass saved.
#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <filesystem>

#include "display/ResourceIds.h"
#include "gui/GuiSupport.h"
#include "nzb/NzbFile.h"
#include "support/JobFixture.h"
#include "ui/MainDlg.h"

namespace {

class NzbWindowTest : public JobFixture {
protected:
    QString Text(CMainDlg& d, int id) { return d.Controls().Get<QLabel>(id)->text(); }

    // Drops path onto the window as a file manager would.
    static void Drop(CMainDlg& d, const std::string& path)
    {
        // Both events only point at this data, so it must outlive them. sendEvent runs the
        // handlers before it returns, so a local is enough and the caller can check the window at
        // once.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&d, &enter);
        // A window that refuses the drag gets no drop, as a real drag would end; without this the
        // .txt case would test the drop handler and not the refusal.
        if (!enter.isAccepted()) return;
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&d, &drop);
    }
};

}  // namespace

TEST_F(NzbWindowTest, ADroppedNzbIsFetchedAndABadOneSaid)
{
    m_server->AddGroup("alt.pics");
    m_server->AddArticle("alt.pics", YEncPicture(1, "cat.jpg", Data(4000, 'c')));
    m_server->SetHook([this](CScriptedServer::Conn& conn, const std::string& command) {
        // Commands that name an article by message id, such as one ending in " <1@scripted>", are
        // answered here. The group is set on the connection before Reply builds the answer, since
        // a fetch by id need not have selected one.
        if (command.find(" <") == std::string::npos) return false;
        conn.currentGroup = "alt.pics";
        conn.Send(m_server->Reply(conn, command));
        return true;
    });
    WriteProfile();
    const std::string bad = m_dir.Path() + "/bad.nzb";
    WriteFileBytes(bad, "<html><body>not this</body></html>");
    const std::string good = m_dir.Path() + "/good.nzb";
    nzb::CNzb nzb;
    nzb.files.resize(1);
    nzb.files[0].subject = "\"cat.jpg\" yEnc (1/1)";
    // One segment of 4000 bytes, part 1, with the id of the article added above, held without its
    // angle brackets.
    nzb.files[0].segments = {{4000, 1, "1@scripted"}};
    ASSERT_TRUE(nzb::Save(good, nzb));
    WriteFileBytes(m_dir.Path() + "/not-an-nzb.txt", "x");

    CMainDlg d;
    d.show();
    Drop(d, m_dir.Path() + "/not-an-nzb.txt");  // not taken
    EXPECT_TRUE(d.IsIdle());
    Drop(d, bad);
    EXPECT_TRUE(d.IsIdle());
    EXPECT_EQ(Text(d, res::IDC_STATUS),
              QString::fromStdString("  Not an NZB file: " + bad + ": its root element is <html>, not <nzb> at line 1"));
    EXPECT_TRUE(m_server->Commands().empty());

    Drop(d, good);
    // The fetch has begun by the time Drop returns, so this is read at once, before waiting for it
    // to end.
    EXPECT_FALSE(d.IsIdle());
    ASSERT_TRUE(WaitUntil([&] { return d.IsIdle(); }));
    EXPECT_EQ(Text(d, res::IDC_STATUS), "  Operation complete");
    EXPECT_EQ(ReadFileBytes(m_dl + "cat.jpg"), Data(4000, 'c'));
}

TEST_F(NzbWindowTest, SaveNzbWritesWhatThePassSaved)
{
    // The server is replaced before the group and article are added, since both go into the server
    // object.
    m_server = std::make_unique<CScriptedServer>([] {
        CScriptedServer::Options o;
        o.overview = true;
        return o;
    }());
    m_server->AddGroup("alt.pics");
    m_server->AddArticle("alt.pics", YEncPicture(1, "cat.jpg", Data(4000, 'c')));
    ActiveGroups("alt.pics\r\n");
    WriteProfile();
    CMainDlg d;
    d.show();
    QMenu* menu = d.NzbButton()->menu();
    ASSERT_NE(menu, nullptr);
    // The menu is never opened, so its signal is sent by hand, here and again after the pass, to
    // bring the actions' enabled state up to date.
    emit menu->aboutToShow();
    EXPECT_FALSE(menu->actions().at(1)->isEnabled());  // nothing saved yet
    d.OnGo();
    ASSERT_TRUE(WaitUntil([&] { return d.IsIdle(); }));
    emit menu->aboutToShow();
    EXPECT_TRUE(menu->actions().at(0)->isEnabled());
    EXPECT_TRUE(menu->actions().at(1)->isEnabled());
    const std::string path = m_dir.Path() + "/saved.nzb";
    d.SaveNzb(QString::fromStdString(path));
    EXPECT_EQ(Text(d, res::IDC_STATUS), QString::fromStdString("  1 file written to " + path));
    nzb::CNzb written;
    CString failure;
    ASSERT_TRUE(nzb::Read(path, written, failure)) << failure;
    ASSERT_EQ(written.files.size(), 1u);
    EXPECT_EQ(written.files[0].subject, "cat.jpg (1/1)");
    ASSERT_EQ(written.files[0].segments.size(), 1u);
    EXPECT_EQ(written.files[0].segments[0].messageId, "1@scripted");
}
