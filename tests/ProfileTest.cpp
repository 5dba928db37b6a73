/*
 * Exercises the profile, an ini-style file of sections and keys, together with the settings and
 * server readers built on it. The tests work on a real file under the fixture's own directory.
 * They fill it through the profile writers or as raw text, then read it back through the getters,
 * the settings functions or nntp::CServer, and some also compare the file's bytes or its mode. The
 * last tests run threads against the same file, to show that writes are not lost and that a read
 * never meets a partial one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "net/Session.h"
#include "platform/Profile.h"
#include "settings/Settings.h"
#include "support/TempDir.h"

#include <filesystem>

namespace {

// GoogleTest builds a new fixture for each test, so m_dir and the profile below it start afresh
// and no test depends on another's keys.
class ProfileTest : public ::testing::Test {
protected:
    CWorkDir m_dir;
    // Puts text in the file without the profile writer, as a hand edit would. The directory is
    // made first because no profile write may have happened yet; making it again is no error, so a
    // loop can call this repeatedly.
    void WriteRaw(const std::string& text)
    {
        std::filesystem::create_directories(m_dir.Path() + "/quillmoor");
        WriteFileBytes(GetProfilePath(), text);
    }
};

// Asking for the path creates nothing; the first write does, its directory included.
TEST_F(ProfileTest, LivesUnderXdgConfigHome)
{
    EXPECT_EQ(GetProfilePath(), m_dir.Path() + "/quillmoor/Quillmoor.ini");
    EXPECT_FALSE(FileExists(GetProfilePath()));
    WriteProfileString("Quillmoor", "NNTPHost", "news.example");
    EXPECT_TRUE(FileExists(GetProfilePath()));
}

// One stored text and what both readers make of it. The defaults, "dflt" and 77, are for an absent
// key alone.
struct ReadCase {
    const char* stored;  // nullptr: key absent
    const char* asString;
    std::int64_t asInt;  // with default 77
};

// A key stored empty counts as present, so it reads as "" and 0, not as the defaults. The integer
// reader takes the leading number and ignores the rest: "12abc" gives 12, "abc" gives 0. A number
// too big for 64 bits stops at INT64_MAX.
TEST_F(ProfileTest, ReadsGiveTheStatedResults)
{
    const ReadCase cases[] = {
        {nullptr, "dflt", 77},
        {"", "", 0},
        {"500", "500", 500},
        {"12abc", "12abc", 12},
        {"abc", "abc", 0},
        {"-5", "-5", -5},
        {" 42", " 42", 42},
        {"+8", "+8", 8},
        {"3000000000", "3000000000", 3000000000LL},
        {"99999999999999999999999", "99999999999999999999999", INT64_MAX},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(absent)");
        // Each case has a key of its own, such as "k500", so a value left by an earlier case can't
        // answer for it; "kabsent" is never written.
        CString key = CString("k") + (c.stored ? c.stored : "absent");
        if (c.stored) WriteProfileString("S", key, c.stored);
        EXPECT_EQ(GetProfileString("S", key, "dflt"), c.asString);
        EXPECT_EQ(GetProfileInt("S", key, 77), c.asInt);
    }
}

// The comparison is exact in case and in blanks, so "yes " is off. That case also relies on the
// writer keeping the trailing blank.
TEST_F(ProfileTest, LogHistActIsOnOnlyForExactlyYes)
{
    const std::pair<const char*, bool> cases[] = {
        {"yes", true}, {"Yes", false}, {"YES", false}, {"yes ", false}, {" yes", false},
        {"", false},   {"no", false},
    };
    // With no key stored the setting is off.
    EXPECT_FALSE(settings::LogHistAct());
    for (auto [value, on] : cases) {
        SCOPED_TRACE(value);
        WriteProfileString("Quillmoor", "LogHistAct", value);
        EXPECT_EQ(settings::LogHistAct(), on);
    }
}

TEST_F(ProfileTest, DefaultsOfTheOtherReaders)
{
    EXPECT_EQ(settings::MinLines(), 500);
    EXPECT_EQ(settings::MaxLines(), 3000);
    EXPECT_EQ(settings::Port(), 119u);
    EXPECT_EQ(settings::Host(), "");
    WriteProfileString("Quillmoor", "MinLines", "lots");
    // Text that is no number reads as 0; it does not bring back the default of 500.
    EXPECT_EQ(settings::MinLines(), 0);
    WriteProfileString("Quillmoor", "NNTPPort", "1190");
    EXPECT_EQ(settings::Port(), 1190u);
}

// The main server's connections and a fill server's are read alike.
TEST_F(ProfileTest, ConnectionsAreKeptWithinOneToAHundred)
{
    // An absent key gives 8, while a stored value is parsed first and then brought into range:
    // "junk" parses as 0 and rises to 1, and "101" drops to 100.
    const std::pair<const char*, int> cases[] = {
        {nullptr, 8}, {"0", 1}, {"1", 1}, {"100", 100}, {"101", 100}, {"junk", 1}, {"-3", 1}, {"12 x", 12},
    };
    for (auto [stored, expected] : cases) {
        SCOPED_TRACE(stored ? stored : "(absent)");
        // Clears the previous case's values; otherwise they would remain wherever a case stores
        // nothing. Removing a file that does not exist is no error.
        std::filesystem::remove(GetProfilePath());
        if (stored) {
            WriteProfileString("Quillmoor", "NNTPConnections", stored);
            WriteProfileString("Fill1", "NNTPConnections", stored);
        }
        // A fill section without a host is not listed, so this keeps ReadFills from coming back
        // empty. The ASSERT on its size guards the index that follows.
        WriteProfileString("Fill1", "NNTPHost", "fill.example");
        EXPECT_EQ(settings::Connections(), expected);
        EXPECT_EQ(nntp::CServer::Read().connections, expected);
        EXPECT_EQ(settings::Connections("Fill1"), expected);
        ASSERT_EQ(nntp::CServer::ReadFills().size(), 1u);
        EXPECT_EQ(nntp::CServer::ReadFills()[0].connections, expected);
    }
}

// A fill server is read from its own section only: nothing of the main
// server's settings fills in for a key it lacks.
TEST_F(ProfileTest, AServerIsReadFromItsOwnSection)
{
    // The main section sets every field to something other than its default, so a value leaking
    // into Fill2 or Fill3 would show.
    WriteRaw("[Quillmoor]\nNNTPHost=main.example\nNNTPPort=8119\nNNTPUser=me\nNNTPPassword=main pw\n"
             "NNTPSecurity=starttls\nNNTPCAFile=/etc/main.pem\nNNTPConnections=20\n"
             "[Fill1]\nNNTPHost=one.example\nNNTPPort=9563\nNNTPSecurity=tls\nNNTPUser=alice\n"
             "NNTPCAFile=/etc/one.pem\nNNTPConnections=4\n"
             "[Fill2]\nNNTPHost=two.example\nNNTPSecurity=TLS\n"
             "[Fill3]\nNNTPHost=three.example\n");
    // Goes through the writer because a hand-written line loses the blank after its equals sign,
    // as the test of the hand-written file shows.
    WriteProfileString("Fill1", "NNTPPassword", " o'Brien=$pw ");  // kept as typed, blanks and all
    struct Case {
        const char* section;
        const char* host;
        unsigned port;
        settings::Security security;
        const char* user;
        const char* password;
        const char* caFile;
        int connections;
    };
    // Without a stored port the security decides: Fill2 has TLS and gets 563, Fill3 has none and
    // gets 119. "TLS" in capitals is accepted as well.
    const Case cases[] = {
        {"Quillmoor", "main.example", 8119, settings::Security::StartTls, "me", "main pw", "/etc/main.pem", 20},
        {"Fill1", "one.example", 9563, settings::Security::Tls, "alice", " o'Brien=$pw ", "/etc/one.pem", 4},
        {"Fill2", "two.example", 563, settings::Security::Tls, "", "", "", 8},
        {"Fill3", "three.example", 119, settings::Security::None, "", "", "", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        const nntp::CServer s = nntp::CServer::Read(c.section);
        EXPECT_EQ(s.host, c.host);
        EXPECT_EQ(s.port, c.port);
        EXPECT_EQ(s.security, c.security);
        EXPECT_EQ(s.user, c.user);
        EXPECT_EQ(s.password, c.password);
        EXPECT_EQ(s.caFile, c.caFile);
        EXPECT_EQ(s.connections, c.connections);
    }
    // Read without a section means the main server.
    EXPECT_EQ(nntp::CServer::Read().host, "main.example");
}

// Fill sections are tried by number from Fill1 up, whatever their order in the file. A missing
// section and an empty host end the list alike, and neither "Fill01" nor "fill1" stands for Fill1.
TEST_F(ProfileTest, TheFillListEndsAtTheFirstSectionWithoutAHost)
{
    struct Case {
        const char* name;
        const char* profile;
        std::vector<std::string> hosts;
    };
    const Case cases[] = {
        {"none", "[Quillmoor]\nNNTPHost=main.example\n", {}},
        {"two in order", "[Fill2]\nNNTPHost=b\n[Fill1]\nNNTPHost=a\n", {"a", "b"}},
        {"a gap ends it", "[Fill1]\nNNTPHost=a\n[Fill3]\nNNTPHost=c\n", {"a"}},
        {"an empty host ends it", "[Fill1]\nNNTPHost=a\n[Fill2]\nNNTPHost=\nNNTPUser=x\n[Fill3]\nNNTPHost=c\n",
         {"a"}},
        {"no first one", "[Fill2]\nNNTPHost=b\n", {}},
        {"the numbers are exact", "[Fill01]\nNNTPHost=a\n[fill1]\nNNTPHost=b\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRaw(c.profile);
        std::vector<std::string> hosts;
        for (const nntp::CServer& s : nntp::CServer::ReadFills()) hosts.push_back(s.host);
        EXPECT_EQ(hosts, c.hosts);
    }
}

// A removed fill server leaves no account behind, and the file stays its
// owner's alone.
TEST_F(ProfileTest, EndingTheFillListEmptiesTheServersAfterIt)
{
    // Fill4 is missing, so emptying from 2 covers Fill2 and Fill3 and stops at the gap.
    WriteRaw("[Fill1]\nNNTPHost=a\nNNTPPassword=pa\n"
             "[Fill2]\nNNTPHost=b\nNNTPUser=bob\nNNTPPassword=pb\nNNTPCAFile=/b.pem\nNNTPConnections=3\n"
             "[Fill3]\nNNTPHost=c\nNNTPPassword=pc\n"
             "[Fill5]\nNNTPHost=e\nNNTPPassword=pe\n");
    // Opens the file to others first, so that the 0600 checked below must come from the write.
    ASSERT_EQ(::chmod(GetProfilePath().c_str(), 0644), 0);
    settings::EndFillsAt(2);
    EXPECT_EQ(settings::FillSections(), std::vector<CString>{"Fill1"});
    EXPECT_EQ(GetProfileString("Fill1", "NNTPPassword", ""), "pa");
    const std::string after = ReadFileBytes(GetProfilePath());
    // Searches the raw bytes, since a reader could miss a value that is still in the file. Each
    // text comes from Fill2 or Fill3 only.
    for (const char* gone : {"=b\n", "bob", "pb", "/b.pem", "=3", "=c\n", "pc"})
        EXPECT_EQ(after.find(gone), std::string::npos) << gone;
    // Past the gap it is no fill server of ours: left as it was.
    EXPECT_EQ(GetProfileString("Fill5", "NNTPPassword", ""), "pe");
    struct stat st;
    ASSERT_EQ(::stat(GetProfilePath().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string before = ReadFileBytes(GetProfilePath());
    settings::EndFillsAt(2);  // nothing left to empty: the file stays as it is
    settings::EndFillsAt(7);
    EXPECT_EQ(ReadFileBytes(GetProfilePath()), before);
}

// Each text serves as section, key and value at once, so brackets, equals signs, line ends, edge
// blanks and backslashes must survive in all three places. The second pass also catches two texts
// that end up under the same name in the file, as the later would have overwritten the earlier.
TEST_F(ProfileTest, AwkwardTextsRoundTripByteForByte)
{
    const std::string texts[] = {
        "plain",
        "a=b",
        "[bracketed]",
        "]",
        "; comment-like",
        "# hash",
        "back\\slash\\",
        "\\x41 looks like an escape",
        "  leading and trailing  ",
        "\ttab\t",
        " ",
        "line\r\nbreak",
        "\n",
        "mixed =[];#\\ \r\n\t end ",
        "C:\\pics\\",
        "\x01\x7f\xff high bytes",
    };
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        WriteProfileString(t, t, t);
        WriteProfileString("Quillmoor", t, t);
        EXPECT_EQ(GetProfileString(t, t, "absent"), t);
        EXPECT_EQ(GetProfileString("Quillmoor", t, "absent"), t);
    }
    // Every one is still there after all the others were written.
    for (const std::string& t : texts) EXPECT_EQ(GetProfileString(t, t, "absent"), t);
}

// Compares the whole file: slashes, colons and periods are written as they are, sections stand in
// the order first written, and a blank line parts them.
TEST_F(ProfileTest, PlainTextsStayPlainInTheFile)
{
    WriteProfileString("Quillmoor", "SubjectIncl2", "1/1:01/01");
    WriteProfileString("news.example.com", "alt.binaries.pictures", "1234");
    EXPECT_EQ(ReadFileBytes(GetProfilePath()),
              "[Quillmoor]\nSubjectIncl2=1/1:01/01\n\n[news.example.com]\n"
              "alt.binaries.pictures=1234\n");
}

TEST_F(ProfileTest, SectionsAreCaseSensitiveAndHostsIndependent)
{
    WriteProfileInt("news.a", "alt.pics", 100);
    WriteProfileInt("news.b", "alt.pics", 5);
    WriteProfileInt("News.A", "alt.pics", 9);
    EXPECT_EQ(GetProfileInt("news.a", "alt.pics", 1), 100);
    EXPECT_EQ(GetProfileInt("news.b", "alt.pics", 1), 5);
    EXPECT_EQ(GetProfileInt("News.A", "alt.pics", 1), 9);
    WriteProfileInt("news.b", "alt.pics", 6);
    EXPECT_EQ(GetProfileInt("news.a", "alt.pics", 1), 100);
}

// Blanks around the equals sign and the CR at the line's end are not part of a value. Lines the
// reader can't use must outlive a later write.
TEST_F(ProfileTest, HandWrittenFileReadsAsWrittenAndKeepsWhatItDoesNotUnderstand)
{
    const std::string original =
        "; my settings\r\n"
        "[Quillmoor]\r\n"
        "NNTPHost = news.example\r\n"
        "this line is nonsense\r\n"
        "DownloadDirectory=/home/me/pics/\r\n"
        "[unterminated\r\n"
        "[news.example]\r\n"
        "alt.pics=42\r\n";
    WriteRaw(original);
    EXPECT_EQ(GetProfileString("Quillmoor", "NNTPHost", ""), "news.example");
    EXPECT_EQ(GetProfileString("Quillmoor", "DownloadDirectory", ""), "/home/me/pics/");
    EXPECT_EQ(GetProfileInt("news.example", "alt.pics", 1), 42);

    WriteProfileString("Quillmoor", "MinLines", "600");
    std::string after = ReadFileBytes(GetProfilePath());
    // Lines kept as they were, their CR LF ends included.
    EXPECT_NE(after.find("; my settings\r\n"), std::string::npos);
    EXPECT_NE(after.find("this line is nonsense\r\n"), std::string::npos);
    EXPECT_NE(after.find("[unterminated\r\n"), std::string::npos);
    EXPECT_EQ(GetProfileString("Quillmoor", "MinLines", ""), "600");
    EXPECT_EQ(GetProfileInt("news.example", "alt.pics", 1), 42);
    EXPECT_EQ(GetProfileString("Quillmoor", "NNTPHost", ""), "news.example");
}

// The profile holds the password: whoever made the file, a write leaves it
// readable by its owner only.
TEST_F(ProfileTest, AWriteLeavesTheFileToItsOwnerOnly)
{
    // A write only takes permissions away: 0660 becomes 0600, but 0400 stays 0400 and does not
    // gain the owner's write bit.
    struct Case {
        const char* name;
        int handMade;  // the mode of a file made by hand; -1: none
        unsigned after;
    };
    const Case cases[] = {
        {"new", -1, 0600},
        {"made with the usual umask", 0644, 0600},
        {"shared with a group", 0660, 0600},
        {"kept read-only by its owner", 0400, 0400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(GetProfilePath());
        if (c.handMade >= 0) {
            WriteRaw("[Quillmoor]\nNNTPHost=news.example\n");
            ASSERT_EQ(::chmod(GetProfilePath().c_str(), mode_t(c.handMade)), 0);
        }
        WriteProfileString("Quillmoor", "NNTPPassword", "s3cret");
        struct stat st;
        ASSERT_EQ(::stat(GetProfilePath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.after);
    }
}

// The raw text is exactly as long as what the writer left, so a reader that keeps values and
// checks only the file's size would miss the change.
TEST_F(ProfileTest, HandEditIsSeenByTheNextRead)
{
    WriteProfileString("Quillmoor", "MaxLines", "2500");
    EXPECT_EQ(GetProfileInt("Quillmoor", "MaxLines", 0), 2500);
    WriteRaw("[Quillmoor]\nMaxLines=1234\n");
    EXPECT_EQ(GetProfileInt("Quillmoor", "MaxLines", 0), 1234);
}

// Eight threads share three sections, so threads 0, 3 and 6 all write to host0. The thread's
// number is in the key, which makes all 320 keys distinct: thread 3 stores 3007 under "g3.7".
// Overlapping rewrites of the file would drop some.
TEST_F(ProfileTest, ConcurrentWritersLoseNoKey)
{
    constexpr int kThreads = 8, kKeys = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int k = 0; k < kKeys; ++k)
                WriteProfileInt("host" + std::to_string(t % 3), "g" + std::to_string(t) + "." +
                                std::to_string(k), t * 1000 + k);
        });
    }
    for (auto& th : threads) th.join();
    // Every stored value is zero or more, so the default of -1 can only mean a lost key.
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kKeys; ++k)
            ASSERT_EQ(GetProfileInt("host" + std::to_string(t % 3),
                                    "g" + std::to_string(t) + "." + std::to_string(k), -1),
                      t * 1000 + k);
}

TEST_F(ProfileTest, ReaderNeverSeesAHalfWrittenFile)
{
    for (int k = 0; k < 200; ++k) WriteProfileInt("fixed", "key" + std::to_string(k), k);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        // Runs until the writer sets done, which must therefore happen before the join, or the
        // join would never return.
        while (!done) {
            // The last fixed key sits at the end of its section: a torn
            // file would lose it.
            if (GetProfileInt("fixed", "key199", -1) != 199) ++bad;
        }
    });
    // Touches another section only, so key199 keeps its value throughout and any other answer
    // means a partial read.
    for (int i = 0; i < 300; ++i) WriteProfileInt("moving", "n", i);
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(GetProfileInt("moving", "n", -1), 299);
}

}  // namespace
