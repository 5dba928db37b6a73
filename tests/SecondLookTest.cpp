// An article looked at again, or fetched again after a pass was killed, or
// posted again under a padded name, never makes a second copy; a
// collection's counter in a subject does not make a whole picture a part.
#include <gtest/gtest.h>

#include <filesystem>

#include "display/ResourceIds.h"
#include "support/Helpers.h"
#include "support/JobFixture.h"

namespace {

class SecondLookTest : public JobFixture {
protected:
    std::vector<std::string> Pictures() { return DirectoryNames(m_dl); }
};

CScriptedServer::Article WithSubject(CScriptedServer::Article a, const std::string& subject)
{
    a.head = "From: poster@example.invalid\r\nSubject: " + subject + "\r\nLines: 20\r\n";
    return a;
}

// The last article of a group is looked at again by the next visit, which
// starts at the stored number; a subject that does not name its file lets
// it through the history, and its picture is then the one already saved.
// Over the walk and the overview scan alike, uuencoded and yEnc.
TEST_F(SecondLookTest, TheLastArticleLookedAtAgainIsTheFileAlreadySaved)
{
    const std::string data = Data(3000, 3);
    for (const char* overview : {"yes", "no"}) {
        for (bool yenc : {false, true}) {
            SCOPED_TRACE(std::string("overview ") + overview + (yenc ? ", yEnc" : ", uuencode"));
            std::filesystem::remove_all(m_dl);
            std::filesystem::create_directories(m_dl);
            std::filesystem::remove("HistList");
            UseServer({});
            const std::string subject = "Sunset over the bay jpg";
            m_server->AddArticle("alt.a", yenc ? YEncPicture(1, "sun.jpg", data, subject)
                                               : Picture(1, "sun.jpg", data, subject));
            ActiveGroups("alt.a\r\n");
            WriteProfile();
            WriteProfileString("Quillmoor", "UseOverview", overview);
            WriteProfileInt(kHost, "alt.a", 0);
            Go();
            Go();
            Go();
            EXPECT_EQ(Status(), "  Operation complete");
            EXPECT_EQ(Pictures(), std::vector<std::string>{"sun.jpg"});
            EXPECT_EQ(ReadFileBytes(m_dl + "sun.jpg"), data);
            EXPECT_EQ(ReadFileBytes("HistList"), "sun.jpg\r\n");
            // Shown once, when it was new.
            EXPECT_TRUE(m_window.PostedTexts(WM_PICTURE_SAVED).empty());
        }
    }
}

// A pass killed before its history was saved leaves pictures whose names
// the history lacks: fetched again, each is the file already there, counted
// as saved and recorded; a file of the same name with other bytes is not.
TEST_F(SecondLookTest, PicturesOfAKilledPassAreNotSavedTwice)
{
    const std::string a = Data(2000, 1), b = Data(2000, 2), c = Data(2000, 3);
    m_server->AddArticle("alt.a", Picture(1, "k2-p4.jpg", a));
    m_server->AddArticle("alt.a", YEncPicture(2, "k2-p5.jpg", b));
    m_server->AddArticle("alt.a", Picture(3, "other.jpg", c));
    ActiveGroups("alt.a\r\n");
    WriteFileBytes(m_dl + "k2-p4.jpg", a);
    WriteFileBytes(m_dl + "k2-p5.jpg", b);
    WriteFileBytes(m_dl + "other.jpg", b);  // the same size, other bytes
    Go();
    EXPECT_EQ(Status(), "  Operation complete");
    EXPECT_EQ(Pictures(), (std::vector<std::string>{"k2-p4.jpg", "k2-p5.jpg", "other (2).jpg", "other.jpg"}));
    EXPECT_EQ(ReadFileBytes(m_dl + "other (2).jpg"), c);
    EXPECT_EQ(ReadFileBytes("HistList"), "k2-p4.jpg\r\nk2-p5.jpg\r\nother (2).jpg\r\n");
    EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), "3");
    EXPECT_EQ(m_window.PostedTexts(WM_PICTURE_SAVED), std::vector<std::string>{m_dl + "other (2).jpg"});
}

// A subject's last "[k/N]" may count the pictures of a collection: the
// body says whether the article holds a whole picture or a part of one.
TEST_F(SecondLookTest, ACollectionCounterOnAWholePictureIsNoPartMarker)
{
    // Three pictures, each its own bytes: one held already is not saved again.
    const std::string data = Data(3000, 4), four = Data(3000, 5), five = Data(3000, 6);
    CYEncArticle spanning;  // a "=ypart" that spans the whole file
    spanning.file = five;
    spanning.name = "img05.jpg";
    spanning.part = 1;
    spanning.total = 1;
    spanning.begin = 0;
    spanning.end = five.size();
    CScriptedServer::Article fifth = YEncPicture(3, "img05.jpg", five);
    fifth.body = spanning.Build();
    m_server->AddArticle("alt.a", WithSubject(YEncPicture(1, "img03.jpg", data), "Holiday [03/12] - \"img03.jpg\" yEnc"));
    m_server->AddArticle("alt.a", WithSubject(Picture(2, "img04.jpg", four), "Holiday (04/12) img04.jpg"));
    m_server->AddArticle("alt.a", WithSubject(fifth, "Holiday [05/12] - \"img05.jpg\" yEnc"));
    ActiveGroups("alt.a\r\n");
    Go();
    EXPECT_EQ(Status(), "  Operation complete");
    EXPECT_EQ(Pictures(), (std::vector<std::string>{"img03.jpg", "img04.jpg", "img05.jpg"}));
    EXPECT_EQ(ReadFileBytes(m_dl + "img03.jpg"), data);
    EXPECT_EQ(ReadFileBytes(m_dl + "img04.jpg"), four);
    EXPECT_EQ(ReadFileBytes(m_dl + "img05.jpg"), five);
    // Nothing waits as a part of a set.
    for (const std::string& n : DirectoryNames(m_dir.Path())) EXPECT_NE(n.rfind("Parts.", 0), 0u) << n;
}

// yEnc posters pad the name: the blanks are not the file's, so a repost
// under the name without them is the picture already saved.
TEST_F(SecondLookTest, AYEncNamesPaddingIsDropped)
{
    const std::string data = Data(2500, 9);
    CScriptedServer::Article padded = YEncPicture(1, "pic.jpg", data, "padded");
    padded.body = Replaced(padded.body, "name=pic.jpg", "name=  pic.jpg  ");
    m_server->AddArticle("alt.a", padded);
    m_server->AddArticle("alt.a", YEncPicture(2, "pic.jpg", data, "a repost"));
    ActiveGroups("alt.a\r\n");
    Go();
    EXPECT_EQ(Pictures(), std::vector<std::string>{"pic.jpg"});
    EXPECT_EQ(ReadFileBytes("HistList"), "pic.jpg\r\n");
}

}  // namespace
