#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "gui/GuiSupport.h"
#include "platform/Profile.h"
#include "display/ResourceIds.h"
#include "support/TempDir.h"
#include "ui/DialogBuilder.h"
#include "ui/SetupDlg.h"

namespace {

const char* const kHostKeys[] = {"NNTPHost", "NNTPHost2", "NNTPHost3", "NNTPHost4"};

std::vector<std::string> Hosts()
{
    std::vector<std::string> out;
    for (const char* k : kHostKeys) out.push_back(GetProfileString("Quillmoor", k, "(unchanged)"));
    return out;
}

std::vector<std::string> Items(QComboBox* box)
{
    std::vector<std::string> out;
    for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
    return out;
}

TEST(SetupDlgTest, EarlierHostRotations)
{
    struct Case {
        const char* name;
        std::vector<std::string> start;
        std::function<void(CSetupDlg&)> act;
        std::vector<std::string> expected;
    };
    auto type = [](const char* text) { return [text](CSetupDlg& d) { d.HostBox()->setEditText(text); }; };
    auto pick = [](int i) {
        return [i](CSetupDlg& d) {
            d.HostBox()->setCurrentIndex(i);
            d.OnCloseupHost();
        };
    };
    const Case cases[] = {
        {"types e", {"a", "b", "c", "d"}, type("e"), {"e", "a", "b", "c"}},
        {"picks c", {"a", "b", "c", "d"}, pick(2), {"c", "a", "b", "d"}},
        {"types c after two", {"a", "b"}, type("c"), {"c", "a", "b", "(unchanged)"}},
        {"types b", {"a", "b", "c", "d"}, type("b"), {"b", "a", "b", "c"}},
        {"empties the box", {"a", "b", "c", "d"}, type(""), {"a", "a", "b", "c"}},
        {"types a into nothing", {}, type("a"), {"a", "(unchanged)", "(unchanged)", "(unchanged)"}},
        {"picks the first", {"a", "b", "c"}, pick(0), {"a", "b", "c", "(unchanged)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWorkDir dir;
        for (std::size_t i = 0; i < c.start.size(); ++i) WriteProfileString("Quillmoor", kHostKeys[i], c.start[i]);
        CSetupDlg d;
        EXPECT_EQ(Items(d.HostBox()), c.start);
        c.act(d);
        d.accept();
        EXPECT_EQ(Hosts(), c.expected);
    }
}

// A real pick in the open list: Qt closes the list before it makes the entry
// current, so the close-up must look at the entry once Qt has taken it.
TEST(SetupDlgTest, ChoosingFromTheOpenDropDownMovesTheHostToTheTop)
{
    struct Case {
        const char* name;
        std::function<void(CCloseupComboBox*)> choose;  // the third entry
    };
    const Case cases[] = {
        {"mouse",
         [](CCloseupComboBox* box) {
             QAbstractItemView* view = box->view();
             // The list ignores a release that comes quicker than a
             // double-click after it opened (the press that opened it).
             QTest::qWait(QApplication::doubleClickInterval() + 100);
             QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                               view->visualRect(box->model()->index(2, 0)).center());
         }},
        {"keys",
         [](CCloseupComboBox* box) {
             QTest::keyClick(box->view(), Qt::Key_Down);
             QTest::keyClick(box->view(), Qt::Key_Down);
             QTest::keyClick(box->view(), Qt::Key_Return);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWorkDir dir;
        for (std::size_t i = 0; i < 3; ++i) WriteProfileString("Quillmoor", kHostKeys[i], std::string(1, char('a' + i)));
        CSetupDlg d;
        d.show();
        CCloseupComboBox* box = d.HostBox();
        box->showPopup();
        ASSERT_TRUE(WaitUntil([&] { return box->view()->isVisible(); }));
        c.choose(box);
        ASSERT_TRUE(WaitUntil([&] { return Items(box) == std::vector<std::string>{"c", "a", "b"}; }))
            << Items(box).front();
        EXPECT_EQ(box->currentText(), "c");
        box->showPopup();
        box->hidePopup();  // closed on the first entry: nothing moves
        QCoreApplication::processEvents();
        EXPECT_EQ(Items(box), (std::vector<std::string>{"c", "a", "b"}));
        d.accept();
        EXPECT_EQ(Hosts(), (std::vector<std::string>{"c", "a", "b", "(unchanged)"}));
    }
}

TEST(SetupDlgTest, AnEmptyProfileShowsTheDefaultsAndOkWritesThem)
{
    CWorkDir dir;
    CSetupDlg d;
    EXPECT_EQ(d.HostBox()->currentText(), "");
    EXPECT_EQ(d.HostBox()->count(), 0);
    const std::pair<int, const char*> shown[] = {
        {res::IDC_SETUP_PORT, "119"},          {res::IDC_SETUP_TIMEOUT, "60"},
        {res::IDC_SETUP_DIRECTORY, ""},
        {res::IDC_SETUP_MINLINES, "500"},      {res::IDC_SETUP_MAXLINES, "2500"},
        {res::IDC_SETUP_SUBJECTINCL, "jpg:gif"}, {res::IDC_SETUP_SUBJECTINCL2, "1/1:01/01"},
        {res::IDC_SETUP_SUBJECTEXCL, "mime:base64"}, {res::IDC_SETUP_GROUPINCL, "pictures"},
        {res::IDC_SETUP_USER, ""},             {res::IDC_SETUP_PASSWORD, ""},
    };
    for (auto [id, text] : shown) EXPECT_EQ(d.Edit(id)->text(), text) << id;
    EXPECT_EQ(d.SecurityBox()->currentText(), "None");
    d.accept();
    EXPECT_EQ(ReadFileBytes(GetProfilePath()),
              "[Quillmoor]\nNNTPPort=119\nNNTPTimeout=60\nDownloadDirectory=\nMinLines=500\nMaxLines=2500\n"
              "SubjectIncl=jpg:gif\nSubjectIncl2=1/1:01/01\nSubjectExcl=mime:base64\nGroupIncl=pictures\n"
              "NNTPUser=\nNNTPPassword=\nNNTPSecurity=none\n");
}

TEST(SetupDlgTest, LoginAndSecurity)
{
    CWorkDir dir;
    WriteProfileString("Quillmoor", "NNTPUser", "alice");
    WriteProfileString("Quillmoor", "NNTPPassword", " o'Brien=$pw ");
    WriteProfileString("Quillmoor", "NNTPSecurity", "TLS");
    {
        CSetupDlg d;
        QLineEdit* password = d.Edit(res::IDC_SETUP_PASSWORD);
        EXPECT_EQ(d.Edit(res::IDC_SETUP_USER)->text(), "alice");
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);  // dots, never the text
        EXPECT_EQ(password->text(), " o'Brien=$pw ");
        QComboBox* security = d.SecurityBox();
        EXPECT_EQ(Items(security), (std::vector<std::string>{"None", "STARTTLS", "TLS"}));
        EXPECT_EQ(security->currentText(), "TLS");
        EXPECT_EQ(d.Edit(res::IDC_SETUP_PORT)->text(), "563");  // no port set: TLS's own
        // A port at the usual number follows the choice; one typed stays.
        security->setCurrentIndex(1);
        EXPECT_EQ(d.Edit(res::IDC_SETUP_PORT)->text(), "119");
        security->setCurrentIndex(2);
        EXPECT_EQ(d.Edit(res::IDC_SETUP_PORT)->text(), "563");
        d.Edit(res::IDC_SETUP_PORT)->setText("8563");
        security->setCurrentIndex(1);
        EXPECT_EQ(d.Edit(res::IDC_SETUP_PORT)->text(), "8563");
        d.accept();
    }
    EXPECT_EQ(GetProfileString("Quillmoor", "NNTPPassword", ""), " o'Brien=$pw ");
    EXPECT_EQ(GetProfileString("Quillmoor", "NNTPSecurity", ""), "starttls");
    EXPECT_EQ(GetProfileString("Quillmoor", "NNTPPort", ""), "8563");
    CSetupDlg again;
    EXPECT_EQ(again.SecurityBox()->currentText(), "STARTTLS");
}

TEST(SetupDlgTest, TextsThatAreNotUtf8GoBackUnchanged)
{
    CWorkDir dir;
    WriteProfileString("Quillmoor", "NNTPHost", "news.caf\xe9");
    WriteProfileString("Quillmoor", "NNTPHost2", "old.\xff");
    WriteProfileString("Quillmoor", "DownloadDirectory", "/pics/caf\xe9/");
    CSetupDlg d;
    EXPECT_EQ(d.Edit(res::IDC_SETUP_DIRECTORY)->text(), QString::fromLatin1("/pics/caf\xe9/"));
    d.accept();
    EXPECT_EQ(GetProfileString("Quillmoor", "NNTPHost", ""), "news.caf\xe9");
    EXPECT_EQ(GetProfileString("Quillmoor", "NNTPHost2", ""), "old.\xff");
    EXPECT_EQ(GetProfileString("Quillmoor", "DownloadDirectory", ""), "/pics/caf\xe9/");
}

TEST(SetupDlgTest, DirectoryRuleOnLeavingTheBoxAndCancelSavesNothing)
{
    CWorkDir dir;
    CSetupDlg d;
    QLineEdit* directory = d.Edit(res::IDC_SETUP_DIRECTORY);
    QTest::keyClicks(directory, "/home/me/pics");
    auto leave = [&] {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(directory, &out);
    };
    leave();
    EXPECT_EQ(directory->text(), "/home/me/pics/");
    leave();
    EXPECT_EQ(directory->text(), "/home/me/pics/");  // never doubled
    directory->clear();
    leave();
    EXPECT_EQ(directory->text(), "");  // never "/": a pass would save into the root
    d.reject();
    EXPECT_FALSE(FileExists(GetProfilePath()));
}

TEST(SetupDlgTest, OkRefusesValuesThatCannotWorkAndNamesTheField)
{
    struct Case {
        const char* port;
        const char* minLines;
        const char* maxLines;
        const char* refusal;  // "" when OK closes the dialog
        int focus;
        const char* timeout = "60";
    };
    const char* const kPort = "Port must be a number from 1 to 65535";
    const char* const kMin = "Min Lines must be a whole number";
    const char* const kMax = "Max Lines must be a whole number";
    const char* const kOrder = "Min Lines must not be above Max Lines";
    const char* const kTimeout = "Time-out must be a number of seconds from 1 to 86400";
    const Case cases[] = {
        {"abc", "500", "2500", kPort, res::IDC_SETUP_PORT},
        {"70000", "500", "2500", kPort, res::IDC_SETUP_PORT},
        {"0", "500", "2500", kPort, res::IDC_SETUP_PORT},
        {"", "500", "2500", kPort, res::IDC_SETUP_PORT},
        {"11 9", "500", "2500", kPort, res::IDC_SETUP_PORT},
        {"-119", "500", "2500", kPort, res::IDC_SETUP_PORT},
        {"119", "lots", "2500", kMin, res::IDC_SETUP_MINLINES},
        {"119", "", "2500", kMin, res::IDC_SETUP_MINLINES},
        {"119", "500", "2.5k", kMax, res::IDC_SETUP_MAXLINES},
        {"119", "500", "-1", kMax, res::IDC_SETUP_MAXLINES},
        {"119", "3000", "2500", kOrder, res::IDC_SETUP_MINLINES},
        {"119", "500", "2500", kTimeout, res::IDC_SETUP_TIMEOUT, "0"},
        {"119", "500", "2500", kTimeout, res::IDC_SETUP_TIMEOUT, "a minute"},
        {"119", "500", "2500", kTimeout, res::IDC_SETUP_TIMEOUT, "86401"},
        {"119", "500", "2500", kTimeout, res::IDC_SETUP_TIMEOUT, ""},
        // What can work is taken, and stored as typed.
        {"65535", "2500", "2500", "", 0},
        {"1", "0", "0", "", 0, "86400"},
        {" 119", "500 ", "2500", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port) + " / " + c.minLines + " / " + c.maxLines + " / " + c.timeout);
        CWorkDir dir;
        CSetupDlg d;
        d.show();
        d.Edit(res::IDC_SETUP_PORT)->setText(c.port);
        d.Edit(res::IDC_SETUP_MINLINES)->setText(c.minLines);
        d.Edit(res::IDC_SETUP_MAXLINES)->setText(c.maxLines);
        d.Edit(res::IDC_SETUP_TIMEOUT)->setText(c.timeout);
        TakeMessageBoxes();
        d.accept();
        if (*c.refusal) {
            EXPECT_EQ(TakeMessageBoxes(), std::vector<std::string>{c.refusal});
            EXPECT_TRUE(d.isVisible());
            EXPECT_NE(d.result(), QDialog::Accepted);
            EXPECT_EQ(d.focusWidget(), d.Edit(c.focus));
            EXPECT_FALSE(FileExists(GetProfilePath()));
        } else {
            EXPECT_TRUE(TakeMessageBoxes().empty());
            EXPECT_FALSE(d.isVisible());
            EXPECT_EQ(GetProfileString("Quillmoor", "NNTPPort", ""), c.port);
            EXPECT_EQ(GetProfileString("Quillmoor", "MinLines", ""), c.minLines);
            EXPECT_EQ(GetProfileString("Quillmoor", "NNTPTimeout", ""), c.timeout);
        }
    }
}

TEST(SetupDlgTest, BrowseChoosesTheDirectoryWithItsSeparatorBesideTheControlsThere)
{
    CWorkDir dir;
    const QString chosen = QString::fromStdString(dir.File("pictures"));
    QDir().mkpath(chosen);
    CSetupDlg d;
    d.show();
    // It stands where the dialog had nothing.
    const QRect browse = d.BrowseButton()->geometry();
    EXPECT_TRUE(d.rect().contains(browse));
    for (auto [id, w] : d.Controls().Items()) EXPECT_FALSE(w->geometry().intersects(browse)) << id;

    WhenModalOpens([&](QWidget* w) {
        auto* files = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(files, nullptr);
        files->setDirectory(chosen);
        static_cast<QDialog*>(files)->accept();
    });
    QTest::mouseClick(d.BrowseButton(), Qt::LeftButton);
    EXPECT_EQ(d.Edit(res::IDC_SETUP_DIRECTORY)->text(), chosen + "/");

    WhenModalOpens([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    QTest::mouseClick(d.BrowseButton(), Qt::LeftButton);
    EXPECT_EQ(d.Edit(res::IDC_SETUP_DIRECTORY)->text(), chosen + "/");  // cancelled: as it was
}

// The box shows MultiPart (on unless it says otherwise), and OK writes it
// only when the user changed it.
TEST(SetupDlgTest, AssembleMultiPartPostsBox)
{
    CWorkDir dir;
    struct Case {
        const char* stored;  // nullptr: no key
        bool shown;
        bool click;
        const char* written;  // nullptr: no key
    };
    const Case cases[] = {
        {nullptr, true, false, nullptr}, {nullptr, true, true, "no"}, {"no", false, true, "yes"},
        {"Yes", false, false, "Yes"},    {"yes", true, true, "no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "(none)") + (c.click ? " click" : ""));
        std::remove(GetProfilePath().c_str());
        if (c.stored) WriteProfileString("Quillmoor", "MultiPart", c.stored);
        CSetupDlg d;
        QCheckBox* box = d.Controls().Get<QCheckBox>(res::IDC_SETUP_MULTIPART);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Assemble &multi-part posts");
        EXPECT_EQ(box->isChecked(), c.shown);
        if (c.click) QTest::mouseClick(box, Qt::LeftButton);
        d.accept();
        EXPECT_EQ(GetProfileString("Quillmoor", "MultiPart", "(none)"), c.written ? c.written : "(none)");
    }
}

}  // namespace
