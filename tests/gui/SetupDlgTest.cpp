#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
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

TEST(SetupDlgTest, ChoosingFromTheOpenDropDownMovesTheHostToTheTop)
{
    CWorkDir dir;
    for (std::size_t i = 0; i < 3; ++i) WriteProfileString("Quillmoor", kHostKeys[i], std::string(1, char('a' + i)));
    CSetupDlg d;
    d.show();
    CCloseupComboBox* box = d.HostBox();
    box->showPopup();
    box->setCurrentIndex(2);  // the user's choice, then the list closes
    box->hidePopup();
    EXPECT_EQ(Items(box), (std::vector<std::string>{"c", "a", "b"}));
    EXPECT_EQ(box->currentText(), "c");
    box->showPopup();
    box->hidePopup();  // closed on the first entry: nothing moves
    EXPECT_EQ(Items(box), (std::vector<std::string>{"c", "a", "b"}));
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
    d.Edit(res::IDC_SETUP_MINLINES)->setText("lots");
    d.accept();
    EXPECT_EQ(ReadFileBytes(GetProfilePath()),
              "[Quillmoor]\nNNTPPort=119\nNNTPTimeout=60\nDownloadDirectory=\nMinLines=lots\nMaxLines=2500\n"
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
