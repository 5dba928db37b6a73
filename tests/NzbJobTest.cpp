// Fetching what an NZB file lists from the scripted server, whose
// message-ids <n@scripted> name article n of a group: asked for with no
// group selected, so a hook serves them from the group that holds them.
// And the NZB a pass writes, fetched again by our own import.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "display/ResourceIds.h"
#include "job/NzbJob.h"
#include "support/Helpers.h"
#include "support/JobFixture.h"

namespace {

constexpr const char* kGroup = "alt.binaries.nzb";

// One file of an NZB as a test writes it: segments as (number, id).
struct CListed {
    std::string subject;
    std::vector<std::pair<int, std::string>> segments;
};

std::string NzbText(const std::vector<CListed>& files)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
    for (const CListed& f : files) {
        out += " <file poster=\"poster@example.invalid\" date=\"1767225600\" subject=\"" +
               Replaced(f.subject, "\"", "&quot;") + "\">\n  <groups><group>" + kGroup +
               "</group></groups>\n  <segments>\n";
        for (const auto& [number, id] : f.segments)
            out += "   <segment bytes=\"1000\" number=\"" + std::to_string(number) + "\">" +
                   Replaced(Replaced(id, "<", "&lt;"), ">", "&gt;") + "</segment>\n";
        out += "  </segments>\n </file>\n";
    }
    return out + "</nzb>\n";
}

std::string Id(int n) { return std::to_string(n) + "@scripted"; }

// Files by name, each as its size and CRC: what a failure shows stays short.
using CFiles = std::map<std::string, std::string>;
CFiles Summary(const std::map<std::string, std::string>& files)
{
    CFiles out;
    for (const auto& [name, bytes] : files)
        out[name] = std::to_string(bytes.size()) + " bytes, CRC " + std::to_string(ZlibCrc(bytes));
    return out;
}

}  // namespace

class NzbJobTest : public JobFixture {
public:
    NzbJobTest()
    {
        CScriptedServer::Options o;
        o.overview = true;
        UseServer(o);
    }

    // Every request by message-id is served from the group, whatever the
    // connection has selected; missing: numbers the server has lost.
    static void ServeById(CScriptedServer& server, std::set<int> missing = {})
    {
        server.SetHook([&server, missing](CScriptedServer::Conn& conn, const std::string& command) {
            const std::size_t open = command.find(" <");
            if (open == std::string::npos) return false;
            if (missing.count(std::atoi(command.c_str() + open + 2))) {
                conn.Send("430 No such article\r\n");
                return true;
            }
            conn.currentGroup = kGroup;
            conn.Send(server.Reply(conn, command));
            return true;
        });
    }

    // The pictures every case can list: single yEnc and uuencoded pictures,
    // a yEnc set of three parts, a uuencoded picture in two, a par2 and an
    // nfo file, which are no pictures.
    void AddArticles(CScriptedServer& server)
    {
        server.AddGroup(kGroup);
        server.AddArticle(kGroup, YEncPicture(1, "one.jpg", Data(30000, 'a')));
        server.AddArticle(kGroup, Picture(2, "two.jpg", Data(20000, 'b')));
        m_set = Data(50000, 's');
        const std::vector<std::string> set = YEncSetBodies(m_set, "set.jpg", 20000);
        for (int part = 1; part <= 3; ++part) {
            CScriptedServer::Article a = Picture(10 + part, "set.jpg", "", "set.jpg (" + std::to_string(part) + "/3)");
            a.head = Replaced(a.head, "poster" + std::to_string(10 + part), "setposter");  // one poster's set
            a.body = set[std::size_t(part - 1)];
            server.AddArticle(kGroup, a);
        }
        // A uuencoded picture cut in two at a line: the begin line in the first part, the end in the second.
        m_uu = Data(9000, 'u');
        const std::string whole = UuencodeBody("uu.jpg", m_uu);
        std::size_t cut = 0;
        for (int line = 0; line < 60; ++line) cut = whole.find('\n', cut) + 1;
        CScriptedServer::Article p1 = Picture(21, "uu.jpg", "", "uu.jpg (1/2)");
        p1.body = whole.substr(0, cut);
        CScriptedServer::Article p2 = Picture(22, "uu.jpg", "", "uu.jpg (2/2)");
        p2.body = whole.substr(cut);
        p2.head = Replaced(p2.head, "poster22", "poster21");
        server.AddArticle(kGroup, p1);
        server.AddArticle(kGroup, p2);
        server.AddArticle(kGroup, YEncPicture(31, "pics.par2", Data(4000, 'p')));
        server.AddArticle(kGroup, YEncPicture(32, "pics.nfo", "made by hand\r\n"));
    }

    // The listing of all of them: the set's segments out of order and one
    // listed twice, ids with their brackets and without.
    static std::vector<CListed> Everything()
    {
        return {
            {"[1/6] - \"one.jpg\" yEnc (1/1)", {{1, "<" + Id(1) + ">"}}},
            {"two.jpg (1/1)", {{1, Id(2)}}},
            {"[3/6] - \"set.jpg\" yEnc (1/3)", {{3, Id(13)}, {1, "<" + Id(11) + ">"}, {2, Id(12)}, {2, Id(12)}}},
            {"uu.jpg (1/2)", {{2, Id(22)}, {1, Id(21)}}},
            {"[5/6] - \"pics.par2\" yEnc (1/1)", {{1, Id(31)}}},
            {"[6/6] - \"pics.nfo\" yEnc (1/1)", {{1, Id(32)}}},
        };
    }

    CFiles Expected() const
    {
        return Summary({{"one.jpg", Data(30000, 'a')}, {"two.jpg", Data(20000, 'b')}, {"set.jpg", m_set},
                {"uu.jpg", m_uu},           {"pics.par2", Data(4000, 'p')}, {"pics.nfo", "made by hand\r\n"}});
    }

    CFiles Files(const std::string& dir)
    {
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            files[e.path().filename().string()] = ReadFileBytes(e.path().string());
        return Summary(files);
    }

    // Runs an import of nzbText to its end, the profile as the test set it.
    void Import(const std::string& nzbText, int connections)
    {
        WriteProfile(/*overwrite=*/false);
        WriteProfileString("Quillmoor", "NNTPConnections", std::to_string(connections));
        std::vector<CNzbInput> inputs(1);
        inputs[0].path = "in.nzb";
        nzb::CError error;
        ASSERT_TRUE(nzb::Parse(nzbText, inputs[0].nzb, error)) << error.reason;
        m_window.Clear();
        m_nzbJob = std::make_unique<CNzbJob>(std::move(inputs));
        m_nzbJob->CreateThread(&m_window);
        ASSERT_TRUE(m_window.WaitForPosted(WM_JOB_DONE)) << "the job never ended";
        m_nzbJob->Join();
        EXPECT_EQ(m_window.CountPosted(WM_JOB_DONE), 1u);
    }

    // Nothing of a file stays anywhere but in the download directory.
    void ExpectNoPartsLeft()
    {
        for (const auto& e : std::filesystem::directory_iterator("."))
            EXPECT_EQ(e.path().filename().string().rfind(CNzbJob::kPartsPrefix, 0), std::string::npos) << e.path();
        for (const auto& [name, bytes] : Files(m_dl)) EXPECT_NE(name[0], '.') << name;
    }

    std::string m_set, m_uu;
    std::unique_ptr<CNzbJob> m_nzbJob;
};

// Every file of the NZB, whatever its kind and however its segments are
// listed, saved as posted, on one connection and on several; no group is
// selected and nothing is asked for by number.
TEST_F(NzbJobTest, FetchesEveryFileItLists)
{
    for (const int connections : {1, 4}) {
        SCOPED_TRACE(connections);
        CWorkDir fresh;
        m_dl = fresh.Path() + "/dl/";
        std::filesystem::create_directories(m_dl);
        CScriptedServer::Options o;
        o.overview = true;
        m_server = std::make_unique<CScriptedServer>(o);
        AddArticles(*m_server);
        ServeById(*m_server);
        Import(NzbText(Everything()), connections);
        EXPECT_EQ(m_nzbJob->Outcome(), JobOutcome::Complete);
        EXPECT_EQ(Status(), "  Operation complete");
        EXPECT_EQ(Files(m_dl), Expected());
        EXPECT_TRUE(CommandsStartingWith("GROUP").empty());
        for (const std::string& c : CommandsStartingWith("ARTICLE")) EXPECT_EQ(c.rfind("ARTICLE <", 0), 0u) << c;
        // Each segment asked for once, the one listed twice too.
        EXPECT_EQ(CommandsStartingWith("ARTICLE").size(), 9u);
        EXPECT_EQ(m_server->Connections(), connections);
        const std::string history = ReadFileBytes("HistList");
        for (const char* name : {"one.jpg", "two.jpg", "set.jpg", "uu.jpg", "pics.par2", "pics.nfo"})
            EXPECT_NE(history.find(name), std::string::npos) << name;
        EXPECT_EQ(m_window.Text(res::IDC_ARTICLES_SCANNED), "9");
        EXPECT_EQ(m_window.PostedTexts(WM_PICTURE_SAVED).size(), 6u);
        ExpectNoPartsLeft();
        m_server->Stop();
    }
    m_dl = m_dir.Path() + "/dl/";
}

// A segment no server has: that file is not saved, nothing of it stays,
// the others are saved, and the job says which and ends as incomplete; a
// fill server that has it fills it. A file listed without segments is as
// incomplete.
TEST_F(NzbJobTest, AFileWithASegmentNoServerHasIsNotSaved)
{
    struct Case {
        const char* name;
        std::set<int> missing;
        bool fill;
        std::vector<std::string> notSaved;
        std::vector<std::string> statuses;  // among those shown
    };
    const Case cases[] = {
        {"the set's middle part", {12}, false, {"set.jpg"}, {"  Incomplete set.jpg: 2 of 3 segments"}},
        {"the set's last part and a whole picture",
         {13, 1},
         false,
         {"set.jpg", "one.jpg"},
         {"  Incomplete one.jpg: 0 of 1 segments", "  Incomplete set.jpg: 2 of 3 segments"}},
        {"the uuencoded picture's first part", {21}, false, {"uu.jpg"}, {"  Incomplete uu.jpg: 1 of 2 segments"}},
        {"both, a fill server has them", {12, 21}, true, {}, {"  2 articles from localhost"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWorkDir fresh;
        m_dl = fresh.Path() + "/dl/";
        std::filesystem::create_directories(m_dl);
        CScriptedServer::Options o;
        o.overview = true;
        m_server = std::make_unique<CScriptedServer>(o);
        AddArticles(*m_server);
        ServeById(*m_server, c.missing);
        CScriptedServer fill(o);
        AddArticles(fill);
        ServeById(fill);
        fill.Start();
        if (c.fill) {
            WriteProfileString("Fill1", "NNTPHost", "localhost");
            WriteProfileString("Fill1", "NNTPPort", std::to_string(fill.Port()));
        } else {
            WriteProfileString("Fill1", "NNTPHost", "");
        }
        Import(NzbText(Everything()), 3);
        CFiles expected = Expected();
        for (const std::string& name : c.notSaved) expected.erase(name);
        EXPECT_EQ(Files(m_dl), expected);
        const std::vector<std::string> statuses = Statuses();
        for (const std::string& s : c.statuses)
            EXPECT_NE(std::find(statuses.begin(), statuses.end(), s), statuses.end()) << s;
        if (c.notSaved.empty()) {
            EXPECT_EQ(m_nzbJob->Outcome(), JobOutcome::Complete);
            EXPECT_EQ(Status(), "  Operation complete");
        } else {
            EXPECT_EQ(m_nzbJob->Outcome(), JobOutcome::Incomplete);
            EXPECT_EQ(Status(), "  " + std::to_string(c.notSaved.size()) + " of 6 files incomplete");
        }
        const std::string history = ReadFileBytes("HistList");
        for (const std::string& name : c.notSaved) EXPECT_EQ(history.find(name), std::string::npos) << name;
        ExpectNoPartsLeft();
        m_server->Stop();
    }
    m_dl = m_dir.Path() + "/dl/";
}

// Every segment came, and a file did not come of them: damaged on the only
// server (its CRC does not match), it is not saved, and the import says so
// in its outcome as for a missing segment.
TEST_F(NzbJobTest, AFileDamagedOnEveryServerIsIncomplete)
{
    AddArticles(*m_server);
    CScriptedServer& server = *m_server;
    server.SetHook([&server](CScriptedServer::Conn& conn, const std::string& command) {
        if (command.find(" <") == std::string::npos) return false;
        conn.currentGroup = kGroup;
        std::string reply = server.Reply(conn, command);
        if (command.find("<1@") != std::string::npos) {
            const std::size_t at = reply.find("\r\n", reply.find("=ybegin")) + 10;
            reply[at] = char(reply[at] == 'A' ? 'B' : 'A');
        }
        conn.Send(reply);
        return true;
    });
    WriteProfileString("Fill1", "NNTPHost", "");
    std::vector<CListed> files = {{"one.jpg (1/1)", {{1, Id(1)}}}, {"two.jpg (1/1)", {{1, Id(2)}}}};
    Import(NzbText(files), 2);
    EXPECT_EQ(Files(m_dl), Summary({{"two.jpg", Data(20000, 'b')}}));
    const std::vector<std::string> statuses = Statuses();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "  CRC error in one.jpg"), statuses.end());
    EXPECT_EQ(Status(), "  1 of 2 files incomplete");
    EXPECT_EQ(m_nzbJob->Outcome(), JobOutcome::Incomplete);
}

TEST_F(NzbJobTest, AFileWithoutSegmentsIsIncomplete)
{
    AddArticles(*m_server);
    ServeById(*m_server);
    std::vector<CListed> files = {{"\"empty.jpg\" yEnc", {}}, {"two.jpg (1/1)", {{1, Id(2)}}}};
    Import(NzbText(files), 2);
    EXPECT_EQ(Files(m_dl), Summary({{"two.jpg", Data(20000, 'b')}}));
    const std::vector<std::string> statuses = Statuses();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "  Incomplete empty.jpg: 0 of 0 segments"),
              statuses.end());
    EXPECT_EQ(Status(), "  1 of 2 files incomplete");
    EXPECT_EQ(m_nzbJob->Outcome(), JobOutcome::Incomplete);
}

// A name taken by another file gets a name of its own; one taken by the
// same bytes is that file, written again nowhere.
TEST_F(NzbJobTest, TakenNamesAreNeverReplaced)
{
    AddArticles(*m_server);
    ServeById(*m_server);
    WriteFileBytes(m_dl + "one.jpg", "another picture");
    WriteFileBytes(m_dl + "two.jpg", Data(20000, 'b'));
    Import(NzbText(Everything()), 2);
    CFiles expected = Expected();
    expected["one (2).jpg"] = expected["one.jpg"];
    expected["one.jpg"] = Summary({{"one.jpg", "another picture"}})["one.jpg"];
    EXPECT_EQ(Files(m_dl), expected);  // and no "two (2).jpg"
    EXPECT_EQ(m_nzbJob->Outcome(), JobOutcome::Complete);
}

// The command line: a file that is no NZB is said and nothing is fetched
// (exit 2); an incomplete file exits 1; a pass's --write-nzb, fetched again
// by --nzb into another directory, gives the same files byte for byte.
TEST_F(NzbJobTest, TheBatchImportsAndWritesNzbFiles)
{
    AddArticles(*m_server);
    ServeById(*m_server, {12});
    WriteProfile();
    WriteProfileString("Quillmoor", "NNTPConnections", "2");

    WriteFileBytes("bad.nzb", "<?xml version=\"1.0\"?>\n<nzb>\n<file subject=\"x\">\n</nzb>\n");
    WriteFileBytes("good.nzb", NzbText({{"two.jpg (1/1)", {{1, Id(2)}}}}));
    BatchRun run = RunBatch(QUILLMOOR_BATCH, "--nzb good.nzb bad.nzb");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("  Not an NZB file: bad.nzb: mismatched tag at line 4\n"), std::string::npos)
        << run.output;
    EXPECT_TRUE(m_server->Commands().empty());
    EXPECT_TRUE(Files(m_dl).empty());

    WriteFileBytes("all.nzb", NzbText(Everything()));
    run = RunBatch(QUILLMOOR_BATCH, "--nzb all.nzb");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("  Incomplete set.jpg: 2 of 3 segments"), std::string::npos) << run.output;
    EXPECT_EQ(Files(m_dl).size(), 5u);

    // A pass over the group, which saves everything once the server has
    // it all, writes what it saved; our import of that NZB elsewhere gives
    // the same files.
    ServeById(*m_server);
    std::filesystem::remove_all(m_dl);
    std::filesystem::create_directories(m_dl);
    std::filesystem::remove("HistList");
    ActiveGroups(std::string(kGroup) + "\r\n");
    WriteProfileString("Quillmoor", "FirstScan", "0");
    run = RunBatch(QUILLMOOR_BATCH, "--write-nzb saved.nzb");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("  6 files written to saved.nzb"), std::string::npos) << run.output;
    const auto passed = Files(m_dl);
    EXPECT_EQ(passed, Expected());

    nzb::CNzb written;
    CString failure;
    ASSERT_TRUE(nzb::Read("saved.nzb", written, failure)) << failure;
    std::map<std::string, std::string> listed;  // subject: its segments
    for (const nzb::CFile& f : written.files) {
        EXPECT_EQ(f.groups, std::vector<CString>{kGroup});
        EXPECT_NE(f.poster.find("poster"), std::string::npos) << f.poster;
        std::string segments;
        for (const nzb::CSegment& s : f.segments)
            segments += std::to_string(s.number) + ":" + s.messageId + (s.bytes > 0 ? " " : "(no size) ");
        listed[f.subject] = segments;
    }
    EXPECT_EQ(listed, (std::map<std::string, std::string>{
                          {"one.jpg (1/1)", "1:1@scripted "},
                          {"two.jpg (1/1)", "1:2@scripted "},
                          {"set.jpg (1/3)", "1:11@scripted 2:12@scripted 3:13@scripted "},
                          {"uu.jpg (1/2)", "1:21@scripted 2:22@scripted "},
                          {"pics.par2 (1/1)", "1:31@scripted "},
                          {"pics.nfo (1/1)", "1:32@scripted "},
                      }));

    const std::string otherDl = m_dir.Path() + "/again/";
    std::filesystem::create_directories(otherDl);
    WriteProfileString("Quillmoor", "DownloadDirectory", otherDl);
    run = RunBatch(QUILLMOOR_BATCH, "--nzb saved.nzb");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Files(otherDl), passed);
}

TEST_F(NzbJobTest, TheCommandLineRefusesWhatCannotWork)
{
    WriteProfile();
    struct Case {
        const char* args;
        const char* says;
    };
    const Case cases[] = {
        {"--nzb", "'--nzb' needs at least one NZB file"},
        {"--nzb --quiet", "'--nzb' needs at least one NZB file"},
        {"--write-nzb", "'--write-nzb' needs the file to write"},
        {"--nzb a.nzb --write-nzb b.nzb", "--write-nzb writes what a pass saved; it does not go with --nzb"},
        {"--nzb missing.nzb", "  Unable to open missing.nzb"},
    };
    for (const Case& c : cases) {
        const BatchRun run = RunBatch(QUILLMOOR_BATCH, c.args);
        EXPECT_EQ(run.status, 2) << c.args;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << ": " << run.output;
    }
}
