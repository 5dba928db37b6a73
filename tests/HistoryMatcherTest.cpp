// The history matcher against the plain loop the header selection has always
// run (plus the quote rule): hand cases, random lists and subjects, and a list
// that slides as the pass appends and drops entries.
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "history/HistoryList.h"
#include "history/HistoryMatcher.h"

namespace {

using Where = CHistoryMatcher::Where;

// Equality compares the fields together, so two results without a match are equal only because
// both keep these defaults.
struct Result {
    bool found = false;
    std::size_t index = 0;
    Where where = Where::Start;
    std::string entry;
    bool operator==(const Result&) const = default;
};

// Lets a failed EXPECT_EQ print the index, entry and position instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Result& r)
{
    if (!r.found) return os << "no match";
    return os << "entry " << r.index << " '" << r.entry << "' where " << int(r.where);
}

// The loop over every entry: found at the start, else " " + entry anywhere,
// else "\"" + entry anywhere; the first entry in list order wins.
Result Naive(const std::deque<std::string>& upperEntries, const std::string& subject)
{
    for (std::size_t i = 0; i < upperEntries.size(); ++i) {
        const std::string& e = upperEntries[i];
        // Short entries are skipped but still take up an index: with "a.g" and "a.gi" held, a
        // match on the second reports index 1.
        if (e.size() <= 3) continue;
        // This finds the first occurrence, so an entry at position 0 counts as Start even if it
        // also appears after a blank. In "BIGCAT.JPG CAT.JPG" it yields 3, and the search for "
        // CAT.JPG" then makes the result AfterBlank.
        std::size_t at = subject.find(e);
        if (at == std::string::npos) continue;
        Where where;
        if (at == 0)
            where = Where::Start;
        else if (subject.find(" " + e) != std::string::npos)
            where = Where::AfterBlank;
        else if (subject.find("\"" + e) != std::string::npos)
            where = Where::AfterQuote;
        else
            continue;
        return {true, i, where, e};
    }
    return {};
}

// Turns the matcher's answer into a Result, so that it can be compared with Naive in one step,
// entry text included.
Result Fast(const CHistoryMatcher& m, const std::string& subject)
{
    CHistoryMatcher::Match match;
    if (!m.Find(subject, &match)) return {};
    return {true, match.index, match.where, match.entry};
}

// The same through the list the pass keeps.
Result Fast(const CHistoryList& list, const std::string& subject)
{
    CHistoryMatcher::Match match;
    if (!list.FindInSubject(subject, &match)) return {};
    return {true, match.index, match.where, match.entry};
}

// A matcher and the plain list kept side by side.
struct Pair {
    // Receives names as given, while the deque beside it holds them upper-cased. Equal results
    // therefore also show that the matcher folds case as MakeUpper does.
    CHistoryMatcher matcher;
    std::deque<std::string> upper;
    void Add(const std::string& name)
    {
        matcher.Add(name);
        upper.push_back(MakeUpper(name));
    }
    void RemoveOldest()
    {
        matcher.RemoveOldest();
        // pop_front on an empty deque is undefined, whereas the matcher is expected to accept a
        // removal from an empty list.
        if (!upper.empty()) upper.pop_front();
    }
};

TEST(HistoryMatcherTest, HandCases)
{
    struct Case {
        const char* name;
        std::vector<std::string> entries;  // oldest first
        std::string subject;               // upper-cased, as the selection passes it
        std::string logText;               // empty: no match
        std::size_t index;
    };
    const std::string longName = "holiday_beach_2023_07_sunset.jpeg";  // several 8-byte chunks
    // The table checks Naive as well as the matcher. The strings with a NUL byte carry explicit
    // lengths (9, 11 and 10), since building them from a plain literal would stop at the NUL.
    const Case cases[] = {
        {"at the start", {"cat.jpg"}, "CAT.JPG (1/1)\r\n", "CAT.JPG", 0},
        {"after a blank", {"cat.jpg"}, "PICS: CAT.JPG (1/1)\r\n", " CAT.JPG", 0},
        {"after a quote", {"beach.jpg"}, "[1/3] - \"BEACH.JPG\" YENC (01/02)", "\"BEACH.JPG", 0},
        {"quoted at the start", {"cat.jpg"}, "\"CAT.JPG\" YENC (1/1)", "\"CAT.JPG", 0},
        {"inside a word", {"cat.jpg"}, "BIGCAT.JPG (1/1)", "", 0},
        {"after other punctuation", {"cat.jpg"}, "(CAT.JPG) [CAT.JPG] 'CAT.JPG' \tCAT.JPG", "", 0},
        {"inside a word, then after a blank", {"cat.jpg"}, "BIGCAT.JPG CAT.JPG", " CAT.JPG", 0},
        {"the start before a blank", {"cat.jpg"}, "CAT.JPG AND CAT.JPG", "CAT.JPG", 0},
        {"a blank before a quote", {"cat.jpg"}, "\"CAT.JPG\" OR CAT.JPG", " CAT.JPG", 0},
        {"no end boundary", {"cat.jpg"}, "CAT.JPGS", "CAT.JPG", 0},
        {"3 characters are ignored", {"a.g"}, "A.G A.GX.JPG", "", 0},
        {"4 characters count", {"a.g", "a.gi"}, "A.GIF (1/1)", "A.GI", 1},
        {"first in list order wins", {"dog.gif", "cat.jpg"}, "CAT.JPG DOG.GIF", " DOG.GIF", 0},
        {"the oldest duplicate", {"x.png", "cat.jpg", "cat.jpg"}, "CAT.JPG", "CAT.JPG", 1},
        {"a prefix and a longer entry", {"cat.jpg.bak", "cat.jpg"}, "CAT.JPG.BAK", "CAT.JPG.BAK", 0},
        {"a shorter entry first", {"cat.jpg", "cat.jpg.bak"}, "CAT.JPG.BAK", "CAT.JPG", 0},
        {"exactly 8 bytes", {"abcd.jpg"}, "X ABCD.JPG", " ABCD.JPG", 0},
        {"exactly 16 bytes", {"abcdefgh1234.jpg"}, "ABCDEFGH1234.JPG", "ABCDEFGH1234.JPG", 0},
        {"several chunks", {longName}, "RE: \"" + MakeUpper(longName) + "\"", "\"" + MakeUpper(longName), 0},
        {"cut short", {longName}, MakeUpper(longName).substr(0, 30), "", 0},
        {"a blank inside the entry", {"my cat.jpg"}, "NICE MY CAT.JPG", " MY CAT.JPG", 0},
        {"an entry that starts with a blank", {" cat.jpg"}, "A  CAT.JPG", "  CAT.JPG", 0},
        {"bytes, not letters", {"caf\xe9.jpg"}, "CAF\xe9.JPG CAF\xc9.JPG", "CAF\xe9.JPG", 0},
        {"other bytes stay apart", {"caf\xe9.jpg"}, "CAF\xc9.JPG", "", 0},
        {"the subject's case as it is", {"cat.jpg"}, "cat.jpg", "", 0},
        {"a NUL byte", {std::string("ab\0cd.jpg", 9)}, std::string("X AB\0CD.JPG", 11),
         std::string(" AB\0CD.JPG", 10), 0},
        {"shorter than the entry", {"cat.jpg"}, "CAT", "", 0},
        {"empty subject", {"cat.jpg"}, "", "", 0},
        {"empty list", {}, "CAT.JPG", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        for (const std::string& e : c.entries) p.Add(e);
        Result want = Naive(p.upper, c.subject);
        // Checks the reference loop against the hand-written expectation first; otherwise a
        // mistake shared by both searches would pass unnoticed.
        EXPECT_EQ(want.found, !c.logText.empty());
        EXPECT_EQ(Fast(p.matcher, c.subject), want);
        CHistoryMatcher::Match m;
        // The matched text includes the blank or quote before the entry, so it tells apart the
        // three kinds of start.
        if (p.matcher.Find(c.subject, &m)) {
            EXPECT_EQ(CHistoryMatcher::LogText(m), c.logText);
            EXPECT_EQ(m.index, c.index);
        }
    }
}

// Bytes that make names overlap, nest and repeat, with the three kinds of
// start and a few bytes case and locale could get wrong.
std::string RandomText(std::mt19937& rng, std::size_t maxLen)
{
    // A and B are listed twice, which makes them 4 of the 12 choices and repeated runs common. The
    // array has no terminating NUL, so sizeof is exactly the number of choices; the '\0' in it is
    // a deliberate one.
    static const char kBytes[] = {'A', 'B', 'A', 'B', 'C', ' ', ' ', '"', '.', 'a', '\0', '\xe9'};
    std::size_t len = rng() % (maxLen + 1);
    std::string s;
    for (std::size_t i = 0; i < len; ++i) s += kBytes[rng() % sizeof kBytes];
    return s;
}

// A subject built from pieces of held entries, separators and noise, so that
// many subjects match and the first-in-list-order rule decides.
std::string RandomSubject(std::mt19937& rng, const std::deque<std::string>& entries)
{
    static const char* kSeps[] = {" ", "\"", "", "X", " \"", "\" "};
    std::string s;
    // Zero to four pieces, so empty subjects occur as well.
    int pieces = int(rng() % 5);
    for (int i = 0; i < pieces; ++i) {
        s += kSeps[rng() % 6];
        if (!entries.empty() && rng() % 3 != 0) {
            const std::string& e = entries[rng() % entries.size()];
            // One time in four the piece starts at a random offset, and independently one time in
            // four its length is random, which gives near misses as well as whole entries. The + 1
            // allows an offset equal to the size, which substr accepts and answers with an empty
            // string; it also keeps the modulus above zero for an empty entry.
            std::size_t from = rng() % 4 == 0 ? rng() % (e.size() + 1) : 0;
            std::size_t len = rng() % 4 == 0 ? rng() % (e.size() + 1) : e.size();
            s += e.substr(from, len);
        } else {
            s += RandomText(rng, 12);
        }
    }
    return s;
}

TEST(HistoryMatcherTest, AgreesWithTheLoopOnRandomListsAndSubjects)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        Pair p;
        std::size_t count = rng() % 300;
        // The maximum length is itself drawn from 1 to 26, so names of up to 3 bytes, which must
        // be ignored, mix with names several chunks long.
        for (std::size_t i = 0; i < count; ++i) p.Add(RandomText(rng, 1 + rng() % 26));
        // The list as the pass fills it from the file: capped, oldest out.
        CHistoryList list;
        // Ranges from 1 to 400 while at most 299 names are added, so some seeds drop many entries
        // and others drop none.
        const std::size_t cap = 1 + rng() % 400;
        std::deque<std::string> capped;
        for (const std::string& e : p.upper) {
            list.AddTail(e);
            capped.push_back(e);
            if (list.GetCount() > cap) {
                list.RemoveHead();
                capped.pop_front();
            }
        }
        for (int q = 0; q < 500; ++q) {
            // Pieces come from the full list, including entries the capped list has already
            // dropped. A stale entry left in the history list would show up as a difference from
            // Naive.
            std::string subject = RandomSubject(rng, p.upper);
            Result want = Naive(p.upper, subject);
            ASSERT_EQ(Fast(p.matcher, subject), want) << "seed " << seed << " subject '" << subject << "'";
            ASSERT_EQ(Fast(list, subject), Naive(capped, subject))
                << "seed " << seed << " subject '" << subject << "'";
        }
    }
}

TEST(HistoryMatcherTest, AgreesWithTheLoopWhileEntriesComeAndGo)
{
    // Long enough to rebuild many times, and to grow and shrink the tables.
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 rng(seed * 7919);
        Pair p;
        // Odd seeds hold the list at 40 entries, so it mostly slides; even seeds leave it room to
        // grow up to 1500.
        std::size_t limit = seed % 2 ? 40 : 1500;
        for (int op = 0; op < 6000; ++op) {
            // Values 0 to 5 add and 6 to 7 remove, so the list tends to grow. About one operation
            // in 500 clears it, and the rest change nothing and just search again.
            unsigned r = rng() % 10;
            if (r < 6) {
                p.Add(RandomText(rng, 1 + rng() % 20));
                if (p.upper.size() > limit) p.RemoveOldest();
            } else if (r < 8) {
                p.RemoveOldest();
            } else if (r == 8 && rng() % 50 == 0) {
                p.matcher.Clear();
                p.upper.clear();
            }
            // The count includes entries too short to match, because indexes are counted over them
            // too.
            ASSERT_EQ(p.matcher.GetCount(), p.upper.size());
            std::string subject = RandomSubject(rng, p.upper);
            ASSERT_EQ(Fast(p.matcher, subject), Naive(p.upper, subject))
                << "seed " << seed << " op " << op << " subject '" << subject << "'";
        }
    }
}

TEST(HistoryMatcherTest, RemovingTheOldestHandsTheMatchOn)
{
    Pair p;
    p.RemoveOldest();  // nothing to remove
    for (const char* n : {"cat.jpg", "dog.gif", "x", "cat.jpg"}) p.Add(n);
    const std::string subject = "CAT.JPG DOG.GIF";
    // Indexes are relative to the oldest entry still held. After two removals "x" and "cat.jpg"
    // remain, so the match is at index 1; removing "x" moves it to 0.
    const std::vector<Result> afterEachRemoval = {
        {true, 0, Where::Start, "CAT.JPG"},       // the first cat.jpg
        {true, 0, Where::AfterBlank, "DOG.GIF"},  // dog.gif is the oldest now
        {true, 1, Where::Start, "CAT.JPG"},       // past the short entry
        {true, 0, Where::Start, "CAT.JPG"},       // the second cat.jpg
        {},
    };
    // The last round checks the emptied list and then removes once more, which must leave it
    // usable for the addition below.
    for (std::size_t i = 0; i < afterEachRemoval.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.matcher.GetCount(), 4 - i);
        EXPECT_EQ(Fast(p.matcher, subject), afterEachRemoval[i]);
        p.RemoveOldest();
    }
    p.Add("cat.jpg");
    EXPECT_EQ(Fast(p.matcher, subject), (Result{true, 0, Where::Start, "CAT.JPG"}));
}

TEST(HistoryMatcherTest, AFullHistorySlidesWithinBoundedMemory)
{
    // The pass's window: 20,000 names, each new one pushing out the oldest.
    const std::size_t kMax = 20000;
    CHistoryMatcher m;
    // Starting at 100000 keeps the number at six digits up to 179999, so the names are equally
    // long and the memory figures stay comparable.
    auto name = [](std::size_t i) { return "img_" + std::to_string(100000 + i) + ".jpg"; };
    for (std::size_t i = 0; i < kMax; ++i) m.Add(name(i));
    const std::size_t full = m.MemoryBytes();
    std::size_t most = full;
    for (std::size_t i = kMax; i < 4 * kMax; ++i) {
        // Adding before removing means the matcher briefly holds 20,001 entries.
        m.Add(name(i));
        m.RemoveOldest();
        most = std::max(most, m.MemoryBytes());
    }
    EXPECT_EQ(m.GetCount(), kMax);
    // After 60,000 replacements the peak may be at most three times the size of the first full
    // list, so space used by removed names has to be reclaimed.
    EXPECT_LE(most, 3 * full);
    // The loop ends with names 60000 to 79999 held, so 59999 is the newest one gone and 60000 is
    // the oldest left, at index 0.
    EXPECT_FALSE(m.Find(MakeUpper(name(3 * kMax - 1))));  // slid out
    CHistoryMatcher::Match match;
    ASSERT_TRUE(m.Find("RE: " + MakeUpper(name(3 * kMax)), &match));
    EXPECT_EQ(match.index, 0u);
    EXPECT_EQ(CHistoryMatcher::LogText(match), " " + MakeUpper(name(3 * kMax)));
}

}  // namespace
