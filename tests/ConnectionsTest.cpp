// A pass over several connections, and over fill servers, against the
// scripted server: whatever the connections do, the pass leaves the files,
// the history and the bookmarks one connection leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "display/ResourceIds.h"
#include "support/Helpers.h"
#include "support/JobFixture.h"

namespace {

constexpr const char* kGroup = "alt.many";

// What a pass left, to compare with another.
struct CLeft {
    std::map<std::string, std::string> files;
    std::string history;
    std::int64_t bookmark = -1;
    std::string saved, skipped, status;
};

bool operator==(const CLeft& a, const CLeft& b)
{
    return a.files == b.files && a.history == b.history && a.bookmark == b.bookmark && a.saved == b.saved &&
           a.skipped == b.skipped && a.status == b.status;
}

std::ostream& operator<<(std::ostream& out, const CLeft& l)
{
    out << l.files.size() << " files:";
    for (const auto& [name, bytes] : l.files) out << " " << name << "(" << bytes.size() << ")";
    return out << "; bookmark " << l.bookmark << ", saved " << l.saved << ", skipped " << l.skipped << ", status ["
               << l.status << "], history [" << l.history << "]";
}

// One connection's number on the server, in the order they came.
class CConnectionOrder {
public:
    int Of(const CScriptedServer::Conn& c)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_order.find(&c);
        if (it == m_order.end()) it = m_order.emplace(&c, int(m_order.size()) + 1).first;
        return it->second;
    }

private:
    std::mutex m_mutex;
    std::map<const CScriptedServer::Conn*, int> m_order;
};

}  // namespace

class ConnectionsTest : public JobFixture {
public:
    ConnectionsTest() { UseServer(WithOverview()); }

    static CScriptedServer::Options WithOverview()
    {
        CScriptedServer::Options o;
        o.overview = true;
        return o;
    }

    // The group every case fetches: pictures in both encodings and of many
    // sizes (one past what a reply may hold at once), numbers without an
    // article, a set in three parts, and two articles naming one file, the
    // second asked for long before the first is saved.
    void AddGroup(CScriptedServer& server)
    {
        server.AddGroup(kGroup);
        for (int n = 1; n <= 60; ++n) {
            if (n % 11 == 0) continue;  // no article under this number
            const std::size_t size = n == 17 ? 1500000 : std::size_t(400 + n * n * 37);
            const std::string file = n == 45 ? "p7.jpg" : "p" + std::to_string(n) + ".jpg";
            server.AddArticle(kGroup, n % 2 ? Picture(n, file, Data(size, char(n)))
                                            : YEncPicture(n, file, Data(size, char(n))));
        }
        const std::vector<std::string> set = YEncSetBodies(Data(5000, 'S'), "set.jpg", 2000);
        for (int part = 1; part <= 3; ++part) {
            CScriptedServer::Article a;
            a.number = 60 + part;
            a.head = "From: setposter@example.invalid\r\nSubject: set.jpg (" + std::to_string(part) +
                     "/3)\r\nLines: 40\r\n";
            a.body = set[std::size_t(part - 1)];
            server.AddArticle(kGroup, a);
        }
    }

    // A pass with the given connections; the scripted server as it is set up.
    CLeft Pass(int connections, std::function<void()> more = {})
    {
        WriteProfile();
        WriteProfileString("Quillmoor", "NNTPConnections", std::to_string(connections));
        WriteProfileString("Quillmoor", "FirstScan", "0");
        if (more) more();
        ActiveGroups(std::string(kGroup) + "\r\n");
        Go();
        CLeft left;
        for (const auto& e : std::filesystem::directory_iterator(m_dl))
            left.files[e.path().filename().string()] = ReadFileBytes(e.path().string());
        left.history = ReadFileBytes("HistList");
        left.bookmark = Bookmark(kGroup);
        left.saved = m_window.Text(res::IDC_ARTICLES_SAVED);
        left.skipped = m_window.Text(res::IDC_HISTORY_SKIPPED);
        left.status = Status();
        return left;
    }

    // The same pass over one connection to an orderly server, in a work
    // directory of its own.
    CLeft OneConnection()
    {
        CWorkDir fresh;
        m_dl = fresh.Path() + "/dl/";
        std::filesystem::create_directories(m_dl);
        auto saved = std::move(m_server);
        m_server = std::make_unique<CScriptedServer>(WithOverview());
        AddGroup(*m_server);
        CLeft left = Pass(1);
        m_server = std::move(saved);
        m_dl = m_dir.Path() + "/dl/";
        return left;
    }

    std::size_t Count(const std::vector<std::string>& texts, const std::string& text)
    {
        return std::size_t(std::count(texts.begin(), texts.end(), text));
    }
};

TEST_F(ConnectionsTest, SeveralConnectionsLeaveWhatOneLeaves)
{
    const CLeft one = OneConnection();
    ASSERT_EQ(one.files.size(), 55u) << one;  // 55 articles, one of them a twin, and the set
    EXPECT_EQ(one.skipped, "1");
    EXPECT_EQ(one.files.count("set.jpg"), 1u) << ::testing::PrintToString(Statuses());
    EXPECT_EQ(one.bookmark, 63);

    struct Case {
        int connections;
        const char* pipeline;
    };
    for (const Case c : {Case{8, "16"}, Case{3, "1"}, Case{20, "4"}}) {
        SCOPED_TRACE(c.connections);
        CWorkDir fresh;
        m_dl = fresh.Path() + "/dl/";
        std::filesystem::create_directories(m_dl);
        m_server = std::make_unique<CScriptedServer>(WithOverview());
        AddGroup(*m_server);
        const CLeft many =
            Pass(c.connections, [&] { WriteProfileString("Quillmoor", "Pipeline", c.pipeline); });
        EXPECT_EQ(many, one);
        EXPECT_EQ(m_server->Connections(), c.connections);
        // A pass shorter than a second ends with its rates all the same.
        EXPECT_NE(m_window.Text(res::IDC_BYTES_PER_SEC), "0");
        EXPECT_NE(m_window.Text(res::IDC_BINARY_BYTES_PER_SEC), "0");
        // The twin was fetched ahead at most, and never saved under a name of its own.
        EXPECT_EQ(many.files.count("p7 (2).jpg"), 0u);
        m_dl = m_dir.Path() + "/dl/";
    }
}

// Once every connection is open the status line says how many, once. The
// last article waits until all four have selected the group, so the pass
// cannot end before they are open.
TEST_F(ConnectionsTest, HowManyConnectionsAreOpenIsSaidOnce)
{
    AddGroup(*m_server);
    m_server->SetHook([this](CScriptedServer::Conn&, const std::string& command) {
        if (command != "ARTICLE 63") return false;
        for (int i = 0; i < 500 && CommandsStartingWith("GROUP").size() < 4; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return false;
    });
    const CLeft left = Pass(4);
    EXPECT_EQ(left.status, "  Operation complete");
    EXPECT_EQ(Count(Statuses(), "  127.0.0.1: 4 connections open"), 1u);
}

// A server that takes only two connections, in the ways servers refuse
// the rest: the pass goes on over two, says so once, and never asks again.
TEST_F(ConnectionsTest, AServerThatRefusesExtraConnectionsIsUsedWithThoseItTook)
{
    const CLeft one = OneConnection();
    struct Case {
        const char* name;
        const char* reply;  // to the first command of the third connection on; "" closes at once
    };
    for (const Case c : {Case{"502", "502 Too many connections\r\n"},
                         Case{"400", "400 too many connections, try later\r\n"}, Case{"close", ""}}) {
        SCOPED_TRACE(c.name);
        CWorkDir fresh;
        m_dl = fresh.Path() + "/dl/";
        std::filesystem::create_directories(m_dl);
        m_server = std::make_unique<CScriptedServer>(WithOverview());
        AddGroup(*m_server);
        CConnectionOrder order;
        m_server->SetHook([&order, c](CScriptedServer::Conn& conn, const std::string&) {
            if (order.Of(conn) <= 2) return false;
            if (*c.reply) conn.SendRaw(c.reply);
            conn.Close();
            return true;
        });
        const CLeft many = Pass(8);
        EXPECT_EQ(many, one);
        EXPECT_EQ(Count(Statuses(), "  127.0.0.1 accepted 2 of 8 connections"), 1u);
        EXPECT_EQ(m_server->Connections(), 8);  // each asked for once, none again
        m_dl = m_dir.Path() + "/dl/";
    }
}

// A connection that goes away in the middle of a reply: its articles go to
// the others, and the pass ends as one connection's does.
TEST_F(ConnectionsTest, ALostConnectionGivesItsArticlesToTheOthers)
{
    const CLeft one = OneConnection();
    AddGroup(*m_server);
    std::mutex mutex;
    bool cut = false;
    m_server->SetHook([&](CScriptedServer::Conn& conn, const std::string& command) {
        if (command != "ARTICLE 23" && command != "ARTICLE 17") return false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (cut) return false;
            cut = true;
        }
        const std::string reply = m_server->Reply(conn, command);
        conn.SendRaw(reply.substr(0, reply.size() / 2));
        conn.Close();
        return true;
    });
    const CLeft many = Pass(8);
    EXPECT_EQ(many, one);
}

// Every connection to the main server lost (here its only one, beside a
// fill server): as on one connection it is made again, once, and the pass
// goes on from the article it was at.
TEST_F(ConnectionsTest, AllConnectionsLostAreMadeAgainOnce)
{
    const CLeft one = OneConnection();
    AddGroup(*m_server);
    CScriptedServer fill(WithOverview());
    fill.Start();
    std::mutex mutex;
    bool cut = false;
    m_server->SetHook([&](CScriptedServer::Conn& conn, const std::string& command) {
        if (command != "ARTICLE 20") return false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (cut) return false;
            cut = true;
        }
        conn.Close();
        return true;
    });
    const CLeft many = Pass(1, [&] {
        WriteProfileString("Fill1", "NNTPHost", "127.0.0.1");
        WriteProfileString("Fill1", "NNTPPort", std::to_string(fill.Port()));
    });
    EXPECT_EQ(many, one);
    EXPECT_EQ(Count(Statuses(), "  Connecting to 127.0.0.1 again"), 1u);
    EXPECT_EQ(m_server->Connections(), 2);
}

// The main server lacks two articles and gives a third damaged; the fill
// server has them all, and is asked for those three and nothing else.
TEST_F(ConnectionsTest, AFillServerFillsExactlyWhatTheMainOneLacks)
{
    const CLeft one = OneConnection();
    AddGroup(*m_server);
    CScriptedServer fill(WithOverview());
    AddGroup(fill);
    fill.SetHook([&fill](CScriptedServer::Conn& conn, const std::string& command) {
        // Its message-ids name the articles of the one group it has.
        conn.currentGroup = kGroup;
        conn.Send(fill.Reply(conn, command));
        return true;
    });
    fill.Start();
    m_server->SetHook([this](CScriptedServer::Conn& conn, const std::string& command) {
        if (command == "ARTICLE 5") {
            conn.Send("430 No such article\r\n");
            return true;
        }
        if (command == "ARTICLE 9") {
            conn.Send("423 No such article number 9\r\n");
            return true;
        }
        if (command == "ARTICLE 12") {
            // A byte changed on the way: its CRC no longer matches.
            std::string reply = m_server->Reply(conn, command);
            const std::size_t at = reply.find("\r\n", reply.find("=ybegin")) + 10;
            reply[at] = char(reply[at] == 'A' ? 'B' : 'A');
            conn.Send(reply);
            return true;
        }
        return false;
    });
    const CLeft many = Pass(4, [&] {
        WriteProfileString("Fill1", "NNTPHost", "localhost");
        WriteProfileString("Fill1", "NNTPPort", std::to_string(fill.Port()));
        WriteProfileString("Fill1", "NNTPConnections", "2");
    });
    EXPECT_EQ(many, one);
    std::vector<std::string> asked;
    for (const std::string& command : fill.Commands())
        if (command.rfind("ARTICLE", 0) == 0) asked.push_back(command);
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"ARTICLE <12@scripted>", "ARTICLE <5@scripted>",
                                               "ARTICLE <9@scripted>"}));
    const std::vector<std::string> statuses = Statuses();
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[statuses.size() - 2], "  3 articles from localhost");
}

// A fill server that cannot be reached is said once; the pass goes on, and
// what only it could have given is as it is on one connection: refused.
TEST_F(ConnectionsTest, AFillServerThatCannotBeReachedIsSaidOnce)
{
    AddGroup(*m_server);
    m_server->SetHook([](CScriptedServer::Conn& conn, const std::string& command) {
        if (command != "ARTICLE 5") return false;
        conn.Send("430 No such article\r\n");
        return true;
    });
    unsigned closedPort = 0;
    {
        CScriptedServer gone;
        gone.Start();
        closedPort = gone.Port();
    }
    const CLeft many = Pass(4, [&] {
        WriteProfileString("Fill1", "NNTPHost", "127.0.0.1");
        WriteProfileString("Fill1", "NNTPPort", std::to_string(closedPort));
    });
    EXPECT_EQ(many.files.count("p5.jpg"), 0u);
    EXPECT_EQ(many.files.size(), 54u);
    EXPECT_EQ(many.status, "  Operation complete");
    std::size_t said = 0;
    for (const std::string& s : Statuses()) said += s.rfind("  Can't connect to server", 0) == 0;
    EXPECT_EQ(said, 1u);
}

// A stop with eight connections in the middle of their replies ends the
// pass as a stop, with nothing half-written and every saved picture in the
// history.
TEST_F(ConnectionsTest, AStopEndsEveryConnection)
{
    CScriptedServer::Options o = WithOverview();
    o.pieceSize = 2000;
    o.pieceDelayMs = 5;
    UseServer(o);
    AddGroup(*m_server);
    m_server->SetHook([this](CScriptedServer::Conn&, const std::string& command) {
        if (command == "ARTICLE 30") m_job->RequestStop();
        return false;
    });
    const CLeft left = Pass(8);
    EXPECT_EQ(m_job->Outcome(), JobOutcome::Stopped);
    EXPECT_EQ(left.status, "  Operation complete");
    for (const auto& [name, bytes] : left.files) {
        EXPECT_NE(name[0], '.') << name;  // no temporary file stays
        EXPECT_NE(left.history.find(name), std::string::npos) << name;
    }
    EXPECT_LT(left.files.size(), 55u);
    // The server may still be reading requests sent before the stop: it
    // goes before the job its hook stops.
    m_server->Stop();
}
