/*
 * Pins down the word-list, substring and header-field helpers of filter/WordList.h, mostly through
 * tables of input and expected output. Lists are built with List and turned back into vectors with
 * Words so that gtest can compare and print them. The tests share no state. The folded-field test
 * depends on call order: lines go in one by one, and End closes the last field.
 */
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
    // One colon more means one piece more, so the empty text still gives one empty word and "a::b"
    // gives three. Blanks neither separate words nor are trimmed.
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
    // The return value counts the new words alone: 1 here, though the list held three before the
    // call.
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
    // An empty word is found in any text, even the empty one, while an empty list finds nothing. A
    // list split from "" therefore matches everything.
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

TEST(WordListTest, HeaderFieldNamesIgnoreCaseAndValuesLoseLeadingBlanks)
{
    const std::tuple<const char*, const char*, bool, const char*> cases[] = {
        {"Subject: Cat.gif\r\n", "Subject", true, "Cat.gif\r\n"},
        {"subject: Cat.gif\r\n", "Subject", true, "Cat.gif\r\n"},
        {"SUBJECT:\t Cat.gif\r\n", "Subject", true, "Cat.gif\r\n"},
        {"Subject:Cat.gif\r\n", "Subject", true, "Cat.gif\r\n"},
        {"X-Subject: Cat.gif\r\n", "Subject", false, ""},
        {"Subjects: Cat.gif\r\n", "Subject", false, ""},
        {"Subject : Cat.gif\r\n", "Subject", false, ""},  // no blank before the colon
        {"lines: 700\r\n", "Lines", true, "700\r\n"},
        {"Lines:", "Lines", true, ""},
        {"Line", "Lines", false, ""},
    };
    for (const auto& [field, name, named, value] : cases) {
        SCOPED_TRACE(field);
        // The marker shows that a field of another name leaves the output alone.
        CString got = "untouched";
        EXPECT_EQ(HeaderField(field, name, got), named);
        EXPECT_EQ(got, named ? CString(value) : CString("untouched"));
    }
}

TEST(WordListTest, FoldedFieldsComeOutWholeWithTheirInnerLineEndsGone)
{
    const std::vector<std::string> lines = {
        "Subject: folded.jpg\r\n", " (1/1)\r\n",           // a blank continues the field
        "From: a\n", "\tb\r\n", "\t c\r\n",               // a tab too, LF alone too, many lines
        "lines: 5\r\n",                                   // a field of one line
    };
    CHeaderFields fields;
    std::vector<std::string> got;
    // A field is known to be complete only when a line arrives that does not continue it, so Add
    // hands out the field before: "From: a" releases the Subject. The last field has no successor
    // and needs End.
    for (const std::string& l : lines)
        if (fields.Add(l)) got.push_back(fields.Field());
    if (fields.End()) got.push_back(fields.Field());
    EXPECT_EQ(got, (std::vector<std::string>{"Subject: folded.jpg (1/1)\r\n", "From: a\tb\t c\r\n",
                                             "lines: 5\r\n"}));
    EXPECT_FALSE(fields.End());  // nothing is left over
}

}  // namespace
