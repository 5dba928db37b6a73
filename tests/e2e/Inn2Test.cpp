// End to end against a real INN2 server on loopback (the stock server:
// Nagle on its side, as a user's server would be).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "groups/Refresh.h"
#include "job/ProcessGroups.h"
#include "filter/WordList.h"
#include "platform/Profile.h"
#include "support/Helpers.h"
#include "support/InnFixture.h"
#include "support/InnServer.h"
#include "support/RelayProxy.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"
#include "support/TestGroupsDialog.h"
#include "support/TestWindow.h"
#include "support/YEncEncoder.h"
#include "display/ResourceIds.h"

namespace {

std::string Data(std::size_t size, unsigned seed)
{
    std::string s(size, '\0');
    unsigned v = seed * 2654435761u;
    for (char& c : s) {
        v = v * 1103515245u + 12345u;
        c = char(v >> 16);
    }
    return s;
}

BatchRun Batch() { return RunBatch(QUILLMOOR_BATCH); }

class Inn2Test : public InnFixture {
protected:
    void SetUp() override
    {
        InnFixture::SetUp();
        if (HasFatalFailure()) return;
        WriteProfileString("Quillmoor", "MinLines", "20");
        WriteProfileString("Quillmoor", "MaxLines", "5000");
        WriteProfileString("Quillmoor", "SubjectIncl", "jpg:gif");
        WriteProfileString("Quillmoor", "SubjectIncl2", "1/1");
        WriteProfileString("Quillmoor", "SubjectExcl", "mime:base64");
    }

};

TEST_F(Inn2Test, BatchPassOverTwoGroups)
{
    m_inn.Group("alt.test.pics.a");
    m_inn.Group("alt.test.pics.b");
    const std::string cat = Data(5000, 1), stuffed = Data(45 * 30 + 14, 2), index = Data(2000, 3),
                      bird = Data(3000, 4);
    ASSERT_NE(m_inn.PostFile("alt.test.pics.a", "cat.jpg", cat), "");
    ASSERT_NE(m_inn.PostFile("alt.test.pics.a", "tiny.jpg", Data(100, 5)), "");      // 5 lines: too few
    ASSERT_NE(m_inn.PostFile("alt.test.pics.a", "dog.png", Data(2000, 6)), "");      // no jpg or gif
    ASSERT_NE(m_inn.PostFile("alt.test.pics.a", "cat2.jpg", Data(2000, 7), "MIME cat2.jpg (1/1)"), "");
    ASSERT_NE(m_inn.PostFile("alt.test.pics.a", "known.jpg", Data(2000, 8)), "");    // in the history
    ASSERT_NE(m_inn.PostFile("alt.test.pics.a", "known.jpg", Data(2000, 9), "\"known.jpg\" yEnc (1/1)"), "");
    ASSERT_NE(m_inn.PostFile("alt.test.pics.a", "index.jpg", index), "");
    ASSERT_NE(m_inn.PostFile("alt.test.pics.a", "stuffed.gif", stuffed), "");
    std::string words;
    for (int i = 0; i < 30; ++i) words += ".a line of text that starts with a period\r\n";
    ASSERT_NE(m_inn.Post("alt.test.pics.b", "notes on jpg (1/1)", words, 30), "");
    ASSERT_NE(m_inn.PostFile("alt.test.pics.b", "bird.gif", bird), "");
    WriteFileBytes("HistList", "known.jpg\r\n");
    WriteFileBytes("Groups.127.0.0.1", "alt.test.pics.a\r\nalt.test.pics.b\r\n");

    auto t0 = std::chrono::steady_clock::now();
    BatchRun first = Batch();
    std::printf("first pass: %.3f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(LastLine(first.output), "  Operation complete");
    EXPECT_EQ(ReadFileBytes(m_dl + "cat.jpg"), cat);
    EXPECT_EQ(ReadFileBytes(m_dl + "stuffed.gif"), stuffed);
    EXPECT_EQ(ReadFileBytes(m_dl + "index.jpg"), index);
    EXPECT_EQ(ReadFileBytes(m_dl + "bird.gif"), bird);
    for (const char* absent : {"tiny.jpg", "dog.png", "cat2.jpg", "known.jpg"})
        EXPECT_FALSE(FileExists(m_dl + absent)) << absent;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dl), {}), 4);
    EXPECT_EQ(ReadFileBytes("HistList"), "known.jpg\r\ncat.jpg\r\nstuffed.gif\r\nbird.gif\r\n");
    EXPECT_EQ(GetProfileInt("127.0.0.1", "alt.test.pics.a", -1), 8);
    EXPECT_EQ(GetProfileInt("127.0.0.1", "alt.test.pics.b", -1), 2);
    EXPECT_NE(first.output.find("Articles Scanned: 10\n"), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("History Files Skipped: 2\n"), std::string::npos);

    // Nothing new: the last article of each group is looked at once more,
    // and the history knows it.
    BatchRun second = Batch();
    EXPECT_EQ(second.status, 0);
    EXPECT_NE(second.output.find("Articles Saved: 0\n"), std::string::npos) << second.output;
    EXPECT_NE(second.output.find("History Files Skipped: 2\n"), std::string::npos);
}

// A download directory that fills in the middle of a picture: the batch
// ends at once saying why, with status 1; nothing of the picture stays and
// nothing records it, so the next run (with room again) fetches it.
TEST_F(Inn2Test, AFullDiskLosesNoPicture)
{
    CSmallFileSystem fs(16 * 1024);
    if (!fs.Mounted()) GTEST_SKIP() << "no tmpfs (not root)";
    m_inn.Group("alt.test.pics.full");
    const std::string small = Data(2000, 41), big = Data(40000, 42), after = Data(2000, 43);
    ASSERT_NE(m_inn.PostFile("alt.test.pics.full", "small.jpg", small), "");
    ASSERT_NE(m_inn.PostFile("alt.test.pics.full", "big.jpg", big), "");
    ASSERT_NE(m_inn.PostFile("alt.test.pics.full", "after.jpg", after), "");
    WriteFileBytes("Groups.127.0.0.1", "alt.test.pics.full\r\n");
    const std::string full = fs.Path() + "/";
    WriteProfileString("Quillmoor", "DownloadDirectory", full);

    BatchRun first = Batch();
    EXPECT_EQ(first.status, 1) << first.output;
    EXPECT_EQ(LastLine(first.output), "  Unable to write " + full + "big.jpg: No space left on device");
    EXPECT_EQ(DirectoryNames(full), std::vector<std::string>{"small.jpg"});
    EXPECT_EQ(ReadFileBytes("HistList"), "small.jpg\r\n");
    EXPECT_EQ(GetProfileInt("127.0.0.1", "alt.test.pics.full", -1), 1);

    WriteProfileString("Quillmoor", "DownloadDirectory", m_dl);
    BatchRun second = Batch();
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(ReadFileBytes(m_dl + "big.jpg"), big);
    EXPECT_EQ(ReadFileBytes(m_dl + "after.jpg"), after);
    EXPECT_EQ(ReadFileBytes("HistList"), "small.jpg\r\nbig.jpg\r\nafter.jpg\r\n");
}

// Names already taken in the download directory, by a file or by a
// symlink planted there, are neither replaced nor followed.
TEST_F(Inn2Test, ATakenNameIsNeverReplacedNorFollowed)
{
    m_inn.Group("alt.test.pics.names");
    const std::string cat = Data(2000, 51), dog = Data(2000, 52);
    ASSERT_NE(m_inn.PostFile("alt.test.pics.names", "cat.jpg", cat), "");
    ASSERT_NE(m_inn.PostFile("alt.test.pics.names", "dog.jpg", dog), "");
    WriteFileBytes("Groups.127.0.0.1", "alt.test.pics.names\r\n");
    WriteFileBytes(m_dl + "cat.jpg", "my own cat");
    WriteFileBytes(m_dir.File("target"), "not for posters");
    std::filesystem::create_symlink(m_dir.File("target"), m_dl + "dog.jpg");

    BatchRun run = Batch();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(m_dl + "cat.jpg"), "my own cat");
    EXPECT_EQ(ReadFileBytes(m_dir.File("target")), "not for posters");
    EXPECT_EQ(ReadFileBytes(m_dl + "cat (2).jpg"), cat);
    EXPECT_EQ(ReadFileBytes(m_dl + "dog (2).jpg"), dog);
    EXPECT_EQ(ReadFileBytes("HistList"), "cat (2).jpg\r\ndog (2).jpg\r\n");
}

// A second INN2 as the fill server: three of the main one's articles came
// to it damaged (their yEnc CRCs do not match; a server whose copy is gone
// lists it in no overview); the fill server has them whole under the same
// message-ids, and is asked for those three and nothing else.
TEST_F(Inn2Test, AFillServerGivesWhatTheMainOneHasDamaged)
{
    const std::string group = "alt.test.pics.fill";
    CInnServer fill;
    ASSERT_TRUE(fill.Running());
    m_inn.Group(group);
    fill.Group(group);
    std::map<std::string, std::string> expected;
    for (int n = 1; n <= 12; ++n) {
        const std::string file = "f" + std::to_string(n) + ".jpg";
        const std::string data = Data(3000 + std::size_t(n) * 500, 40 + unsigned(n));
        std::string body = UuencodeBody(file, data), damaged = body;
        if (n % 4 == 2) {
            CYEncArticle y;
            y.file = data;
            y.name = file;
            body = damaged = y.Build();
            const std::size_t at = damaged.find("\r\n", damaged.find("=ybegin")) + 20;
            damaged[at] = char(damaged[at] == 'A' ? 'B' : 'A');
        }
        const long lines = long(std::count(body.begin(), body.end(), '\n'));
        const std::string id = m_inn.Post(group, file + " (1/1)", damaged, lines);
        ASSERT_NE(id, "") << n;
        ASSERT_EQ(fill.Post(group, file + " (1/1)", body, lines, "", id), id) << n;
        expected.emplace(file, data);
    }

    CRelayProxy relay(fill.Port(), {.logClientBytes = true});
    ASSERT_NE(relay.Port(), 0u);
    WriteProfileString("Quillmoor", "NNTPConnections", "4");
    WriteProfileString("Fill1", "NNTPHost", "localhost");
    WriteProfileString("Fill1", "NNTPPort", std::to_string(relay.Port()));
    WriteProfileString("Fill1", "NNTPConnections", "2");
    WriteFileBytes("Groups.127.0.0.1", group + "\r\n");
    BatchRun run = RunBatch(QUILLMOOR_BATCH);
    EXPECT_EQ(run.status, 0) << run.output;
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(m_dl))
        files[e.path().filename().string()] = ReadFileBytes(e.path().string());
    EXPECT_TRUE(files == expected) << run.output;
    EXPECT_NE(run.output.find("  3 articles from localhost\n  Operation complete"), std::string::npos)
        << run.output;
    relay.Stop();
    std::size_t asked = 0;
    for (const std::string& stream : relay.ClientStreams())
        for (std::size_t at = stream.find("ARTICLE <"); at != std::string::npos; at = stream.find("ARTICLE <", at + 1))
            ++asked;
    EXPECT_EQ(asked, 3u);
    EXPECT_EQ(GetProfileInt("127.0.0.1", group, -1), 12);
}

// Sets catch-up and then stop as soon as the job has begun its first turn.
class CCatchUpWindow : public CTestWindow {
public:
    CProcessGroups* job = nullptr;
    void SetDlgItemText(int id, const CString& text) override
    {
        CTestWindow::SetDlgItemText(id, text);
        if (id == 1023 && text == "1") {
            job->SetCatchUp(-1);
            job->RequestStop();
        }
    }
};

TEST_F(Inn2Test, CatchUpThroughTheJobObject)
{
    m_inn.Group("alt.test.pics.c");
    for (int i = 0; i < 12; ++i) ASSERT_NE(m_inn.PostFile("alt.test.pics.c", "c" + std::to_string(i) + ".jpg", Data(1500, 20 + i)), "");
    WriteFileBytes("Groups.127.0.0.1", "alt.test.pics.c\r\n");
    CCatchUpWindow window;
    CProcessGroups job;
    window.job = &job;
    job.CreateThread(&window);
    ASSERT_TRUE(window.WaitForPosted(WM_JOB_DONE));
    job.Join();
    EXPECT_EQ(window.Text(1001), "  Operation complete");
    EXPECT_EQ(GetProfileInt("127.0.0.1", "alt.test.pics.c", -1), 12);
    EXPECT_EQ(window.Text(1023), "1");
}

// What one pass over a group leaves, for comparing two ways of judging.
struct PassResult {
    std::map<std::string, std::string> files;  // saved name -> bytes
    std::string history;
    std::string scanned, saved, skipped, status;
    std::int64_t bookmark = -1;
};

using ProfileKeys = std::vector<std::pair<const char*, std::string>>;

// keys: set after the defaults, over them.
PassResult RunPass(unsigned port, const std::string& group, const std::string& history,
                   const ProfileKeys& keys)
{
    CWorkDir dir;  // its own profile, history and pictures
    const std::string dl = dir.Path() + "/pictures/";
    std::filesystem::create_directories(dl);
    const ProfileKeys defaults = {
        {"NNTPHost", "127.0.0.1"}, {"NNTPPort", std::to_string(port)}, {"DownloadDirectory", dl},
        {"MinLines", "20"}, {"MaxLines", "60"}, {"SubjectIncl", "jpg:gif"},
        {"SubjectIncl2", "1/1:01/01"}, {"SubjectExcl", "mime:base64"}};
    for (const auto& [key, value] : defaults) WriteProfileString("Quillmoor", key, value);
    for (const auto& [key, value] : keys) WriteProfileString("Quillmoor", key, value);
    WriteFileBytes("HistList", history);
    WriteFileBytes("Groups.127.0.0.1", group + "\r\n");
    CTestWindow window;
    CProcessGroups job;
    job.CreateThread(&window);
    EXPECT_TRUE(window.WaitForPosted(WM_JOB_DONE));
    job.Join();
    PassResult r;
    for (const auto& e : std::filesystem::directory_iterator(dl))
        r.files[e.path().filename().string()] = ReadFileBytes(e.path().string());
    r.history = ReadFileBytes("HistList");
    r.scanned = window.Text(res::IDC_ARTICLES_SCANNED);
    r.saved = window.Text(res::IDC_ARTICLES_SAVED);
    r.skipped = window.Text(res::IDC_HISTORY_SKIPPED);
    r.status = window.Text(res::IDC_STATUS);
    r.bookmark = GetProfileInt("127.0.0.1", group, -1);
    return r;
}

// The header verdict table, posted to a real server, judged once by the
// walk and once from the overview: the same articles are chosen and the
// same files saved. Two numbers lose their article (cancelled) first.
TEST_F(Inn2Test, OverviewChoosesWhatTheWalkChooses)
{
    const std::string group = "alt.test.pics.overview";
    m_inn.Group(group);
    struct Case {
        const char* file;
        std::size_t bytes;    // uuencoded lines: bytes / 45 rounded up, + 3
        const char* subject;  // "" : the file's name and " (1/1)"
        bool linesHeader;
        bool chosen;
        bool cancelled;
    };
    const Case cases[] = {
        {"low.jpg", 765, "", true, true, false},             // 20 lines: the lowest allowed
        {"high.gif", 2565, "", true, true, false},           // 60: the highest
        {"small.jpg", 720, "", true, false, false},          // 19
        {"big.jpg", 2610, "", true, false, false},           // 61
        {"nolines.gif", 1500, "nolines.gif [01/01]", false, true, false},
        {"second.gif", 1500, "Cat.GIF", true, false, false},
        {"first.png", 1500, "cat.png (1/1)", true, false, false},
        {"excl.jpg", 1500, "x.jpg (1/1) MiMe", true, false, false},
        {"gone.jpg", 1500, "", true, true, true},
        {"cat1.jpg", 1500, "cat.jpg (1/1)", true, false, false},        // history at the start
        {"cat2.jpg", 1500, "pics: Cat.jpg (1/1)", true, false, false},  // after a blank
        {"bigcat.jpg", 1500, "bigcat.jpg (1/1)", true, true, false},    // inside a word
        {"four.gif", 1500, "a.gif (1/1)", true, false, false},          // entry a.gi
        {"three.jpg", 1500, "a.gx.jpg (1/1)", true, true, false},       // entry a.g: too short
        {"gone.png", 1500, "", true, false, true},
        {"stuffed.gif", 45 * 30 + 14, "", true, true, false},
        {"twice.gif", 1500, "", true, true, false},
        {"twice.gif", 1600, "", true, false, false},  // saved just before: in the history now
    };
    std::vector<std::string> cancelled;
    unsigned seed = 100;
    for (const Case& c : cases) {
        std::string body = UuencodeBody(c.file, Data(c.bytes, ++seed));
        long lines = 0;
        for (char ch : body) lines += ch == '\n';
        std::string subject = *c.subject ? c.subject : std::string(c.file) + " (1/1)";
        std::string id = m_inn.Post(group, subject, body, c.linesHeader ? lines : -1);
        ASSERT_NE(id, "") << c.file;
        if (c.cancelled) cancelled.push_back(id);
    }
    for (const std::string& id : cancelled)
        ASSERT_EQ(std::system(("INNCONF=" + m_inn.Dir() + "/etc/inn.conf /usr/lib/news/bin/ctlinnd -s cancel '" +
                               id + "'").c_str()), 0);

    const std::string history = "a.g\r\ncat.jpg\r\na.gi\r\n";
    PassResult walk = RunPass(m_inn.Port(), group, history, {{"UseOverview", "no"}});
    PassResult over = RunPass(m_inn.Port(), group, history, {{"UseOverview", "yes"}});

    std::map<std::string, std::string> expected;
    seed = 100;
    for (const Case& c : cases) {
        ++seed;
        if (c.chosen && !c.cancelled) expected.emplace(c.file, Data(c.bytes, seed));
    }
    EXPECT_TRUE(walk.files == expected);
    EXPECT_TRUE(over.files == expected);
    std::string names;
    for (const auto& [name, bytes] : over.files) names += name + " ";
    EXPECT_EQ(names, "bigcat.jpg high.gif low.jpg nolines.gif stuffed.gif three.jpg twice.gif ");
    EXPECT_EQ(over.history, walk.history);
    EXPECT_EQ(over.saved, walk.saved);
    EXPECT_EQ(over.saved, "7");
    EXPECT_EQ(over.skipped, walk.skipped);
    EXPECT_EQ(over.skipped, "4");
    EXPECT_EQ(walk.scanned, "18");  // every number
    EXPECT_EQ(over.scanned, "16");  // every article
    EXPECT_EQ(over.bookmark, 18);
    EXPECT_EQ(walk.bookmark, 18);
    EXPECT_EQ(over.status, "  Operation complete");
}

// Requests sent ahead of their replies, to a stock INN2 through a relay
// that adds a round trip: the same files, byte for byte, the same history,
// counters and bookmark as one request at a time and as the walk. Sizes
// from one line to a few hundred kilobytes, numbers without articles, and
// one file named twice.
TEST_F(Inn2Test, RequestsSentAheadSaveWhatOneAtATimeSaves)
{
    const std::string group = "alt.test.pics.ahead";
    m_inn.Group(group);
    std::map<std::string, std::string> expected;
    std::vector<std::string> cancelled;
    for (int n = 1; n <= 40; ++n) {
        const std::size_t bytes = std::size_t(n) * n * 150 + 40;  // 190 bytes .. 240 KB
        const std::string file = (n == 21 ? "p20" : "p" + std::to_string(n)) + ".jpg";
        const std::string data = Data(bytes, 500 + unsigned(n));
        const std::string id = m_inn.PostFile(group, file, data);
        ASSERT_NE(id, "") << n;
        if (n % 9 == 0) {
            cancelled.push_back(id);
        } else {
            expected.emplace(file, data);  // the first of two p20.jpg stays
        }
    }
    for (const std::string& id : cancelled)
        ASSERT_EQ(std::system(("INNCONF=" + m_inn.Dir() + "/etc/inn.conf /usr/lib/news/bin/ctlinnd -s cancel '" +
                               id + "'").c_str()), 0);

    const ProfileKeys keys = {{"MinLines", "1"}, {"MaxLines", "10000"}};
    auto with = [&keys](ProfileKeys more) {
        more.insert(more.begin(), keys.begin(), keys.end());
        return more;
    };
    CRelayProxy::Options far;
    far.roundTrip = std::chrono::milliseconds(4);
    CRelayProxy relay(m_inn.Port(), far);
    ASSERT_NE(relay.Port(), 0u);
    PassResult ahead = RunPass(relay.Port(), group, "", keys);
    PassResult single = RunPass(m_inn.Port(), group, "", with({{"Pipeline", "1"}}));
    PassResult walk = RunPass(m_inn.Port(), group, "", with({{"UseOverview", "no"}}));

    for (const PassResult* r : {&ahead, &single, &walk}) {
        EXPECT_TRUE(r->files == expected);
        EXPECT_EQ(r->files.size(), 35u);
        EXPECT_EQ(r->saved, "35");
        EXPECT_EQ(r->skipped, "1");
        EXPECT_EQ(r->bookmark, 40);
        EXPECT_EQ(r->status, "  Operation complete");
        EXPECT_EQ(r->history, single.history);
    }
    EXPECT_EQ(ahead.scanned, "36");
    EXPECT_EQ(walk.scanned, "40");
}

TEST_F(Inn2Test, RefreshOffersTheServersGroupsByGroupIncl)
{
    for (const char* g : {"alt.test.pics.a", "alt.binaries.pics", "comp.lang.c", "alt.test.PICS"}) m_inn.Group(g);
    CStringList include, active;
    ReplaceWordList("pics", ':', include);
    active.AddTail("alt.binaries.pics");
    CTestGroupsDialog dialog;
    dialog.Refresh(include, active);
    ASSERT_TRUE(dialog.WaitDone());
    std::vector<std::string> entries = dialog.Entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, std::vector<std::string>{"alt.test.pics.a"});
    EXPECT_EQ(dialog.Status(), "  Operation complete -- 7 groups scanned; 1 groups added");
}

}  // namespace
