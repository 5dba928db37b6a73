/*
 * Drives the Setup dialog and its fill server editor through their widgets and compares what they
 * show, refuse and store. The usual path is to seed the profile, construct the dialog, act on its
 * controls, close it with accept() or reject(), and read the profile back. The order matters: what
 * a dialog shows comes from what the profile held before it was built, and OK is what writes it
 * back. Tests share no dialog, but within a test the profile on disk links one dialog to the next.
 * The helpers turn combo boxes, lists and profile keys into string vectors, so that one comparison
 * checks both content and order.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <sys/stat.h>

#include "gui/GuiSupport.h"
#include "net/Session.h"
#include "platform/Profile.h"
#include "display/ResourceIds.h"
#include "support/TempDir.h"
#include "ui/DialogBuilder.h"
#include "ui/SetupDlg.h"

namespace {

// In rank order: the first key holds the host at the top of the box, the others the earlier ones.
// Index i here matches index i of the start and expected lists below.
const char* const kHostKeys[] = {"NNTPHost", "NNTPHost2", "NNTPHost3", "NNTPHost4"};

// A key that is not in the profile reads as "(unchanged)", which keeps a key OK never wrote apart
// from one it wrote empty.
std::vector<std::string> Hosts()
{
    std::vector<std::string> out;
    for (const char* k : kHostKeys) out.push_back(GetProfileString("Quillmoor", k, "(unchanged)"));
    return out;
}

// Reads the drop-down entries from the top. Text typed into the edit field is not among them until
// something inserts it.
std::vector<std::string> Items(QComboBox* box)
{
    std::vector<std::string> out;
    for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
    return out;
}

// A typed host goes in front without a search for an equal one: b typed over a, b, c, d gives b,
// a, b, c, so the old b stays and d drops out. A picked host moves instead: c picked from the same
// four gives c, a, b, d and loses nothing.
TEST(SetupDlgTest, EarlierHostRotations)
{
    struct Case {
        const char* name;
        std::vector<std::string> start;
        std::function<void(CSetupDlg&)> act;
        std::vector<std::string> expected;
    };
    // Changes the edit text alone and leaves the current entry as it was, so any rotation has to
    // come from accept().
    auto type = [](const char* text) { return [text](CSetupDlg& d) { d.HostBox()->setEditText(text); }; };
    // No list is opened here, so the close-up handler is called by hand. It comes after
    // setCurrentIndex() because it works on the entry that is current by then.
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
        // A new directory for each case. Hosts left by an earlier case would otherwise fill the
        // keys that are expected to read "(unchanged)".
        CWorkDir dir;
        for (std::size_t i = 0; i < c.start.size(); ++i) WriteProfileString("Quillmoor", kHostKeys[i], c.start[i]);
        CSetupDlg d;
        // The entries must match the seeded hosts before anything is done, so a wrong result
        // further down is due to the action or to OK and not to loading.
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
             // An item view takes its mouse events through the viewport, and visualRect() answers
             // in viewport coordinates, so both must be used together. Row 2 is the third entry,
             // c.
             QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                               view->visualRect(box->model()->index(2, 0)).center());
         }},
        {"keys",
         [](CCloseupComboBox* box) {
             // The list opens on its first entry, so two steps down reach row 2, and Return takes
             // it.
             QTest::keyClick(box->view(), Qt::Key_Down);
             QTest::keyClick(box->view(), Qt::Key_Down);
             QTest::keyClick(box->view(), Qt::Key_Return);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWorkDir dir;
        // Writes a, b and c and leaves the fourth key out; it must still read "(unchanged)" after
        // OK, as moving an entry adds none.
        for (std::size_t i = 0; i < 3; ++i) WriteProfileString("Quillmoor", kHostKeys[i], std::string(1, char('a' + i)));
        CSetupDlg d;
        d.show();
        CCloseupComboBox* box = d.HostBox();
        box->showPopup();
        // The click needs a list that is on screen and laid out, or the rectangle of the third row
        // would mean nothing.
        ASSERT_TRUE(WaitUntil([&] { return box->view()->isVisible(); }));
        c.choose(box);
        // Waits instead of checking at once, because the entry moves after the list has closed. On
        // a timeout the top entry is printed.
        ASSERT_TRUE(WaitUntil([&] { return Items(box) == std::vector<std::string>{"c", "a", "b"}; }))
            << Items(box).front();
        EXPECT_EQ(box->currentText(), "c");
        box->showPopup();
        box->hidePopup();  // closed on the first entry: nothing moves
        // Lets a move that was queued by the closing run now. Without this the next check could
        // pass simply by coming too early.
        QCoreApplication::processEvents();
        EXPECT_EQ(Items(box), (std::vector<std::string>{"c", "a", "b"}));
        d.accept();
        EXPECT_EQ(Hosts(), (std::vector<std::string>{"c", "a", "b", "(unchanged)"}));
    }
}

// Compares the whole file, so the order of the keys counts as well. No host key and no MultiPart
// key may appear, since nothing was typed or changed there, while fields such as the user are
// written even when empty.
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
    // The control's number is printed on a failure, since the texts alone do not tell which field
    // was wrong.
    for (auto [id, text] : shown) EXPECT_EQ(d.Edit(id)->text(), text) << id;
    EXPECT_EQ(d.SecurityBox()->currentText(), "None");
    d.accept();
    EXPECT_EQ(ReadFileBytes(GetProfilePath()),
              "[Quillmoor]\nNNTPPort=119\nNNTPTimeout=60\nDownloadDirectory=\nMinLines=500\nMaxLines=2500\n"
              "SubjectIncl=jpg:gif\nSubjectIncl2=1/1:01/01\nSubjectExcl=mime:base64\nGroupIncl=pictures\n"
              "NNTPUser=\nNNTPPassword=\nNNTPConnections=8\nNNTPSecurity=none\n");
}

TEST(SetupDlgTest, LoginAndSecurity)
{
    CWorkDir dir;
    WriteProfileString("Quillmoor", "NNTPUser", "alice");
    // The blanks at both ends and the quote, = and $ are there to show that the value is neither
    // trimmed nor cut or rewritten on its way through the profile and the dialog.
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
        // 563 is the usual port for TLS, so it counts as not chosen by the user and gives way to
        // 119 when STARTTLS is picked. 8563 below is no usual port and survives the same change.
        EXPECT_EQ(d.Edit(res::IDC_SETUP_PORT)->text(), "119");
        security->setCurrentIndex(2);
        EXPECT_EQ(d.Edit(res::IDC_SETUP_PORT)->text(), "563");
        d.Edit(res::IDC_SETUP_PORT)->setText("8563");
        security->setCurrentIndex(1);
        EXPECT_EQ(d.Edit(res::IDC_SETUP_PORT)->text(), "8563");
        d.accept();
    }
    EXPECT_EQ(GetProfileString("Quillmoor", "NNTPPassword", ""), " o'Brien=$pw ");
    // The stored word is lower case whatever the box shows, while reading also takes the "TLS" in
    // capitals seeded above.
    EXPECT_EQ(GetProfileString("Quillmoor", "NNTPSecurity", ""), "starttls");
    EXPECT_EQ(GetProfileString("Quillmoor", "NNTPPort", ""), "8563");
    // A second dialog reads the profile afresh, which shows that the stored word leads back to the
    // right entry of the box.
    CSetupDlg again;
    EXPECT_EQ(again.SecurityBox()->currentText(), "STARTTLS");
}

// A lone \xe9 or \xff is not valid UTF-8. Decoding it as such would put a replacement character in
// its place, and OK would then write different bytes although the user touched nothing.
TEST(SetupDlgTest, TextsThatAreNotUtf8GoBackUnchanged)
{
    CWorkDir dir;
    WriteProfileString("Quillmoor", "NNTPHost", "news.caf\xe9");
    WriteProfileString("Quillmoor", "NNTPHost2", "old.\xff");
    WriteProfileString("Quillmoor", "DownloadDirectory", "/pics/caf\xe9/");
    CSetupDlg d;
    // Bytes that are not UTF-8 are shown as Latin-1, where each byte has a character of its own,
    // so the text can be turned back into the same bytes.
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
    // Sends the focus-out event straight to the box. The dialog is not shown in this test, so
    // there is no real focus to move away.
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
    // Nothing was seeded, so the mere existence of the file would mean that Cancel had saved.
    EXPECT_FALSE(FileExists(GetProfilePath()));
}

TEST(SetupDlgTest, OkRefusesValuesThatCannotWorkAndNamesTheField)
{
    struct Case {
        const char* port;
        const char* minLines;
        const char* maxLines;
        const char* refusal;  // "" when OK closes the dialog
        // The control that must hold the focus after a refusal. The rows that are taken put 0
        // here, and it is not read for them.
        int focus;
        // Last and with a default, so that only the rows about the time-out have to give one.
        const char* timeout = "60";
    };
    const char* const kPort = "Port must be a number from 1 to 65535";
    const char* const kMin = "Min Lines must be a whole number";
    const char* const kMax = "Max Lines must be a whole number";
    const char* const kOrder = "Min Lines must not be above Max Lines";
    const char* const kTimeout = "Time-out must be a number of seconds from 1 to 86400";
    // Each refused row breaks one rule and keeps the other fields valid, so the message can have
    // one cause only. The limits are tried from both sides: ports 0 and 70000 are refused, 1 and
    // 65535 taken; a time-out of 86401 is refused, 86400 taken. Equal line limits are fine. A
    // blank inside a number is refused ("11 9"), one at its end is not ("500 ").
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
        // Empties the record first, so that what is taken after accept() comes from this accept()
        // alone.
        TakeMessageBoxes();
        d.accept();
        if (*c.refusal) {
            // Comparing the whole list also fails when a second message follows the first.
            EXPECT_EQ(TakeMessageBoxes(), std::vector<std::string>{c.refusal});
            EXPECT_TRUE(d.isVisible());
            EXPECT_NE(d.result(), QDialog::Accepted);
            // focusWidget() names the child that last asked for the focus, even when the window is
            // not the active one, so this does not depend on the window system.
            EXPECT_EQ(d.focusWidget(), d.Edit(c.focus));
            // All fields are checked before the first key is written. A refusal that came halfway
            // through would leave a file behind.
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
    // A rectangle intersects itself, so this holds only while the browse button is not one of the
    // Controls() items. Adding it there would need an exception here.
    for (auto [id, w] : d.Controls().Items()) EXPECT_FALSE(w->geometry().intersects(browse)) << id;

    // Set up before the click, because the click does not return until the file dialog has closed.
    WhenModalOpens([&](QWidget* w) {
        auto* files = qobject_cast<QFileDialog*>(w);
        // Inside the lambda a failed ASSERT leaves the lambda and not the test.
        ASSERT_NE(files, nullptr);
        files->setDirectory(chosen);
        // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual, so QFileDialog's own version still runs.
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
    // The stored word is matched with its case: "Yes" shows the box off, and without a click it
    // stays "Yes" in the file. A click writes the lower-case word for the new state, so a missing
    // key, shown as on, becomes "no".
    const Case cases[] = {
        {nullptr, true, false, nullptr}, {nullptr, true, true, "no"}, {"no", false, true, "yes"},
        {"Yes", false, false, "Yes"},    {"yes", true, true, "no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "(none)") + (c.click ? " click" : ""));
        // One directory serves all the cases, so the profile is deleted each time. Otherwise the
        // rows without a key would find the one from the row before.
        std::remove(GetProfilePath().c_str());
        if (c.stored) WriteProfileString("Quillmoor", "MultiPart", c.stored);
        CSetupDlg d;
        QCheckBox* box = d.Controls().Get<QCheckBox>(res::IDC_SETUP_MULTIPART);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Assemble &multi-part posts");
        EXPECT_EQ(box->isChecked(), c.shown);
        if (c.click) QTest::mouseClick(box, Qt::LeftButton);
        d.accept();
        // "(none)" stands for a missing key on both sides, so an untouched box that wrote its
        // default "yes" would fail here.
        EXPECT_EQ(GetProfileString("Quillmoor", "MultiPart", "(none)"), c.written ? c.written : "(none)");
    }
}

TEST(SetupDlgTest, ConnectionsAreShownStoredAndRefusedOutOfRange)
{
    struct Case {
        const char* stored;  // nullptr: no key
        const char* typed;   // nullptr: left as shown
        const char* shown;
        const char* written;  // nullptr: refused
    };
    // 1 and 100 are taken, 0 and 101 refused. The stored 500 is shown as it is and refused on OK
    // although nobody typed it. " 4" is taken and keeps its blank in the file.
    const Case cases[] = {
        {nullptr, nullptr, "8", "8"},  {"20", nullptr, "20", "20"}, {nullptr, "1", "8", "1"},
        {nullptr, "100", "8", "100"}, {nullptr, " 4", "8", " 4"},   {nullptr, "0", "8", nullptr},
        {nullptr, "101", "8", nullptr}, {nullptr, "many", "8", nullptr}, {nullptr, "", "8", nullptr},
        {nullptr, "-2", "8", nullptr},  {"500", nullptr, "500", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "(none)") + " / " + (c.typed ? c.typed : "(as shown)"));
        CWorkDir dir;
        if (c.stored) WriteProfileString("Quillmoor", "NNTPConnections", c.stored);
        CSetupDlg d;
        d.show();
        QLineEdit* connections = d.Edit(setup_ids::IDC_CONNECTIONS);
        ASSERT_NE(connections, nullptr);
        EXPECT_EQ(connections->text(), c.shown);
        // An empty string clears the field, whereas nullptr leaves the shown value in place.
        if (c.typed) connections->setText(c.typed);
        TakeMessageBoxes();
        d.accept();
        if (c.written) {
            EXPECT_TRUE(TakeMessageBoxes().empty());
            EXPECT_EQ(GetProfileString("Quillmoor", "NNTPConnections", "(none)"), c.written);
        } else {
            EXPECT_EQ(TakeMessageBoxes(), std::vector<std::string>{"Connections must be a number from 1 to 100"});
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(d.focusWidget(), connections);
            // The file itself may exist here, since the 500 row seeds it. Keys that OK would
            // otherwise have written are looked for instead, to show that nothing was saved in
            // part.
            EXPECT_EQ(GetProfileString("Quillmoor", "NNTPHost2", "(none)"), "(none)");
            EXPECT_EQ(GetProfileString("Quillmoor", "NNTPPort", "(none)"), "(none)");
        }
    }
}

// What the fill server editor is given, as typed.
struct FillTyped {
    const char* host;
    int security;  // index in the Security box, chosen before the port is typed
    const char* port;
    const char* user;
    const char* password;
    // Text and not a number, so that a case can type something like "lots".
    const char* connections;
};

// The security is chosen before the port is typed, since a change of security replaces a port that
// is at its usual number. With the order reversed, a typed 119 followed by TLS would end up as
// 563.
void Enter(CFillServerDlg* editor, const FillTyped& f)
{
    editor->Edit(setup_ids::IDC_FILL_HOST)->setText(f.host);
    editor->SecurityBox()->setCurrentIndex(f.security);
    editor->Edit(res::IDC_SETUP_PORT)->setText(f.port);
    editor->Edit(res::IDC_SETUP_USER)->setText(f.user);
    editor->Edit(res::IDC_SETUP_PASSWORD)->setText(f.password);
    editor->Edit(setup_ids::IDC_CONNECTIONS)->setText(f.connections);
}

// Presses a button of Setup that opens the editor, and runs what is to be
// done in the editor once it is open.
void InEditor(CSetupDlg& d, int button, const std::function<void(CFillServerDlg*)>& action)
{
    // Captured by reference, which works because click() returns only once the modal dialog has
    // closed. The action must therefore close the editor itself, or the click would not come back.
    // Any other dialog is rejected so that the test fails instead of hanging.
    bool seen = false;
    WhenModalOpens([&](QWidget* w) {
        auto* editor = qobject_cast<CFillServerDlg*>(w);
        seen = editor != nullptr;
        if (editor) action(editor);
        else qobject_cast<QDialog*>(w)->reject();
    });
    d.Controls().Get<QPushButton>(button)->click();
    EXPECT_TRUE(seen);
}

// The values must be ones the editor takes. A refusal would leave it open and the click waiting.
void AddFill(CSetupDlg& d, const FillTyped& f)
{
    InEditor(d, setup_ids::IDC_FILL_ADD, [&](CFillServerDlg* editor) {
        Enter(editor, f);
        editor->accept();
    });
}

std::vector<std::string> Shown(QListWidget* list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
}

// Reads with the nntp side's own ReadFills() and not with the dialog, so the sections Setup writes
// are checked against the code that reads them for the servers.
std::vector<std::string> FillHosts()
{
    std::vector<std::string> out;
    for (const nntp::CServer& s : nntp::CServer::ReadFills()) out.push_back(s.host);
    return out;
}

// Two dialogs work on one profile. The first adds two servers and saves them as [Fill1] and
// [Fill2]; the second loads them, removes the first and saves again, so that fill.two must move to
// [Fill1] with all its settings.
TEST(SetupDlgTest, FillServersAreAddedShownAgainAndRenumberedWhenOneIsRemoved)
{
    CWorkDir dir;
    WriteProfileString("Quillmoor", "NNTPHost", "news.main");
    {
        CSetupDlg d;
        EXPECT_EQ(d.FillList()->count(), 0);
        AddFill(d, {"fill.one", 2, "9563", "alice", " o'Brien=$pw ", "4"});
        AddFill(d, {"fill.two", 0, "119", "", "", "8"});
        // A row is host, port, security, user and connections. With no user that part is left out
        // together with its comma, as in the second row.
        EXPECT_EQ(Shown(d.FillList()), (std::vector<std::string>{"fill.one:9563 (TLS, alice, 4 connections)",
                                                                 "fill.two:119 (None, 8 connections)"}));
        // Cancel in the editor changes nothing.
        InEditor(d, setup_ids::IDC_FILL_ADD, [](CFillServerDlg* editor) {
            editor->Edit(setup_ids::IDC_FILL_HOST)->setText("fill.never");
            editor->reject();
        });
        EXPECT_EQ(d.FillList()->count(), 2);
        d.show();
        Screenshot(&d, "setup-fills");
        d.accept();
    }
    struct Section {
        const char* section;
        const char* key;
        const char* value;
    };
    // The place in the list gives the section number, counted from 1. The main server's host is
    // checked too, since saving fill servers must not disturb it.
    const Section written[] = {
        {"Fill1", "NNTPHost", "fill.one"},      {"Fill1", "NNTPPort", "9563"},
        {"Fill1", "NNTPSecurity", "tls"},       {"Fill1", "NNTPUser", "alice"},
        {"Fill1", "NNTPPassword", " o'Brien=$pw "}, {"Fill1", "NNTPConnections", "4"},
        {"Fill2", "NNTPHost", "fill.two"},      {"Fill2", "NNTPPort", "119"},
        {"Fill2", "NNTPSecurity", "none"},      {"Fill2", "NNTPConnections", "8"},
        {"Quillmoor", "NNTPHost", "news.main"},
    };
    for (const Section& w : written)
        EXPECT_EQ(GetProfileString(w.section, w.key, "(none)"), w.value) << w.section << " " << w.key;
    EXPECT_EQ(GetProfileString("Fill2", "NNTPCAFile", "(none)"), "(none)");  // nothing set, nothing written
    struct stat st;
    ASSERT_EQ(::stat(GetProfilePath().c_str(), &st), 0);
    // st_mode also carries the file type, so the mask keeps just the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the fill servers' passwords too

    // A CA file set by hand goes with its server when the list renumbers.
    WriteProfileString("Fill2", "NNTPCAFile", "/etc/two.pem");
    {
        CSetupDlg d;
        EXPECT_EQ(Shown(d.FillList()), (std::vector<std::string>{"fill.one:9563 (TLS, alice, 4 connections)",
                                                                 "fill.two:119 (None, 8 connections)"}));
        // Editing shows what is stored, the password as dots.
        InEditor(d, setup_ids::IDC_FILL_EDIT, [](CFillServerDlg* editor) {
            // No row was chosen before Edit was pressed, and yet the editor shows fill.one: the
            // first server is the current one when Setup opens.
            QLineEdit* password = editor->Edit(res::IDC_SETUP_PASSWORD);
            EXPECT_EQ(password->echoMode(), QLineEdit::Password);
            EXPECT_EQ(password->text(), " o'Brien=$pw ");
            EXPECT_EQ(editor->Edit(setup_ids::IDC_FILL_HOST)->text(), "fill.one");
            EXPECT_EQ(editor->SecurityBox()->currentText(), "TLS");
            Screenshot(editor, "fill-server");
            editor->reject();
        });
        d.FillList()->setCurrentRow(0);
        d.Controls().Get<QPushButton>(setup_ids::IDC_FILL_REMOVE)->click();
        EXPECT_EQ(Shown(d.FillList()), std::vector<std::string>{"fill.two:119 (None, 8 connections)"});
        d.accept();
    }
    EXPECT_EQ(FillHosts(), std::vector<std::string>{"fill.two"});
    EXPECT_EQ(GetProfileString("Fill1", "NNTPCAFile", ""), "/etc/two.pem");
    // fill.two has no password, so the one fill.one left in this section must be overwritten with
    // an empty value. The default "(none)" shows that the key was really written.
    EXPECT_EQ(GetProfileString("Fill1", "NNTPPassword", "(none)"), "");
    // The old [Fill2] holds nothing any more, least of all a password.
    for (const char* key : {"NNTPHost", "NNTPPort", "NNTPSecurity", "NNTPUser", "NNTPPassword", "NNTPCAFile",
                            "NNTPConnections"})
        EXPECT_EQ(GetProfileString("Fill2", key, ""), "") << key;
    // The loop above takes a missing key and an empty one alike. Searching the raw bytes also
    // finds leftovers under any other key or section, and "Brien" avoids the quote in case that is
    // stored differently.
    const std::string file = ReadFileBytes(GetProfilePath());
    EXPECT_EQ(file.find("Brien"), std::string::npos);
    EXPECT_EQ(file.find("fill.one"), std::string::npos);
}

TEST(SetupDlgTest, FillServersMoveUpAndDownAndAreAskedInTheOrderShown)
{
    CWorkDir dir;
    // Gives [Fill1] to [Fill3] the hosts a, b and c, with every other key left out.
    for (int n = 1; n <= 3; ++n)
        WriteProfileString("Fill" + std::to_string(n), "NNTPHost", std::string(1, char('a' + n - 1)));
    CSetupDlg d;
    QListWidget* list = d.FillList();
    auto button = [&](int id) { return d.Controls().Get<QPushButton>(id); };
    struct Step {
        int row;     // chosen first
        int button;
        std::vector<std::string> hosts;
        bool upOn, downOn;  // afterwards
    };
    // The steps build on each other, and c is the server moved in all of them: a b c, then a c b,
    // c a b, a c b and back to a b c. Up goes off when c reaches the top, Down when it reaches the
    // bottom.
    const Step steps[] = {
        {2, setup_ids::IDC_FILL_UP, {"a", "c", "b"}, true, true},
        {1, setup_ids::IDC_FILL_UP, {"c", "a", "b"}, false, true},
        {0, setup_ids::IDC_FILL_DOWN, {"a", "c", "b"}, true, true},
        {1, setup_ids::IDC_FILL_DOWN, {"a", "b", "c"}, true, false},
    };
    for (const Step& s : steps) {
        list->setCurrentRow(s.row);
        button(s.button)->click();
        std::vector<std::string> hosts;
        for (const CFillServer& f : d.Fills()) hosts.push_back(f.host);
        EXPECT_EQ(hosts, s.hosts);
        // The chosen server stays chosen where it went.
        const int row = list->currentRow();
        // currentRow() is -1 when nothing is chosen, which must stop the test before the row is
        // used as an index.
        ASSERT_GE(row, 0);
        // The hosts are one letter long, so the first letter of the row's text is the whole host.
        EXPECT_EQ(list->item(row)->text().toStdString().substr(0, 1), hosts[std::size_t(row)]);
        EXPECT_EQ(button(setup_ids::IDC_FILL_UP)->isEnabled(), s.upOn);
        EXPECT_EQ(button(setup_ids::IDC_FILL_DOWN)->isEnabled(), s.downOn);
    }
    // The steps end in the order they began with, so one more move is needed to see that a changed
    // order is saved: b goes down and a, c, b is read back.
    list->setCurrentRow(1);
    button(setup_ids::IDC_FILL_DOWN)->click();
    d.accept();
    EXPECT_EQ(FillHosts(), (std::vector<std::string>{"a", "c", "b"}));
}

TEST(SetupDlgTest, TheFillServerEditorRefusesWhatCannotWork)
{
    struct Case {
        FillTyped typed;
        const char* refusal;  // "" when it is taken
        int focus;
    };
    const char* const kConnections = "Connections must be a number from 1 to 100";
    const char* const kPort = "Port must be a number from 1 to 65535";
    // A host of nothing but blanks counts as none. The last two rows take the limits that the rows
    // above overstep: 1 and 100 connections, and port 65535.
    const Case cases[] = {
        {{"", 0, "119", "", "", "8"}, "Host must be given", setup_ids::IDC_FILL_HOST},
        {{"  ", 0, "119", "", "", "8"}, "Host must be given", setup_ids::IDC_FILL_HOST},
        {{"f", 0, "0", "", "", "8"}, kPort, res::IDC_SETUP_PORT},
        {{"f", 0, "65536", "", "", "8"}, kPort, res::IDC_SETUP_PORT},
        {{"f", 0, "119", "", "", "0"}, kConnections, setup_ids::IDC_CONNECTIONS},
        {{"f", 0, "119", "", "", "101"}, kConnections, setup_ids::IDC_CONNECTIONS},
        {{"f", 0, "119", "", "", "lots"}, kConnections, setup_ids::IDC_CONNECTIONS},
        {{"f", 0, "119", "", "", "1"}, "", 0},
        {{"f", 1, "65535", "u", "p", "100"}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed.host) + " / " + c.typed.port + " / " + c.typed.connections);
        CFillServer blank;
        CFillServerDlg editor(blank);
        // Shown first, since the check that a refused editor stays visible would mean nothing for
        // one that never was.
        editor.show();
        Enter(&editor, c.typed);
        TakeMessageBoxes();
        editor.accept();
        if (*c.refusal) {
            EXPECT_EQ(TakeMessageBoxes(), std::vector<std::string>{c.refusal});
            EXPECT_TRUE(editor.isVisible());
            EXPECT_EQ(editor.focusWidget(), editor.Edit(c.focus));
        } else {
            EXPECT_TRUE(TakeMessageBoxes().empty());
            EXPECT_EQ(editor.result(), QDialog::Accepted);
            EXPECT_EQ(editor.Server().host, c.typed.host);
            EXPECT_EQ(editor.Server().connections, c.typed.connections);
            // The index in the Security box and the value of the enum must agree: 0 for None, 1
            // for STARTTLS, 2 for TLS. Reordering one without the other breaks this.
            EXPECT_EQ(int(editor.Server().security), c.typed.security);
        }
    }
    // The port follows the security as Setup's does.
    CFillServer blank;
    // 119 is a usual port, so choosing TLS may replace it.
    blank.port = "119";
    CFillServerDlg editor(blank);
    editor.SecurityBox()->setCurrentIndex(2);
    EXPECT_EQ(editor.Edit(res::IDC_SETUP_PORT)->text(), "563");
}

// At its smallest Setup has the template's layout and fits a 1280x720
// screen; made larger, the list of fill servers and the long texts get the
// room and the buttons keep to the right edge.
TEST(SetupDlgTest, ResizingGivesTheRoomToTheFillListAndTheLongTexts)
{
    CWorkDir dir;
    CSetupDlg d;
    d.show();
    const QSize smallest = d.minimumSize();
    EXPECT_EQ(d.size(), smallest);
    // A dialog of fixed size would have its minimum and maximum equal.
    EXPECT_LT(d.minimumSize().height(), d.maximumSize().height());
    EXPECT_LT(d.minimumSize().width(), d.maximumSize().width());
    EXPECT_LE(smallest.width(), 1280);
    EXPECT_LE(smallest.height(), 720 - 60);  // room for a title bar and a panel
    // The template counts in dialog units, whose size in pixels depends on the font, so the
    // expected rectangles are converted and not written down in pixels.
    const CDialogUnits& u = d.Controls().Units();
    EXPECT_EQ(d.Controls().Item(res::IDC_SETUP_PORT)->geometry(), u.ToPixels(88, 23, 28, 13));
    EXPECT_EQ(d.Controls().Item(res::IDOK)->geometry(), u.ToPixels(255, 7, 50, 14));
    // Everything added stands within the dialog, below what it had.
    const QRect added = d.Controls().Item(setup_ids::IDC_FILL_GROUP)->geometry() |
                        d.Controls().Item(setup_ids::IDC_CONNECTIONS)->geometry();
    // The | above gives the smallest rectangle around both, so one check covers the group and the
    // connections field.
    EXPECT_TRUE(d.rect().contains(added));
    for (int id : {res::IDC_SETUP_MULTIPART, res::IDC_SETUP_SECURITY, res::IDC_SETUP_PASSWORD})
        EXPECT_LT(d.Controls().Item(id)->geometry().bottom(), added.top()) << id;
    EXPECT_EQ(qobject_cast<QGroupBox*>(d.Controls().Item(setup_ids::IDC_FILL_GROUP))->title(), "Fill servers");

    auto rect = [&](int id) { return d.Controls().Item(id)->geometry(); };
    // Three kinds of control: those that grow, those that keep their size and move right, and
    // those that stay put. Of the growing ones the directory and the host gain width alone.
    const int kGrown[] = {setup_ids::IDC_FILLS, res::IDC_SETUP_DIRECTORY, res::IDC_SETUP_HOST};
    const int kMoved[] = {res::IDOK, res::IDCANCEL, setup_ids::IDC_FILL_ADD, setup_ids::IDC_FILL_DOWN};
    const int kStill[] = {res::IDC_SETUP_PORT, res::IDC_SETUP_MINLINES, res::IDC_SETUP_SUBJECTINCL2,
                          setup_ids::IDC_CONNECTIONS};
    // Must be filled before the resize, because rect() reads the geometry anew on each call.
    std::map<int, QRect> before;
    for (int id : kGrown) before[id] = rect(id);
    for (int id : kMoved) before[id] = rect(id);
    for (int id : kStill) before[id] = rect(id);
    const QRect browse = d.BrowseButton()->geometry();
    d.resize(smallest + QSize(200, 150));
    QCoreApplication::processEvents();
    // The sums below assume exactly 200 by 150 pixels more, so the test stops if the window did
    // not get them.
    ASSERT_EQ(d.size(), smallest + QSize(200, 150));
    EXPECT_EQ(rect(setup_ids::IDC_FILLS).size(), before[setup_ids::IDC_FILLS].size() + QSize(200, 150));
    for (int id : {res::IDC_SETUP_DIRECTORY, res::IDC_SETUP_HOST}) {
        EXPECT_EQ(rect(id).width(), before[id].width() + 200) << id;
        EXPECT_EQ(rect(id).topLeft(), before[id].topLeft()) << id;
    }
    // translated() keeps the size, so this also shows that the buttons did not grow and did not
    // move down.
    for (int id : kMoved) EXPECT_EQ(rect(id), before[id].translated(200, 0)) << id;
    for (int id : kStill) EXPECT_EQ(rect(id), before[id]) << id;
    EXPECT_EQ(d.BrowseButton()->geometry(), browse.translated(200, 0));
    Screenshot(&d, "setup-larger");
    // Smaller than the template it does not go.
    d.resize(smallest - QSize(50, 50));
    QCoreApplication::processEvents();
    // Qt holds resize() to the minimum size, so asking for 50 pixels less each way ends at the
    // smallest.
    EXPECT_EQ(d.size(), smallest);
    // OK is back exactly where it began, so growing and shrinking leaves no drift in the layout.
    EXPECT_EQ(rect(res::IDOK), before[res::IDOK]);
    Screenshot(&d, "setup-smallest");
}

}  // namespace
