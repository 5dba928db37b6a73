// Multi-part posts: the subject's part marker, the store of waiting parts,
// and what a pass does with parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include "decode/PartSets.h"
#include "display/ResourceIds.h"
#include "filter/PartMarker.h"
#include "platform/TextFile.h"
#include "support/Helpers.h"
#include "support/JobFixture.h"
#include "support/YEncEncoder.h"

namespace {

TEST(PartMarkerTest, TheLastMarkerOfASubject)
{
    struct Case {
        const char* subject;
        int part, total;  // 0, 0: not a part
        const char* rest;
    };
    const Case cases[] = {
        {"holiday.jpg (1/5)\r\n", 1, 5, "holiday.jpg "},
        {"holiday.jpg [5/5]", 5, 5, "holiday.jpg "},
        {"[1/3] - \"beach.jpg\" yEnc (01/02)", 1, 2, "[1/3] - \"beach.jpg\" yEnc "},
        {"a (1/2) b [3/4] c", 3, 4, "a (1/2) b  c"},
        {"x (007/010)", 7, 10, "x "},
        {"\"cat.jpg\" yEnc (1/1)", 0, 0, ""},
        {"[1/3] - \"a.jpg\" yEnc (1/1)", 0, 0, ""},  // the last marker decides
        {"pic (0/5)", 0, 0, ""},
        {"pic (6/5)", 0, 0, ""},
        {"pic (1/5]", 0, 0, ""},
        {"pic (1/5", 0, 0, ""},
        {"pic (a/5)", 0, 0, ""},
        {"pic (/5)", 0, 0, ""},
        {"pic (1/5) and (2 of 3)", 1, 5, "pic  and (2 of 3)"},
        {"pic 1/5", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        CPartMarker m;
        ASSERT_EQ(FindPartMarker(c.subject, m), c.total != 0);
        if (!c.total) continue;
        EXPECT_EQ(m.part, c.part);
        EXPECT_EQ(m.total, c.total);
        EXPECT_EQ(m.rest, c.rest);
    }
}

CPartData YEncPart(const std::string& file, std::size_t from, std::size_t to, bool crc = true)
{
    CPartData p;
    p.yenc = true;
    p.name = "pic.jpg";
    p.bytes = file.substr(from, to - from);
    p.begin = std::int64_t(from) + 1;
    p.fileSize = std::int64_t(file.size());
    p.hasFileCrc = crc;
    p.fileCrc = ZlibCrc(file);
    return p;
}

class PartSetsTest : public ::testing::Test {
protected:
    // The files of waiting sets (not the list of sets assembled lately).
    std::size_t Files() const
    {
        std::size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(m_store.Path()))
            files += e.path().filename() != "PartsDone";
        return files;
    }
    // The record of the one set waiting.
    std::string Record() const
    {
        std::string record;
        for (const auto& e : std::filesystem::directory_iterator(m_store.Path())) {
            const std::string name = e.path().filename();
            if (name.size() == 22 && name.rfind("Parts.", 0) == 0) record = e.path();
        }
        return record;
    }
    // The store's files, sorted: those of the set as what follows its
    // record's name ("" for the record itself), others as they are.
    std::vector<std::string> Left(const std::string& record) const
    {
        const std::string prefix = std::filesystem::path(record).filename();
        std::vector<std::string> left;
        for (const std::string& name : DirectoryNames(m_store.Path()))
            left.push_back(name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : name);
        return left;
    }
    void Clear() const
    {
        for (const auto& e : std::filesystem::directory_iterator(m_store.Path())) std::filesystem::remove_all(e);
    }
    CTempDir m_store, m_out;
    CPartSets m_sets{m_store.Path() + "/"};
    CString m_name;
};

TEST_F(PartSetsTest, AssemblesInAnyOrderAndChecksTheWhole)
{
    const std::string file = JobFixture::Data(1000, 3);
    const std::time_t now = 1700000000;
    ASSERT_TRUE(m_sets.Store("k", 3, 3, YEncPart(file, 700, 1000), now));
    ASSERT_TRUE(m_sets.Store("k", 1, 3, YEncPart(file, 0, 300), now));
    EXPECT_EQ(m_sets.Assemble("k", m_out.Path() + "/", m_name), CPartSets::Outcome::Waiting);
    ASSERT_TRUE(m_sets.Store("other", 1, 2, YEncPart(file, 0, 300), now));
    ASSERT_TRUE(m_sets.Store("k", 2, 3, YEncPart(file, 300, 700), now));
    EXPECT_EQ(m_sets.Assemble("k", m_out.Path() + "/", m_name), CPartSets::Outcome::Saved);
    EXPECT_EQ(m_name, "pic.jpg");
    EXPECT_EQ(ReadFileBytes(m_out.File("pic.jpg")), file);
    EXPECT_EQ(Files(), 2u);  // only the other set is left
}

TEST_F(PartSetsTest, FaultsFoundAtAssembly)
{
    const std::string file = JobFixture::Data(1000, 3);
    struct Case {
        const char* what;
        CPartData second;
        bool spoilStoredPart;
        CPartSets::Outcome outcome;
    };
    CPartData wrongCrc = YEncPart(file, 500, 1000);
    wrongCrc.fileCrc ^= 1;
    CPartData gap = YEncPart(file, 501, 1000);
    CPartData bigger = YEncPart(file, 500, 1000);
    bigger.fileSize = 1001;
    CPartData uu = YEncPart(file, 500, 1000);
    uu.yenc = false;
    const Case cases[] = {
        {"the file's crc32", wrongCrc, false, CPartSets::Outcome::CrcError},
        {"a byte missing between parts", gap, false, CPartSets::Outcome::Incomplete},
        {"size= larger than the parts", bigger, false, CPartSets::Outcome::Incomplete},
        {"a stored part changed on disk", YEncPart(file, 500, 1000), true, CPartSets::Outcome::CrcError},
        {"yEnc and uuencode mixed", uu, false, CPartSets::Outcome::Incomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_sets.Store("k", 1, 2, YEncPart(file, 0, 500), 1));
        ASSERT_TRUE(m_sets.Store("k", 2, 2, c.second, 1));
        if (c.spoilStoredPart) {
            for (const auto& e : std::filesystem::directory_iterator(m_store.Path()))
                if (e.path().extension() == ".1") WriteFileBytes(e.path(), std::string(500, 'x'));
        }
        EXPECT_EQ(m_sets.Assemble("k", m_out.Path() + "/", m_name), c.outcome);
        EXPECT_FALSE(FileExists(m_out.File("pic.jpg")));
        EXPECT_EQ(Files(), 0u);  // a failed set is removed, so a repost starts afresh
    }
}

TEST_F(PartSetsTest, UuencodedPartsJoinTheirLines)
{
    const std::string file = JobFixture::Data(2000, 4), body = UuencodeBody("tower.gif", file);
    const std::size_t cut1 = body.find('\n', body.size() / 3) + 1, cut2 = body.find('\n', 2 * body.size() / 3) + 1;
    const std::string pieces[] = {body.substr(0, cut1), body.substr(cut1, cut2 - cut1), body.substr(cut2)};
    // Each time another set (one assembled is not stored again).
    auto store = [&](const CString& key, std::initializer_list<int> order, const std::string& last) {
        for (int k : order) {
            CPartData p;
            p.bytes = k == 3 ? last : pieces[k - 1];
            if (k == 1) p.name = "tower.gif";
            ASSERT_TRUE(m_sets.Store(key, k, 3, p, 1));
        }
    };
    store("t", {2, 3, 1}, pieces[2]);
    EXPECT_EQ(m_sets.Assemble("t", m_out.Path() + "/", m_name), CPartSets::Outcome::Saved);
    EXPECT_EQ(ReadFileBytes(m_out.File("tower.gif")), file);
    EXPECT_EQ(Files(), 0u);

    // The last part lost its end: nothing is saved.
    std::filesystem::remove(m_out.File("tower.gif"));
    store("t2", {1, 2, 3}, pieces[2].substr(0, pieces[2].find('\n') + 1));
    EXPECT_EQ(m_sets.Assemble("t2", m_out.Path() + "/", m_name), CPartSets::Outcome::Incomplete);
    EXPECT_FALSE(FileExists(m_out.File("tower.gif")));
    EXPECT_EQ(Files(), 0u);

    // A join of an older version, which decoded beside the store, killed
    // midway left its folder with a temporary and a decoded file in it: the
    // folder goes with the set.
    store("t3", {1, 2, 3}, pieces[2]);
    const std::string record = Record();
    ASSERT_FALSE(record.empty());
    std::filesystem::create_directory(record + ".uu");
    WriteFileBytes(record + ".uu/.tower.gif.Ab12Cd.part", "half");
    WriteFileBytes(record + ".uu/tower.gif", "whole but not taken");
    EXPECT_EQ(m_sets.Assemble("t3", m_out.Path() + "/", m_name), CPartSets::Outcome::Saved);
    EXPECT_EQ(ReadFileBytes(m_out.File("tower.gif")), file);
    EXPECT_EQ(Files(), 0u);
}

TEST_F(PartSetsTest, SetsOlderThanFourteenDaysAreDropped)
{
    const std::string file = JobFixture::Data(1000, 3);
    const std::time_t t0 = 1700000000;
    ASSERT_TRUE(m_sets.Store("old", 1, 2, YEncPart(file, 0, 500), t0));
    ASSERT_TRUE(m_sets.Store("new", 1, 2, YEncPart(file, 0, 500), t0 + 1000));
    // A later part does not make a set younger.
    ASSERT_TRUE(m_sets.Store("old", 1, 2, YEncPart(file, 0, 500), t0 + 500));
    EXPECT_TRUE(m_sets.DropOlderThan(t0 + CPartSets::kMaxAge, CPartSets::kMaxAge).IsEmpty());
    CStringList dropped = m_sets.DropOlderThan(t0 + CPartSets::kMaxAge + 1, CPartSets::kMaxAge);
    ASSERT_EQ(dropped.GetCount(), 1);
    EXPECT_EQ(dropped.GetHead(), "pic.jpg");
    EXPECT_EQ(Files(), 2u);
    EXPECT_EQ(m_sets.Name("new"), "pic.jpg");
}

// A part costs its record one line more, however many came before it: the
// record is not written anew. The last line for a part is the one that
// holds: part 2 stored again with other bytes is assembled with those.
TEST_F(PartSetsTest, StoringAPartAddsOneLineToItsRecord)
{
    const std::string file = JobFixture::Data(4000, 5);
    ASSERT_TRUE(m_sets.Store("k", 1, 4, YEncPart(file, 0, 1000), 1));
    const std::string record = Record();
    ASSERT_FALSE(record.empty());
    struct stat first;
    ASSERT_EQ(::stat(record.c_str(), &first), 0);
    CPartData wrong = YEncPart(file, 1000, 2000);
    wrong.bytes = std::string(1000, 'w');
    const std::pair<int, CPartData> steps[] = {
        {3, YEncPart(file, 2000, 3000)}, {2, wrong}, {2, YEncPart(file, 1000, 2000)}, {4, YEncPart(file, 3000, 4000)}};
    std::string before = ReadFileBytes(record);
    for (const auto& [k, part] : steps) {
        SCOPED_TRACE(k);
        EXPECT_EQ(m_sets.Assemble("k", m_out.Path() + "/", m_name), CPartSets::Outcome::Waiting);
        ASSERT_TRUE(m_sets.Store("k", k, 4, part, 1));
        const std::string after = ReadFileBytes(record);
        struct stat now;
        ASSERT_EQ(::stat(record.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, first.st_ino);
        ASSERT_GT(after.size(), before.size());
        EXPECT_EQ(after.substr(0, before.size()), before);
        const std::string line = after.substr(before.size());
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        before = after;
    }
    EXPECT_EQ(m_sets.Assemble("k", m_out.Path() + "/", m_name), CPartSets::Outcome::Saved);
    EXPECT_EQ(ReadFileBytes(m_out.File("pic.jpg")), file);
    EXPECT_EQ(Files(), 0u);
}

// Sets that waited across an upgrade: their records, as a former version
// wrote them whole, are read, and the sets take further parts and assemble.
TEST_F(PartSetsTest, RecordsOfTheFormerKindStillAssemble)
{
    const std::string file = JobFixture::Data(3000, 6), body = UuencodeBody("tower.gif", file);
    const std::size_t cut1 = body.find('\n', body.size() / 3) + 1, cut2 = body.find('\n', 2 * body.size() / 3) + 1;
    const std::string lines[] = {body.substr(0, cut1), body.substr(cut1, cut2 - cut1), body.substr(cut2)};
    auto part = [&](bool yenc, int k) {
        if (yenc) return YEncPart(file, std::size_t(k - 1) * 1000, std::size_t(k) * 1000);
        CPartData p;
        p.bytes = lines[k - 1];
        if (k == 1) p.name = "tower.gif";
        return p;
    };
    for (bool yenc : {true, false}) {
        SCOPED_TRACE(yenc ? "yEnc" : "uuencode");
        const CString key = yenc ? "y" : "u";
        ASSERT_TRUE(m_sets.Store(key, 3, 3, part(yenc, 3), 1));
        ASSERT_TRUE(m_sets.Store(key, 2, 3, part(yenc, 2), 1));
        // The record as it was written: header, then "k kind begin size crc".
        // A uuencoded set has no name until its first part comes.
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x", ZlibCrc(file));
        std::string old = key + "\r\n3\r\n1\r\n" + (yenc ? "pic.jpg" : "") + "\r\n" +
                          (yenc ? "3000\r\n" + std::string(crc) : std::string("0\r\n-")) + "\r\n";
        for (int k : {3, 2}) {
            const CPartData p = part(yenc, k);
            std::snprintf(crc, sizeof crc, "%08x", ZlibCrc(p.bytes));
            old += std::to_string(k) + (yenc ? " y " : " u ") + std::to_string(p.begin) + " " +
                   std::to_string(p.bytes.size()) + " " + crc + "\r\n";
        }
        const std::string record = Record();
        WriteFileBytes(record, old);
        EXPECT_EQ(m_sets.Name(key), yenc ? "pic.jpg" : "");
        EXPECT_EQ(m_sets.Assemble(key, m_out.Path() + "/", m_name), CPartSets::Outcome::Waiting);
        ASSERT_TRUE(m_sets.Store(key, 1, 3, part(yenc, 1), 1));
        EXPECT_EQ(m_sets.Assemble(key, m_out.Path() + "/", m_name), CPartSets::Outcome::Saved);
        EXPECT_EQ(ReadFileBytes(m_out.File(m_name)), file);
        EXPECT_EQ(Files(), 0u);
    }
}

// Files of a set that its record does not list (a damaged record's, a set
// whose record is gone) go with the set or once they are as old as a set
// may get, and what a killed write left goes at once; a part's file
// younger than that stays, as its part may still be listed again.
TEST_F(PartSetsTest, FilesNoRecordListsDoNotStayForEver)
{
    const std::string file = JobFixture::Data(3000, 7);
    const std::time_t now = std::time(nullptr), longAgo = now - CPartSets::kMaxAge - 3600;
    const auto age = [](const std::string& path) {
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(24 * 15));
    };
    // The record without the line of its last part stored.
    const auto loseLastLine = [](const std::string& record) {
        std::string text = ReadFileBytes(record);
        text.erase(text.rfind('\n', text.size() - 2) + 1);
        WriteFileBytes(record, text);
    };
    struct Case {
        const char* what;
        std::time_t created;
        std::function<void(const std::string& record)> damage;
        std::function<void()> act;
        std::vector<std::string> left;
    } cases[] = {
        {"an old set whose record lost a part", longAgo, loseLastLine,
         [&] { EXPECT_EQ(m_sets.DropOlderThan(now, CPartSets::kMaxAge).GetCount(), 1u); }, {}},
        {"a waiting set whose record lost a part, and an old folder", now,
         [&](const std::string& record) {
             loseLastLine(record);
             age(record + ".2");
             std::filesystem::create_directory(record + ".uu");
             WriteFileBytes(record + ".uu/tower.gif", "decoded");
             age(record + ".uu");
         },
         [&] { EXPECT_TRUE(m_sets.DropOlderThan(now, CPartSets::kMaxAge).IsEmpty()); }, {"", ".1"}},
        {"parts whose record is gone", now,
         [&](const std::string& record) {
             std::filesystem::remove(record);
             age(record + ".1");
         },
         [&] { EXPECT_TRUE(m_sets.DropOlderThan(now, CPartSets::kMaxAge).IsEmpty()); }, {".2"}},
        {"a record that cannot be read", now,
         [&](const std::string& record) {
             WriteFileBytes(record, "garbage");
             for (const char* f : {"", ".1", ".2"}) age(record + f);
         },
         [&] { EXPECT_TRUE(m_sets.DropOlderThan(now, CPartSets::kMaxAge).IsEmpty()); }, {}},
        {"what killed writes left", now,
         [&](const std::string& record) {
             WriteFileBytes(record + ".2.tmp.Ab12Cd", "half a part");
             WriteFileBytes(record + ".tmp.Ef34Gh", "half a record");
             WriteFileBytes(m_store.File(".Parts.incoming.Ij56Kl.part"), "half a part");
         },
         [&] { EXPECT_TRUE(m_sets.DropOlderThan(now, CPartSets::kMaxAge).IsEmpty()); }, {"", ".1", ".2"}},
        {"a record of another set under the same id", now,
         [&](const std::string& record) {
             std::string text = ReadFileBytes(record);
             WriteFileBytes(record, "another key" + text.substr(text.find('\r')));
         },
         [&] { ASSERT_TRUE(m_sets.Store("k", 3, 3, YEncPart(file, 2000, 3000), now)); }, {"", ".3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        ASSERT_TRUE(m_sets.Store("k", 1, 3, YEncPart(file, 0, 1000), c.created));
        ASSERT_TRUE(m_sets.Store("k", 2, 3, YEncPart(file, 1000, 2000), c.created));
        const std::string record = Record();
        c.damage(record);
        c.act();
        EXPECT_EQ(Left(record), c.left);
    }
}

// Text around the data of each part (what a poster's program adds) is no
// part of the picture, and no end of it.
TEST_F(PartSetsTest, UuencodedPartsSkipTheTextAroundTheirData)
{
    const std::string file = JobFixture::Data(3000, 9), body = UuencodeBody("owl.gif", file);
    const std::size_t cut1 = body.find('\n', body.size() / 3) + 1, cut2 = body.find('\n', 2 * body.size() / 3) + 1;
    const std::string pieces[] = {body.substr(0, cut1), body.substr(cut1, cut2 - cut1), body.substr(cut2)};
    const std::string signature = "-- \r\nposter@example.invalid - more at 11\r\n" + std::string(60, '=') + "\r\n";
    const struct Case {
        const char* what;
        std::function<std::string(const std::string& data)> wrap;
    } cases[] = {
        {"a signature after each part", [&](const std::string& d) { return d + signature; }},
        {"a blank line before the data", [&](const std::string& d) { return "\r\n" + d; }},
        {"cut here lines",
         [&](const std::string& d) {
             return "BEGIN -- Cut Here -- cut here\r\n" + d + "END -- Cut Here -- cut here\r\n";
         }},
        {"all of them",
         [&](const std::string& d) {
             return "Part of a picture\r\n\r\nBEGIN -- Cut Here -- cut here\r\n" + d +
                    "END -- Cut Here -- cut here\r\n" + signature;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int k : {3, 1, 2}) {
            CPartData p;
            p.bytes = c.wrap(pieces[k - 1]);
            if (k == 1) p.name = "owl.gif";
            ASSERT_TRUE(m_sets.Store(c.what, k, 3, p, 1));
        }
        EXPECT_EQ(m_sets.Assemble(c.what, m_out.Path() + "/", m_name), CPartSets::Outcome::Saved);
        EXPECT_EQ(m_name, "owl.gif");
        EXPECT_EQ(ReadFileBytes(m_out.File("owl.gif")), file);
        std::filesystem::remove(m_out.File("owl.gif"));
        EXPECT_EQ(Files(), 0u);
    }
}

// A part of a set assembled in the last fourteen days is no new set: it was
// saved with its set. Older than that it is, and a set that failed its
// checks is not remembered at all: a good repost starts afresh.
TEST_F(PartSetsTest, APartOfASetAssembledLatelyStoresNothing)
{
    const std::string file = JobFixture::Data(2000, 4);
    const std::time_t now = std::time(nullptr), later = now + CPartSets::kMaxAge + 3600;
    ASSERT_TRUE(m_sets.Store("k", 1, 2, YEncPart(file, 0, 1000), now));
    ASSERT_TRUE(m_sets.Store("k", 2, 2, YEncPart(file, 1000, 2000), now));
    ASSERT_EQ(m_sets.Assemble("k", m_out.Path() + "/", m_name), CPartSets::Outcome::Saved);

    // Looked at again, written to a file or not.
    ASSERT_TRUE(m_sets.Store("k", 2, 2, YEncPart(file, 1000, 2000), now + 60));
    {
        COutputFile part;
        ASSERT_TRUE(m_sets.BeginPart(part));
        ASSERT_TRUE(part.Write(file.data(), 1000));
        CPartData p = YEncPart(file, 0, 1000);
        p.bytes.clear();
        p.pFile = &part;
        p.size = 1000;
        p.crc = ZlibCrc(file.substr(0, 1000));
        ASSERT_TRUE(m_sets.Store("k", 1, 2, p, now + 60));
    }
    EXPECT_EQ(Files(), 0u);
    EXPECT_EQ(m_sets.Name("k"), "");
    EXPECT_EQ(m_sets.Assemble("k", m_out.Path() + "/", m_name), CPartSets::Outcome::Waiting);
    EXPECT_EQ(DirectoryNames(m_out.Path()), std::vector<std::string>{"pic.jpg"});

    // Another picture under the same key (a poster's generic subject) is
    // a set of its own.
    const std::string other = JobFixture::Data(2000, 5);
    ASSERT_TRUE(m_sets.Store("k", 1, 2, YEncPart(other, 0, 1000), now + 120));
    ASSERT_TRUE(m_sets.Store("k", 2, 2, YEncPart(other, 1000, 2000), now + 120));
    ASSERT_EQ(m_sets.Assemble("k", m_out.Path() + "/", m_name), CPartSets::Outcome::Saved);
    EXPECT_EQ(m_name, "pic (2).jpg");
    EXPECT_EQ(ReadFileBytes(m_out.File("pic (2).jpg")), other);

    CPartData spoilt = YEncPart(file, 1000, 2000);
    spoilt.fileCrc ^= 1;
    ASSERT_TRUE(m_sets.Store("bad", 1, 2, YEncPart(file, 0, 1000), now));
    ASSERT_TRUE(m_sets.Store("bad", 2, 2, spoilt, now));
    ASSERT_EQ(m_sets.Assemble("bad", m_out.Path() + "/", m_name), CPartSets::Outcome::CrcError);
    ASSERT_TRUE(m_sets.Store("bad", 1, 2, YEncPart(file, 0, 1000), now));
    EXPECT_EQ(Files(), 2u);
    Clear();

    // Fourteen days on, the set is forgotten (and so is the list of it).
    ASSERT_TRUE(m_sets.Store("k", 2, 2, YEncPart(file, 1000, 2000), later));
    EXPECT_EQ(Files(), 2u);
    m_sets.DropOlderThan(later, CPartSets::kMaxAge);
    EXPECT_FALSE(FileExists(m_store.File("PartsDone")));
}

// A part may come as a file already written in the store; assembled, the
// picture is told apart from a file that was already there with the same
// bytes (which it is, not a second copy of it) and from another file that
// has its name.
TEST_F(PartSetsTest, PartsInFilesAndPicturesAlreadyThere)
{
    const std::string file = JobFixture::Data(3000, 3), body = UuencodeBody("pic.jpg", file);
    const std::size_t cut = body.find('\n', body.size() / 2) + 1;
    const std::string lines[] = {body.substr(0, cut), body.substr(cut)};
    enum class There { Nothing, Same, Other };
    int set = 0;
    for (bool yenc : {true, false}) {
        for (There there : {There::Nothing, There::Same, There::Other}) {
            SCOPED_TRACE(std::string(yenc ? "yEnc, " : "uuencode, ") + std::to_string(int(there)));
            std::filesystem::remove_all(m_out.Path());
            std::filesystem::create_directories(m_out.Path());
            if (there != There::Nothing) WriteFileBytes(m_out.File("pic.jpg"), there == There::Same ? file : "mine");
            const CString key = std::to_string(++set);
            for (int k : {2, 1}) {
                CPartData p = YEncPart(file, std::size_t(k - 1) * 1500, std::size_t(k) * 1500);
                if (!yenc) {
                    p = CPartData{};
                    p.bytes = lines[k - 1];
                }
                COutputFile written;
                ASSERT_TRUE(m_sets.BeginPart(written));
                ASSERT_TRUE(written.Write(p.bytes.data(), p.bytes.size()));
                p.size = std::int64_t(p.bytes.size());
                p.crc = ZlibCrc(p.bytes);
                p.bytes.clear();
                p.pFile = &written;
                ASSERT_TRUE(m_sets.Store(key, k, 2, p, 1));
            }
            bool identical = true;
            EXPECT_EQ(m_sets.Assemble(key, m_out.Path() + "/", m_name, nullptr, nullptr, &identical),
                      CPartSets::Outcome::Saved);
            EXPECT_EQ(identical, there == There::Same);
            EXPECT_EQ(m_name, there == There::Other ? "pic (2).jpg" : "pic.jpg");
            EXPECT_EQ(ReadFileBytes(m_out.File(m_name)), file);
            EXPECT_EQ(DirectoryNames(m_out.Path()).size(), there == There::Other ? 2u : 1u);
            EXPECT_EQ(Files(), 0u);
        }
    }
}

using MultiPartPassTest = JobFixture;

// The files of waiting sets in the current directory.
std::vector<std::string> StoreFiles()
{
    std::vector<std::string> names;
    for (const std::string& name : DirectoryNames("."))
        if (name.rfind("Parts.", 0) == 0) names.push_back(name);
    return names;
}

CScriptedServer::Article YEncArticle(std::int64_t number, const std::string& subject, const std::string& file,
                                     int k, int n)
{
    CYEncArticle a;
    a.file = file;
    a.name = "set.jpg";
    a.part = k;
    a.total = n;
    a.begin = (k - 1) * file.size() / n;
    a.end = k * file.size() / n;
    CScriptedServer::Article article;
    article.number = number;
    article.head = "From: poster@example.invalid\r\nSubject: " + subject + "\r\nLines: 20\r\n";
    article.body = a.Build();
    return article;
}

// The And list picks single posts; parts pass it while MultiPart is on, and
// each poster's parts make a set of their own.
TEST_F(MultiPartPassTest, PartsPassTheAndListWhileMultiPartIsOn)
{
    const std::string file = JobFixture::Data(3000, 5);
    m_server->AddArticle("alt.a", YEncArticle(1, "set.jpg (1/2)", file, 1, 2));
    CScriptedServer::Article other = YEncArticle(2, "set.jpg (2/2)", file, 2, 2);
    other.head = Replaced(other.head, "poster@", "someone.else@");
    m_server->AddArticle("alt.a", other);
    ActiveGroups("alt.a\r\n");
    WriteProfileString("Quillmoor", "SubjectIncl2", "1/1");
    WriteProfileString("Quillmoor", "MultiPart", "no");
    Go();
    EXPECT_EQ(CommandsStartingWith("ARTICLE").size(), 0u);

    WriteProfileString("Quillmoor", "MultiPart", "yes");
    WriteProfileInt(kHost, "alt.a", 1);
    Go();
    EXPECT_EQ(CommandsStartingWith("ARTICLE").size(), 2u);
    EXPECT_FALSE(FileExists(m_dl + "set.jpg"));
    EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), "2");  // a stored part counts
    EXPECT_TRUE(m_window.PostedTexts(WM_PICTURE_SAVED).empty());  // a part is no picture yet

    m_server->AddArticle("alt.a", YEncArticle(3, "set.jpg (2/2)", file, 2, 2));
    Go();
    EXPECT_EQ(ReadFileBytes(m_dl + "set.jpg"), file);
    EXPECT_EQ(ReadFileBytes("HistList"), "set.jpg\r\n");
    // The window hears of the picture once its set is whole.
    EXPECT_EQ(m_window.PostedTexts(WM_PICTURE_SAVED), std::vector<std::string>{m_dl + "set.jpg"});
}

// A single yEnc post is saved once its trailer vouches for it, and only
// then does the window hear of it; one whose first half alone came is not.
TEST_F(MultiPartPassTest, AWholeYEncPictureIsAnnouncedOnceSaved)
{
    const std::string file = JobFixture::Data(2000, 7);
    m_server->AddArticle("alt.a", YEncArticle(1, "set.jpg", file, 1, 2));  // no part marker: judged alone
    ActiveGroups("alt.a\r\n");
    Go();
    EXPECT_FALSE(FileExists(m_dl + "set.jpg"));
    EXPECT_TRUE(m_window.PostedTexts(WM_PICTURE_SAVED).empty());

    m_server->AddArticle("alt.a", YEncArticle(2, "set.jpg", file, 1, 1));
    Go();
    EXPECT_EQ(ReadFileBytes(m_dl + "set.jpg"), file);
    EXPECT_EQ(m_window.PostedTexts(WM_PICTURE_SAVED), std::vector<std::string>{m_dl + "set.jpg"});
}

// "Saving To" names the picture and the part; a later uuencoded part, which
// names no file, shows the name its first part gave.
TEST_F(MultiPartPassTest, SavingToShowsThePictureAndThePart)
{
    const std::string file = JobFixture::Data(3000, 6), body = UuencodeBody("owl.gif", file);
    const std::size_t cut = body.find('\n', body.size() / 2) + 1;
    for (int k : {1, 2}) {
        CScriptedServer::Article a;
        a.number = k;
        a.head = "From: poster@example.invalid\r\nSubject: owl.gif (" + std::to_string(k) + "/2)\r\nLines: 20\r\n";
        a.body = k == 1 ? body.substr(0, cut) : body.substr(cut);
        m_server->AddArticle("alt.a", a);
    }
    ActiveGroups("alt.a\r\n");
    Go();
    EXPECT_EQ(ReadFileBytes(m_dl + "owl.gif"), file);
    const std::vector<std::string> shown = m_window.TextsOf(res::IDC_SAVING_TO);
    const std::vector<std::string> expected = {m_dl + "owl.gif (part 1 of 2)", "", m_dl + "owl.gif (part 2 of 2)", ""};
    EXPECT_EQ(shown, expected);
}

// A set whose picture does not fit the download directory is kept: the
// pass ends unstored at its last part, and the next pass saves the picture
// from that part alone even once the server has expired the first. A part
// that cannot be stored is not lost either.
TEST_F(MultiPartPassTest, AFullDiskLosesNoPartOfASet)
{
    CSmallFileSystem fs(8 * 1024);
    if (!fs.Mounted()) GTEST_SKIP() << "no tmpfs (not root)";
    const std::string file = JobFixture::Data(40000, 7);
    m_server->AddArticle("alt.a", YEncArticle(1, "set.jpg (1/2)", file, 1, 2));
    m_server->AddArticle("alt.a", YEncArticle(2, "set.jpg (2/2)", file, 2, 2));
    ActiveGroups("alt.a\r\n");
    WriteProfile();
    WriteProfileString("Quillmoor", "DownloadDirectory", fs.Path() + "/");
    // The name is taken: the status names the picture that was to be, not
    // the file that is there and stays untouched.
    WriteFileBytes(fs.Path() + "/set.jpg", "mine");
    Go();
    EXPECT_EQ(Status(), "  Unable to write " + fs.Path() + "/set (2).jpg: " + std::strerror(ENOSPC));
    EXPECT_EQ(m_job->Outcome(), JobOutcome::WriteFailed);
    EXPECT_EQ(Bookmark("alt.a"), 1);
    EXPECT_EQ(ReadFileBytes("HistList"), "");
    EXPECT_EQ(DirectoryNames(fs.Path()), std::vector<std::string>{"set.jpg"});
    EXPECT_EQ(ReadFileBytes(fs.Path() + "/set.jpg"), "mine");

    UseServer({});
    m_server->AddArticle("alt.a", YEncArticle(2, "set.jpg (2/2)", file, 2, 2));
    WriteProfile();
    Go();
    EXPECT_EQ(Status(), "  Operation complete");
    EXPECT_TRUE(ReadFileBytes(m_dl + "set.jpg") == file);
    EXPECT_EQ(ReadFileBytes("HistList"), "set.jpg\r\n");
    EXPECT_EQ(Bookmark("alt.a"), 2);

    // A part the store cannot hold ends the pass the same way, before its
    // number is stored: it comes again. (Posted again by someone else: the
    // parts of the set just assembled would be passed over.)
    UseServer({});
    for (int k : {1, 2}) {
        CScriptedServer::Article a = YEncArticle(k, "set.jpg (" + std::to_string(k) + "/2)", file, k, 2);
        a.head = Replaced(a.head, "poster@", "someone.else@");
        m_server->AddArticle("alt.b", a);
    }
    ActiveGroups("alt.b\r\n");
    WriteProfile();
    std::filesystem::remove("HistList");  // else the history passes the set over
    {
        CFileSizeLimit limit(file.size() / 4);
        Go();
    }
    // The store's own file, and the picture it holds up.
    const std::string status = Status(), tail = ".1 (part 1 of 2 of set.jpg): " + std::string(std::strerror(EFBIG));
    EXPECT_EQ(status.rfind("  Unable to write Parts.", 0), 0u) << status;
    EXPECT_EQ(status.substr(status.size() - std::min(status.size(), tail.size())), tail) << status;
    EXPECT_EQ(m_job->Outcome(), JobOutcome::WriteFailed);
    EXPECT_EQ(Bookmark("alt.b"), 1);
    EXPECT_EQ(ReadFileBytes("HistList"), "");
    Go();
    EXPECT_EQ(Status(), "  Operation complete");
    // The same picture again is the file already saved, not a second copy.
    EXPECT_FALSE(FileExists(m_dl + "set (2).jpg"));
    EXPECT_TRUE(ReadFileBytes(m_dl + "set.jpg") == file);
    EXPECT_EQ(ReadFileBytes("HistList"), "set.jpg\r\n");
}

// A uuencoded set is decoded straight into its picture: when that write is
// refused, the set is kept, the pass ends unstored at its last part, and the
// next pass saves the picture from that part alone. A later part, which
// names no file, is refused under the name its first part gave.
TEST_F(MultiPartPassTest, AUuencodedSetWhoseDecodingIsRefusedIsKept)
{
    const std::string file = JobFixture::Data(6000, 8), body = UuencodeBody("owl.gif", file);
    // A small first part, a large second: a limit between them refuses the second.
    const std::size_t cut1 = body.find('\n', body.size() / 6) + 1, cut2 = body.find('\n', 2 * body.size() / 3) + 1;
    const std::string pieces[] = {body.substr(0, cut1), body.substr(cut1, cut2 - cut1), body.substr(cut2)};
    ASSERT_LT(pieces[0].size(), 3000u);
    ASSERT_GT(pieces[1].size(), 3000u);
    ASSERT_LT(pieces[1].size(), 5000u);
    auto part = [&](int k) {
        CScriptedServer::Article a;
        a.number = k;
        a.head = "From: poster@example.invalid\r\nSubject: owl.gif (" + std::to_string(k) + "/3)\r\nLines: 20\r\n";
        a.body = pieces[k - 1];
        return a;
    };
    for (int k : {1, 2, 3}) m_server->AddArticle("alt.a", part(k));
    ActiveGroups("alt.a\r\n");
    auto expectRefused = [this](const std::string& start, const std::string& tail, std::int64_t bookmark) {
        const std::string status = Status();
        EXPECT_EQ(status.rfind(start, 0), 0u) << status;
        EXPECT_EQ(status.substr(status.size() - std::min(status.size(), tail.size())), tail) << status;
        EXPECT_EQ(m_job->Outcome(), JobOutcome::WriteFailed);
        EXPECT_EQ(Bookmark("alt.a"), bookmark);
        EXPECT_EQ(ReadFileBytes("HistList"), "");
        EXPECT_TRUE(DirectoryNames(m_dl).empty());
        for (const std::string& name : DirectoryNames("."))
            EXPECT_EQ(name.find(".uu"), std::string::npos) << name;
    };
    const std::string reason = std::strerror(EFBIG);
    {
        CFileSizeLimit limit(3000);
        Go();
    }
    expectRefused("  Unable to write Parts.", ".2 (part 2 of 3 of owl.gif): " + reason, 1);
    {
        // Every part fits; the picture they make does not.
        CFileSizeLimit limit(5000);
        Go();
    }
    expectRefused("  Unable to write " + m_dl + "owl.gif: ", reason, 2);

    UseServer({});
    m_server->AddArticle("alt.a", part(3));
    WriteProfile();
    Go();
    EXPECT_EQ(Status(), "  Operation complete");
    EXPECT_TRUE(ReadFileBytes(m_dl + "owl.gif") == file);
    EXPECT_EQ(ReadFileBytes("HistList"), "owl.gif\r\n");
    EXPECT_EQ(Bookmark("alt.a"), 3);
}

// A uuencoded set as posters' programs send it, with text around the data
// of every part: a greeting and a blank line before it, "cut here" lines
// around it, a signature after it. The picture is saved byte for byte.
TEST_F(MultiPartPassTest, AUuencodedSetWithTextAroundItsDataIsSaved)
{
    const std::string file = JobFixture::Data(9000, 2);
    WriteFileBytes(m_dir.File("in.bin"), file);
    ASSERT_EQ(std::system(("cd '" + m_dir.Path() + "' && uuencode in.bin beach.jpg > enc").c_str()), 0);
    CStringList encoded;
    ASSERT_TRUE(ReadTextLines(m_dir.File("enc"), encoded));
    std::string runs[3];
    std::size_t i = 0;
    for (const CString& line : encoded) runs[std::min<std::size_t>(2, 3 * i++ / encoded.GetCount())] += line + "\r\n";
    for (int k : {1, 2, 3}) {
        CScriptedServer::Article a;
        a.number = k;
        a.head = "From: poster@example.invalid\r\nSubject: Beach pictures (" + std::to_string(k) +
                 "/3)\r\nLines: 60\r\n";
        a.body = "Part " + std::to_string(k) + " of the beach\r\n\r\nBEGIN -- Cut Here -- cut here\r\n" + runs[k - 1] +
                 "END -- Cut Here -- cut here\r\n-- \r\nposter@example.invalid\r\n";
        m_server->AddArticle("alt.a", a);
    }
    ActiveGroups("alt.a\r\n");
    Go();
    EXPECT_EQ(Status(), "  Operation complete");
    EXPECT_TRUE(ReadFileBytes(m_dl + "beach.jpg") == file);
    EXPECT_EQ(ReadFileBytes("HistList"), "beach.jpg\r\n");
    EXPECT_TRUE(StoreFiles().empty());
}

// The newest article of a group is looked at again in the next pass (a
// visit starts at the number stored). When it is the last part of a set
// already saved, it starts no set that could never complete: nothing waits,
// nothing is saved twice, the history is as it was.
TEST_F(MultiPartPassTest, ASavedSetsLastPartLookedAtAgainStartsNoSet)
{
    const std::string file = JobFixture::Data(3000, 9);
    // The subjects do not name the picture: the history does not pass them over.
    for (int k : {1, 2})
        m_server->AddArticle("alt.a", YEncArticle(k, "Holiday (" + std::to_string(k) + "/2)", file, k, 2));
    ActiveGroups("alt.a\r\n");
    Go();
    ASSERT_TRUE(ReadFileBytes(m_dl + "set.jpg") == file);
    const std::string history = ReadFileBytes("HistList");
    ASSERT_EQ(history, "set.jpg\r\n");
    const std::size_t fetched = CommandsStartingWith("ARTICLE").size();
    Go();
    EXPECT_EQ(Status(), "  Operation complete");
    EXPECT_GT(CommandsStartingWith("ARTICLE").size(), fetched);  // the last part came again
    EXPECT_TRUE(StoreFiles().empty());
    EXPECT_EQ(DirectoryNames(m_dl), std::vector<std::string>{"set.jpg"});
    EXPECT_EQ(ReadFileBytes("HistList"), history);
    EXPECT_TRUE(m_window.PostedTexts(WM_PICTURE_SAVED).empty());
}

TEST_F(MultiPartPassTest, APassDropsSetsOlderThanFourteenDays)
{
    CPartData p;
    p.name = "stale.gif";
    p.bytes = "begin 644 stale.gif\r\n";
    CPartSets sets;
    ASSERT_TRUE(sets.Store("stale", 1, 2, p, std::time(nullptr) - CPartSets::kMaxAge - 60));
    ASSERT_TRUE(sets.Store("fresh", 1, 2, p, std::time(nullptr) - CPartSets::kMaxAge + 3600));
    m_server->AddGroup("alt.a");
    ActiveGroups("alt.a\r\n");
    Go();
    const std::vector<std::string> statuses = Statuses();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "  Dropped incomplete stale.gif"), statuses.end());
    EXPECT_EQ(sets.Name("stale"), "");
    EXPECT_EQ(sets.Name("fresh"), "stale.gif");
}

// A part whose own CRC fails, or the last part of a set that fails its
// whole check, is not counted among the articles saved.
TEST_F(MultiPartPassTest, APartOrASetThatFailsItsCheckIsNotCountedAsSaved)
{
    const auto corruptData = [](std::string body) {
        std::size_t at = body.find("\r\n", body.find("=ypart")) + 2;
        while (body[at] == '=' || body[at - 1] == '=') ++at;
        body[at] = body[at] == 'A' ? 'B' : 'A';
        return body;
    };
    const auto corruptWholeCrc = [](std::string body) { return Replaced(body, " crc32=", " crc32=0"); };
    struct Case {
        const char* name;
        std::function<std::string(std::string)> spoil;  // what befalls part 2
    } cases[] = {{"a part's CRC", corruptData}, {"the set's CRC", corruptWholeCrc}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWorkDir fresh;
        UseServer({});
        const std::string file = JobFixture::Data(3000, 8);
        m_server->AddArticle("alt.a", YEncArticle(1, "set.jpg (1/2)", file, 1, 2));
        CScriptedServer::Article second = YEncArticle(2, "set.jpg (2/2)", file, 2, 2);
        second.body = c.spoil(second.body);
        m_server->AddArticle("alt.a", second);
        ActiveGroups("alt.a\r\n");
        Go();
        EXPECT_EQ(Statuses().end()[-2], "  CRC error in set.jpg");
        EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SAVED), "1");
        EXPECT_FALSE(FileExists(m_dl + "set.jpg"));
    }
}

// A uuencoded data line damaged on the way, between two data lines of one
// part, fails the set as it fails a single article: uuencode has no check
// that would catch what it lost. Text around a part's data does not.
TEST_F(PartSetsTest, AUuencodedSetWithADamagedDataLineIsNotSaved)
{
    const std::string file = JobFixture::Data(3000, 9), body = UuencodeBody("owl.gif", file);
    std::size_t at = 0;
    for (int i = 0; i < 11; ++i) at = body.find('\n', at) + 1;
    const std::size_t end = body.find('\n', at);
    const std::string damaged = body.substr(0, end - 9) + "\r" + body.substr(end);
    const std::size_t cut = damaged.find('\n', damaged.size() / 2) + 1;
    for (int k : {1, 2}) {
        CPartData p;
        p.bytes = k == 1 ? damaged.substr(0, cut) + "-- \r\nsignature\r\n" : damaged.substr(cut);
        ASSERT_TRUE(m_sets.Store("k", k, 2, p, 1));
    }
    EXPECT_EQ(m_sets.Assemble("k", m_out.Path() + "/", m_name), CPartSets::Outcome::Incomplete);
    EXPECT_TRUE(DirectoryNames(m_out.Path()).empty());
}

// A key as long as a subject may be (hundreds of kilobytes) still makes a
// set that assembles.
TEST_F(PartSetsTest, ASetOfALongSubjectAssembles)
{
    const std::string file = JobFixture::Data(2000, 3);
    const CString key = std::string(700000, 's') + "\tposter";
    ASSERT_TRUE(m_sets.Store(key, 1, 2, YEncPart(file, 0, 1000), 1));
    ASSERT_TRUE(m_sets.Store(key, 2, 2, YEncPart(file, 1000, 2000), 1));
    EXPECT_EQ(m_sets.Assemble(key, m_out.Path() + "/", m_name), CPartSets::Outcome::Saved);
    EXPECT_EQ(ReadFileBytes(m_out.File("pic.jpg")), file);
    EXPECT_EQ(Files(), 0u);
}

}  // namespace
