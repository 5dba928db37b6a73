// NZB files as posting tools, downloaders and hand edits leave them, read
// into the model and written back; and texts that are no NZB, refused with
// the reason and the line.
#include <gtest/gtest.h>

#include "job/GroupScanner.h"
#include "nzb/NzbFile.h"

namespace {

// Checks the NZB reader and writer on texts built in memory, with no file or server involved.
// Documents that must parse are flattened to one line per file by Describe() and compared with
// literals, while documents that must be refused are compared by reason and line number. A round
// trip then writes a model, parses the result and compares the two through the same Describe().
// The last tests check the name taken from a subject and the time read from an article's date. The
// two string constants here open many of the sample documents, and each ends in a newline, so the
// expected line numbers depend on them.
const char kDecl[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
const char kNzbOpen[] = "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";

// A file of the model in one line: subject | poster | date | groups | each
// ordered segment as number:bytes:id.
std::string Describe(const nzb::CFile& f)
{
    // Empty fields keep their separators: a file with only a subject "second" and a segment 1 of 5
    // bytes gives "second |  | 0 | | 1:5:b@x", with two blanks where the poster would be.
    std::string out = f.subject + " | " + f.poster + " | " + std::to_string(f.date) + " |";
    for (const CString& g : f.groups) out += " " + g;
    out += " |";
    // Ordered() is used rather than the raw list, so the expected strings show what is left after
    // sorting and after dropping repeated numbers and unusable ids.
    for (const nzb::CSegment& s : f.Ordered())
        out += " " + std::to_string(s.number) + ":" + std::to_string(s.bytes) + ":" + s.messageId;
    return out;
}

struct GoodCase {
    const char* name;
    std::string text;
    // The order matters, since the whole vector is compared; a file wrongly taken from an unknown
    // element would show up as an extra entry.
    std::vector<std::string> files;  // Describe() of each
};

// When adding cases, note that a \x escape in a literal takes in all hex digits that follow it, so
// a letter from a to f right after one needs the literal split.
std::vector<GoodCase> GoodCases()
{
    // The std::string around kDecl is needed because two character arrays cannot be joined with +.
    const std::string nyuu = std::string(kDecl) +
        "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.1//EN\" \"http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd\">\n" +
        kNzbOpen +
        "\t<head>\n\t\t<meta type=\"title\">photos</meta>\n\t</head>\n"
        "\t<file poster=\"Nyuu &lt;nyuu@nyuu&gt;\" date=\"1767225600\" "
        "subject=\"[1/2] - &quot;photo_1.jpg&quot; yEnc (1/2) 212125\">\n"
        "\t\t<groups>\n\t\t\t<group>alt.binaries.pictures</group>\n\t\t</groups>\n"
        "\t\t<segments>\n"
        "\t\t\t<segment bytes=\"204800\" number=\"1\">abc.1@nyuu</segment>\n"
        "\t\t\t<segment bytes=\"7325\" number=\"2\">abc.2@nyuu</segment>\n"
        "\t\t</segments>\n\t</file>\n</nzb>\n";
    // nzbget's own test files: one line, two groups, no declaration of encoding.
    const std::string nzbget = "<?xml version=\"1.0\"?>" + std::string(kNzbOpen) +
        "<file poster=\"p@x\" date=\"1\" subject=\"s &quot;a.nfo&quot;\"><groups><group>a.b</group>"
        "<group>c.d</group></groups><segments><segment bytes=\"10\" number=\"1\">&lt;id1@x&gt;</segment>"
        "</segments></file></nzb>";
    // Dropped segments do not renumber the others: in the case of the unusable ids, numbers 1 to 3
    // go and the last stays "4:4:ok@x". Numbers are given only where none are listed, counting
    // from 1, with the size left at 0.
    return {
        {"Nyuu's, with head and meta", nyuu,
         {"[1/2] - \"photo_1.jpg\" yEnc (1/2) 212125 | Nyuu <nyuu@nyuu> | 1767225600 | alt.binaries.pictures | "
          "1:204800:abc.1@nyuu 2:7325:abc.2@nyuu"}},
        {"nzbget's, a Message-ID in escaped brackets", nzbget, {"s \"a.nfo\" | p@x | 1 | a.b c.d | 1:10:id1@x"}},
        {"no namespace, CDATA, character references",
         std::string(kDecl) +
             "<nzb><file poster=\"&#xE9;mile\" date=\"5\" subject=\"caf&#233; &amp; cr&#xE8;me\"><groups>"
             "<group><![CDATA[alt.x]]></group></groups><segments><segment bytes=\"3\" number=\"1\">"
             "<![CDATA[<c1@x>]]></segment></segments></file></nzb>",
         {"caf\xC3\xA9 & cr\xC3\xA8me | \xC3\xA9mile | 5 | alt.x | 1:3:c1@x"}},
        {"an internal entity of the document's own",
         "<?xml version=\"1.0\"?><!DOCTYPE nzb [<!ENTITY g \"alt.binaries.e\">]><nzb><file poster=\"p\" "
         "date=\"7\" subject=\"e\"><groups><group>&g;</group></groups><segments><segment bytes=\"1\" "
         "number=\"1\">e@x</segment></segments></file></nzb>",
         {"e | p | 7 | alt.binaries.e | 1:1:e@x"}},
        {"ISO-8859-1",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><nzb><file poster=\"J\xF6rg\" date=\"0\" "
         "subject=\"\xE9t\xE9\"><segments><segment bytes=\"1\" number=\"1\">l@x</segment></segments></file></nzb>",
         {"\xC3\xA9t\xC3\xA9 | J\xC3\xB6rg | 0 | | 1:1:l@x"}},
        {"windows-1252, which expat has no table of",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?><nzb><file poster=\"p\" date=\"0\" "
         "subject=\"\x80 \x93q\x94\"><segments><segment bytes=\"1\" number=\"1\">w@x</segment></segments>"
         "</file></nzb>",
         {"\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D | p | 0 | | 1:1:w@x"}},
        {"UTF-16 with its byte order mark",
         [] {
             const std::string ascii = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><nzb><file poster=\"p\" "
                                       "date=\"0\" subject=\"u\"><segments><segment bytes=\"1\" number=\"1\">"
                                       "u@x</segment></segments></file></nzb>";
             // FF FE is the little-endian mark, so each character below has to put its low byte
             // first.
             std::string out = "\xFF\xFE";
             // The braces make a string of exactly two characters, the letter and a zero byte.
             // Parentheses would mean "c copies of zero". Adding a zero byte is a correct widening
             // only because the text is pure ASCII.
             for (char c : ascii) out += std::string{c, '\0'};
             return out;
         }(),
         {"u | p | 0 | | 1:1:u@x"}},
        {"elements and attributes the format does not know, in and out of its namespace",
         std::string(kDecl) + kNzbOpen +
             "<x:extra xmlns:x=\"urn:other\"><file subject=\"not a file\"/></x:extra>"
             "<file poster=\"p\" date=\"9\" subject=\"k\" x:new=\"1\" xmlns:x=\"urn:other\"><comment>hi</comment>"
             "<groups><group>g</group><x:group>no</x:group></groups><segments>"
             "<segment bytes=\"4\" number=\"1\" extra=\"y\">k@x<b>bold</b></segment></segments></file>"
             "<other><file/></other></nzb>",
         {"k | p | 9 | g | 1:4:k@x"}},
        {"out of order, a number twice (the first listed wins), a gap, an empty id",
         std::string(kDecl) + kNzbOpen +
             "<file poster=\"p\" date=\"1\" subject=\"o\"><segments>"
             "<segment bytes=\"30\" number=\"3\">s3@x</segment><segment bytes=\"10\" number=\"1\">s1@x</segment>"
             "<segment bytes=\"11\" number=\"1\">dup@x</segment><segment bytes=\"50\" number=\"5\">s5@x</segment>"
             "<segment bytes=\"20\" number=\"2\">  </segment></segments></file></nzb>",
         {"o | p | 1 | | 1:10:s1@x 3:30:s3@x 5:50:s5@x"}},
        {"a file without segments beside one with",
         std::string(kDecl) + kNzbOpen +
             "<file poster=\"p\" date=\"1\" subject=\"empty\"><groups><group>g</group></groups><segments/></file>"
             "<file poster=\"p\" date=\"1\" subject=\"full\"><segments><segment bytes=\"1\" number=\"1\">"
             " &lt;f@x&gt; </segment></segments></file></nzb>",
         {"empty | p | 1 | g |", "full | p | 1 | | 1:1:f@x"}},
        {"an id that would make a command of its own (a CR LF, a blank, a bracket inside) names no article",
         std::string(kDecl) + kNzbOpen +
             "<file poster=\"p\" date=\"1\" subject=\"i\"><segments>"
             "<segment bytes=\"1\" number=\"1\">a@b&#13;&#10;QUIT</segment>"
             "<segment bytes=\"2\" number=\"2\">a b@x</segment>"
             "<segment bytes=\"3\" number=\"3\">a&gt;&lt;b@x</segment>"
             "<segment bytes=\"4\" number=\"4\">ok@x</segment></segments></file></nzb>",
         {"i | p | 1 | | 4:4:ok@x"}},
        {"segments without numbers keep the order listed",
         "<nzb><file subject=\"n\"><segments><segment>n2@x</segment><segment>n1@x</segment></segments></file></nzb>",
         {"n |  | 0 | | 1:0:n2@x 2:0:n1@x"}},
    };
}

}  // namespace

TEST(NzbFileTest, ReadsWhatPostersAndDownloadersWrite)
{
    for (const GoodCase& c : GoodCases()) {
        SCOPED_TRACE(c.name);
        // A fresh model and error for each case, so that nothing from one document can hide a
        // fault in the next.
        nzb::CNzb parsed;
        nzb::CError error;
        // A failed ASSERT leaves the whole test, so the cases after the first refused document are
        // not run.
        ASSERT_TRUE(nzb::Parse(c.text, parsed, error)) << error.reason << " at line " << error.line;
        std::vector<std::string> files;
        for (const nzb::CFile& f : parsed.files) files.push_back(Describe(f));
        EXPECT_EQ(files, c.files);
    }
}

TEST(NzbFileTest, WhatIsNoNzbIsRefusedWithItsReasonAndLine)
{
    struct Case {
        const char* name;
        std::string text;
        std::string reason;
        std::int64_t line;
    };
    const Case cases[] = {
        {"not XML at all", "this is\nplain text\n", "syntax error", 1},
        {"an empty file", "", "no element found", 1},
        {"cut short", std::string(kDecl) + kNzbOpen + "<file subject=\"a\">\n<segments>\n", "no element found", 5},
        {"mismatched tags", std::string(kDecl) + kNzbOpen + "<file>\n</segments>\n</nzb>", "mismatched tag", 4},
        {"an undefined entity", std::string(kDecl) + "<nzb>\n<file subject=\"&nbsp;\"/></nzb>",
         "undefined entity", 3},
        {"an encoding nobody knows", "<?xml version=\"1.0\" encoding=\"no-such-charset\"?><nzb/>", "unknown encoding",
         1},
        {"XML, but another format", std::string(kDecl) + "<rss version=\"2.0\">\n<channel/></rss>",
         "its root element is <rss>, not <nzb>", 2},
        {"nzb in another namespace", std::string(kDecl) + "<nzb xmlns=\"urn:not-nzb\"><file/></nzb>",
         "its <nzb> is in the namespace urn:not-nzb, not http://www.newzbin.com/DTD/2003/nzb", 2},
        {"an NZB of no file", std::string(kDecl) + kNzbOpen + "<head/>\n</nzb>\n", "it lists no <file>", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nzb::CNzb parsed;
        nzb::CError error;
        EXPECT_FALSE(nzb::Parse(c.text, parsed, error));
        EXPECT_EQ(error.reason, c.reason);
        EXPECT_EQ(error.line, c.line);
        EXPECT_TRUE(parsed.files.empty());
    }
}

// What we write reads back as it was, whatever the texts hold, and is
// plain NZB 1.1.
TEST(NzbFileTest, WhatIsWrittenReadsBackTheSame)
{
    nzb::CNzb nzb;
    nzb::CFile a;
    // Tab, CR and LF are here because an XML parser turns them into blanks when they stand bare in
    // an attribute; they survive only if written as character references.
    a.subject = "<b>&\"quoted\" 'x'\ttab\r\nline \x01 caf\xC3\xA9 latin1 \xE9";
    a.poster = "Poster <p@example.invalid>";
    a.date = 1767225600;
    a.groups = {"alt.binaries.pictures", "alt.binaries.x&y"};
    // The initializer order is bytes, number, id, while Describe() prints the number first: the
    // first segment reads "1:700000:a1@x". The second id has brackets to show that they are gone
    // after reading.
    a.segments = {{700000, 1, "a1@x"}, {1234, 2, "<a2@x>"}};
    nzb::CFile b;
    // Poster, date and groups stay unset, so this file covers writing and reading back the
    // defaults.
    b.subject = "second";
    b.segments = {{5, 1, "b@x"}};
    nzb.files = {a, b};
    const CString text = nzb::Write(nzb);
    // rfind with position 0 can match only at the very start, so this asks whether the text begins
    // with the declaration and the DOCTYPE.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE nzb PUBLIC", 0), 0u);
    EXPECT_NE(text.find("<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">"), CString::npos);

    nzb::CNzb back;
    nzb::CError error;
    ASSERT_TRUE(nzb::Parse(text, back, error)) << error.reason << " at line " << error.line << "\n" << text;
    // This must be an ASSERT, since the lines below index both files.
    ASSERT_EQ(back.files.size(), 2u);
    // The control character cannot be in XML, and the Latin-1 byte is taken as the letter it is.
    EXPECT_EQ(back.files[0].subject,
              "<b>&\"quoted\" 'x'\ttab\r\nline \xEF\xBF\xBD caf\xC3\xA9 latin1 \xC3\xA9");
    // The subject was checked above and is known to change, so the expected copy borrows the one
    // read back. The comparison then covers the poster, date, groups and segments, with the id's
    // brackets removed by hand.
    EXPECT_EQ(Describe(back.files[0]), Describe([&] {
                  nzb::CFile f = a;
                  f.subject = back.files[0].subject;
                  f.segments[1].messageId = "a2@x";
                  return f;
              }()));
    EXPECT_EQ(Describe(back.files[1]), "second |  | 0 | | 1:5:b@x");
}

TEST(NzbFileTest, NamesComeFromTheQuotedPartOfTheSubject)
{
    // Without a quoted name the whole subject serves, trimmed of outer blanks. Empty quotes count
    // as no name: the third subject loses its two leading blanks and the trailing one but keeps
    // the quotes.
    const std::pair<const char*, const char*> cases[] = {
        {"[2/6] - \"photo_2.jpg\" yEnc (1/2) 212125", "photo_2.jpg"},
        {"pic1.jpg (1/1)", "pic1.jpg (1/1)"},
        {"  \"\" empty quotes ", "\"\" empty quotes"},
    };
    for (const auto& [subject, name] : cases) {
        nzb::CFile f;
        f.subject = subject;
        EXPECT_EQ(f.Name(), name) << subject;
    }
}

// The overview's Date field, kept for the NZB a pass writes.
TEST(NzbFileTest, DatesOfArticles)
{
    // The first five are the same instant, midnight UTC on 1 January 2026. The offset is
    // subtracted: 01:30 at +0130 is 00:00 UTC, and 19:00 EST, five hours behind, is midnight of
    // the next day. The weekday and the seconds may be absent, and the year 26 is read as 2026.
    // Text that is no date, or has an impossible day or month, gives 0, the same value a file
    // without a date has.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"Thu, 01 Jan 2026 00:00:00 +0000", 1767225600},
        {"Thu, 1 Jan 2026 01:30:00 +0130", 1767225600},
        {"1 Jan 2026 00:00 GMT", 1767225600},
        {"Wed, 31 Dec 2025 19:00:00 EST", 1767225600},
        {"Thu, 01 Jan 26 00:00:00 -0000", 1767225600},
        {"", 0},
        {"yesterday", 0},
        {"Thu, 32 Jan 2026 00:00:00 +0000", 0},
        {"Thu, 01 Foo 2026 00:00:00 +0000", 0},
    };
    for (const auto& [text, when] : cases) EXPECT_EQ(CGroupScanner::ParseDate(text), when) << text;
}
