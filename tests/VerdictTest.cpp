// The selection on its own, without a server: what an article's values come
// to, what a header's fields come to in the order they came, and that a
// question asked ahead is the question of the turn.
#include <gtest/gtest.h>

#include "filter/WordList.h"
#include "job/Selection.h"

namespace {

class VerdictTest : public ::testing::Test {
protected:
    VerdictTest()
    {
        m_settings.minLines = 500;
        m_settings.maxLines = 3000;
        SplitWordList("jpg:gif", ':', m_settings.subjectIncl);
        SplitWordList("1/1:01/01", ':', m_settings.subjectIncl2);
        SplitWordList("mime:base64", ':', m_settings.subjectExcl);
        for (const char* h : {"a.g", "cat.jpg"}) m_history.AddTail(h);
    }
    static CArticle Article(const char* subject, std::int64_t lines = -1)
    {
        CArticle a;
        a.subject = CString(subject) + "\r\n";
        a.hasLines = lines >= 0;
        a.lines = lines < 0 ? 0 : lines;
        return a;
    }

    CJobSettings m_settings;
    CHistoryList m_history;
    CSelection m_selection{m_settings, m_history};
};

TEST_F(VerdictTest, AnArticlesValues)
{
    struct Case {
        const char* subject;
        std::int64_t lines;  // -1: none given
        bool multiPart;
        bool chosen, inHistory;
    };
    const Case cases[] = {
        {"x.jpg (1/1)", 700, true, true, false},
        {"x.jpg (1/1)", 500, true, true, false},
        {"x.jpg (1/1)", 3000, true, true, false},
        {"x.jpg (1/1)", 499, true, false, false},
        {"x.jpg (1/1)", 3001, true, false, false},
        {"x.jpg (1/1)", -1, true, true, false},     // no size to test
        {"Cat.GIF", 700, true, false, false},       // the And list
        {"set.jpg (1/2)", 700, true, true, false},  // a part passes it
        {"set.jpg (1/2)", 700, false, false, false},
        {"x.png (1/1)", 700, true, false, false},
        {"x.jpg (1/1) MiMe", 700, true, false, false},
        {"cat.jpg (1/1)", 700, true, false, true},
        {"pics: CAT.jpg (1/1)", 10, true, false, true},  // the subject is judged before the size
        {"bigcat.jpg (1/1)", 700, true, true, false},
        {"a.gx.jpg (1/1)", 700, true, true, false},  // entries of three characters take no part
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        m_settings.multiPart = c.multiPart;
        const CArticle a = Article(c.subject, c.lines);
        const CSelection::CVerdict v = m_selection.Judge(a);
        EXPECT_EQ(v.chosen, c.chosen);
        EXPECT_EQ(v.inHistory, c.inHistory);
        EXPECT_EQ(m_selection.WouldChoose(a), c.chosen);
        if (c.inHistory) {
            EXPECT_EQ(v.match.entry, "CAT.JPG");
            EXPECT_EQ(v.upperSubject, MakeUpper(a.subject));
        }
    }
    EXPECT_EQ(m_history.GetCount(), 2u);  // judging changes nothing
}

// An empty exclude setting excludes nothing; empty include settings admit everything.
TEST_F(VerdictTest, EmptyWordLists)
{
    CJobSettings open;
    open.maxLines = 100;
    SplitWordList("", ':', open.subjectIncl);
    SplitWordList("", ':', open.subjectIncl2);
    SplitWordList("", ':', open.subjectExcl);
    CHistoryList none;
    const CSelection selection(open, none);
    EXPECT_TRUE(selection.Judge(Article("anything at all")).chosen);
}

// A header judged field by field: once rejected, no later Lines or Subject
// is looked at (nor the history); a field it lacks keeps the one before;
// From is taken whatever the verdict; of each field the first counts.
TEST_F(VerdictTest, AHeadersFieldsInTheirOrder)
{
    struct Case {
        const char* name;
        std::vector<const char*> fields;
        bool chosen, inHistory;
        const char* subject;  // afterwards
        std::int64_t lines;
        const char* from;
        const char* setKey;
    };
    const Case cases[] = {
        {"nothing to judge", {}, true, false, "before\r\n", 42, "old\r\n", ""},
        {"size first", {"Lines: 1\r\n", "Subject: cat.jpg (1/1)\r\n", "From: p\r\n"}, false, false, "before\r\n", 1,
         "p\r\n", ""},
        {"subject first", {"Subject: cat.jpg (1/1)\r\n", "Lines: 1\r\n"}, false, true, "cat.jpg (1/1)\r\n", 42,
         "old\r\n", ""},
        {"the first Subject counts", {"subject: one.png\r\n", "Subject: two.jpg (1/1)\r\n"}, false, false,
         "one.png\r\n", 42, "old\r\n", ""},
        {"chosen", {"LINES: 600\r\n", "From: q\r\n", "Subject: x.jpg (1/1)\r\n", "X-Other: y\r\n"}, true, false,
         "x.jpg (1/1)\r\n", 600, "q\r\n", ""},
        {"a part of a set", {"Subject: set.jpg (2/3)\r\n", "From: r <r@x>\r\n"}, true, false, "set.jpg (2/3)\r\n",
         42, "r <r@x>\r\n", "set.jpg \tr <r@x>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHeadFields fields;
        for (const char* f : c.fields) fields.Take(f);
        CArticle article;  // what the header before left
        article.subject = "before\r\n";
        article.lines = 42;
        article.from = "old\r\n";
        article.bPart = true;
        const CSelection::CVerdict v = m_selection.JudgeHeader(fields, article);
        EXPECT_EQ(v.chosen, c.chosen);
        EXPECT_EQ(v.inHistory, c.inHistory);
        EXPECT_EQ(article.subject, c.subject);
        EXPECT_EQ(article.lines, c.lines);
        EXPECT_EQ(article.from, c.from);
        EXPECT_EQ(article.bPart, *c.setKey != '\0');
        EXPECT_EQ(article.setKey, c.setKey);
    }
}

}  // namespace
