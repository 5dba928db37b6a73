#include <gtest/gtest.h>

#include "filter/WordList.h"

namespace {

std::vector<std::string> Words(const CStringList& l) { return {l.begin(), l.end()}; }

CStringList List(std::initializer_list<const char*> words)
{
    CStringList l;
    for (const char* w : words) l.AddTail(w);
    return l;
}

TEST(WordListTest, SplitKeepsEveryPieceBetweenColons)
{
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"jpg:gif", {"jpg", "gif"}},
        {"", {""}},
        {"a::b", {"a", "", "b"}},
        {"a:", {"a", ""}},
        {":a", {"", "a"}},
        {"big cat:dog", {"big cat", "dog"}},
        {" Jpg ", {" Jpg "}},
    };
    for (const auto& [text, words] : cases) {
        SCOPED_TRACE(text);
        CStringList l;
        EXPECT_EQ(SplitWordList(text, ':', l), int(words.size()));
        EXPECT_EQ(Words(l), words);
    }
    CStringList l;
    SplitWordList("a;b", ';', l);  // the split is always at ':'
    EXPECT_EQ(Words(l), std::vector<std::string>{"a;b"});
}

TEST(WordListTest, SplitAppendsWhileReplaceEmptiesFirst)
{
    CStringList l = List({"old"});
    SplitWordList("a:b", ':', l);
    EXPECT_EQ(Words(l), (std::vector<std::string>{"old", "a", "b"}));
    EXPECT_EQ(ReplaceWordList("c", ':', l), 1);
    EXPECT_EQ(Words(l), std::vector<std::string>{"c"});
}

TEST(WordListTest, ContainsNoCase)
{
    struct Case {
        CStringList list;
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {List({"jpg", "gif"}), "Cat.GIF (1/1)", 1},
        {List({}), "anything", 0},
        {List({""}), "anything", 1},
        {List({""}), "", 1},
        {List({"jpg"}), "", 0},
        {List({"JPG"}), "cat.jpg", 1},
        {List({"1/1", "01/01"}), "cat [01/01]", 1},
        {List({"mime"}), "MiMe encoded", 1},
        {List({"\xe9"}), "\xc9", 0},  // only a to z are folded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ContainsNoCase(c.list, c.text), c.expected);
    }
}

TEST(WordListTest, HeaderValueTakesTheRestAfterAnExactTag)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"Subject: Cat.gif\r\n", "Subject: ", "Cat.gif\r\n"},
        {"X-Subject: Cat.gif\r\n", "Subject: ", ""},
        {"Subject:Cat.gif\r\n", "Subject: ", ""},
        {"subject: Cat.gif\r\n", "Subject: ", ""},
        {"Lines: 700\r\n", "Lines: ", "700\r\n"},
        {"Lines: ", "Lines: ", ""},
        {"Line", "Lines: ", ""},
    };
    for (const auto& [line, tag, value] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(HeaderValue(line, tag), value);
    }
}

}  // namespace
