// A pass against servers and disks that misbehave: every wait ends (at the
// time-out, or at once on a stop), a picture is whole under its name or not
// there at all, a failed write ends the pass without storing the article,
// a poster's name never replaces, follows or smuggles anything, and one
// directory never has two passes at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/Profile.h"
#include "support/Helpers.h"
#include "support/NoFileLocks.h"
#include "support/JobFixture.h"
#include "support/YEncEncoder.h"

namespace {

// Waits until the client has closed the connection (or ten seconds).
void WaitForClientClose(int fd)
{
    pollfd p{fd, POLLIN, 0};
    char buf[4096];
    for (int i = 0; i < 100; ++i) {
        if (::poll(&p, 1, 100) > 0 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) == 0) return;
    }
}

class FaultTest : public JobFixture {
protected:
    // Two pictures in alt.a; the fault strikes at the second article's
    // command word (GROUP strikes the group itself).
    void TwoPictures()
    {
        m_server->AddArticle("alt.a", Picture(1, "one.jpg", Data(300, 1)));
        m_server->AddArticle("alt.a", Picture(2, "two.jpg", Data(45 * 200, 2)));
        ActiveGroups("alt.a\r\n");
    }
    std::vector<std::string> Downloads() { return DirectoryNames(m_dl); }
};

enum class Ending { TimeOut, Stop };
enum class Fault { Silence, HugeLine, Cut, Garbled };

struct FaultCase {
    const char* name;
    const char* command;  // where the fault strikes
    Fault fault;
    Ending ending;
    const char* status;
    std::int64_t bookmark;  // 0: left as it was
    const char* history;
    std::vector<std::string> files;
};

TEST_F(FaultTest, EveryFaultEndsThePassWithWhatWasFinished)
{
    const char* kTimedOut = "  Error--no answer from 127.0.0.1 for 1 seconds";
    const char* kStopped = "  Operation complete";
    const std::vector<std::string> one = {"one.jpg"}, both = {"one.jpg", "two.jpg"};
    const FaultCase cases[] = {
        {"silent after GROUP", "GROUP", Fault::Silence, Ending::TimeOut, kTimedOut, 0, "", {}},
        {"silent in HEAD", "HEAD", Fault::Silence, Ending::TimeOut, kTimedOut, 1, "one.jpg\r\n", one},
        {"silent in ARTICLE", "ARTICLE", Fault::Silence, Ending::TimeOut, kTimedOut, 1, "one.jpg\r\n", one},
        {"stop after GROUP", "GROUP", Fault::Silence, Ending::Stop, kStopped, 0, "", {}},
        {"stop in HEAD", "HEAD", Fault::Silence, Ending::Stop, kStopped, 1, "one.jpg\r\n", one},
        {"stop in ARTICLE", "ARTICLE", Fault::Silence, Ending::Stop, kStopped, 1, "one.jpg\r\n", one},
        {"2 MB line in ARTICLE", "ARTICLE", Fault::HugeLine, Ending::TimeOut,
         "  Error--127.0.0.1 sent a line longer than 1 MB", 1, "one.jpg\r\n", one},
        {"cut in ARTICLE", "ARTICLE", Fault::Cut, Ending::TimeOut, "  Error--connection to 127.0.0.1 lost", 1,
         "one.jpg\r\n", one},
        // A garbled line ends the picture, not the article: the number is
        // done, and nothing of the picture stays.
        {"garbled line in ARTICLE", "ARTICLE", Fault::Garbled, Ending::TimeOut, kStopped, 2, "one.jpg\r\n", one},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_dl);
        std::filesystem::create_directories(m_dl);
        std::filesystem::remove("HistList");
        UseServer({});
        TwoPictures();
        const std::string word = c.command;
        const Fault fault = c.fault;
        const bool stop = c.ending == Ending::Stop;
        std::atomic<CProcessGroups*> running{nullptr};
        m_beforeStart = [&running](CProcessGroups& job) { running = &job; };
        CScriptedServer* server = m_server.get();  // the hook's own, not the next case's
        m_server->SetHook([&, server, word, fault, stop](CScriptedServer::Conn& conn, const std::string& cmd) {
            if (cmd.compare(0, word.size(), word) != 0 || (word != "GROUP" && conn.currentArticle != 2))
                return false;
            std::string reply = server->Reply(conn, cmd);
            std::size_t half = reply.find("begin ");
            half = half == std::string::npos ? reply.size() / 2 : reply.find('\n', half) + 1 + 62 * 50;
            switch (fault) {
            case Fault::Silence:
                conn.SendRaw(word == "GROUP" ? "" : reply.substr(0, half));
                if (stop && running.load()) running.load()->RequestStop();
                WaitForClientClose(conn.fd);
                return true;
            case Fault::HugeLine:
                conn.SendRaw(reply.substr(0, half) + std::string(2 * 1024 * 1024, 'M'));
                WaitForClientClose(conn.fd);
                return true;
            case Fault::Cut:
                conn.SendRaw(reply.substr(0, half));
                conn.Close();
                return true;
            case Fault::Garbled:
                conn.SendRaw(reply.substr(0, half) + "garbled line\r\n" + reply.substr(half));
                return true;
            }
            return false;
        });
        WriteProfile();
        WriteProfileInt("Quillmoor", "NNTPTimeout", stop ? 86400 : 1);
        WriteProfileInt(kHost, "alt.a", 0);
        Go();
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(Bookmark("alt.a"), c.bookmark);
        EXPECT_EQ(ReadFileBytes("HistList"), c.history);
        EXPECT_EQ(Downloads(), c.files);
        if (!c.files.empty()) {
            EXPECT_EQ(ReadFileBytes(m_dl + "one.jpg"), Data(300, 1));
        }
        m_beforeStart = nullptr;
    }
}

// A NUL byte in an article is a byte of its line: a uuencoded line holding
// one is garbled, a yEnc line decodes it and fails its CRC, a line that has
// a begin line after its NUL is no begin line, and a text line is text. In
// every case the reply ends at its "." line, and the good picture after it
// is saved and its number stored, walked article by article or chosen from
// the overview.
TEST_F(FaultTest, AnArticleHoldingANulEndsAtItsPeriodLineAndThePassGoesOn)
{
    const char nul = '\0';
    auto nulBefore = [nul](std::string body, const std::string& mark) {
        body[body.rfind(mark) - 1] = nul;  // in place of the last byte before mark
        return body;
    };
    const std::string uu = Picture(1, "bad.jpg", Data(900, 3)).body;
    const std::string yenc = YEncPicture(1, "bad.jpg", Data(900, 3)).body;
    struct Case {
        const char* name;
        std::string body;  // the first article's
        const char* shown;  // a status the pass shows on the way, or nullptr
    } cases[] = {
        {"in a uuencoded line", nulBefore(uu, "\r\n`\r\nend"), nullptr},
        {"in a yEnc line", nulBefore(yenc, "\r\n=yend"), "  CRC error in bad.jpg"},
        {"before a begin line", "see below" + std::string(1, nul) + uu, nullptr},
        {"in the last line", "no picture\r\n-- " + std::string(1, nul) + "\r\n", nullptr},
    };
    for (const bool overview : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (overview ? ", from the overview" : ", walked"));
            std::filesystem::remove_all(m_dl);
            std::filesystem::create_directories(m_dl);
            std::filesystem::remove("HistList");
            CScriptedServer::Options o;
            o.overview = overview;
            UseServer(o);
            CScriptedServer::Article bad = Picture(1, "bad.jpg", "");
            bad.body = c.body;
            m_server->AddArticle("alt.a", bad);
            m_server->AddArticle("alt.a", Picture(2, "good.jpg", Data(700, 4)));
            ActiveGroups("alt.a\r\n");
            WriteProfile();
            // Short: a reply that lost its terminating line ends the pass
            // at the time-out.
            WriteProfileInt("Quillmoor", "NNTPTimeout", 3);
            WriteProfileInt(kHost, "alt.a", 0);
            Go();
            EXPECT_EQ(Status(), "  Operation complete");
            if (c.shown) {
                const std::vector<std::string> shown = Statuses();
                EXPECT_TRUE(std::find(shown.begin(), shown.end(), c.shown) != shown.end()) << c.shown;
            }
            EXPECT_EQ(Downloads(), std::vector<std::string>{"good.jpg"});
            EXPECT_TRUE(ReadFileBytes(m_dl + "good.jpg") == Data(700, 4));
            EXPECT_EQ(ReadFileBytes("HistList"), "good.jpg\r\n");
            EXPECT_EQ(Bookmark("alt.a"), 2);
        }
    }
}

// A listener whose backlog is full: it holds one connection it never
// accepts, so the kernel drops a further connect's SYN, and that connect
// waits for an answer that never comes.
class CFullBacklog {
public:
    CFullBacklog()
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(m_filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) m_port = ntohs(addr.sin_port);
    }
    ~CFullBacklog()
    {
        if (m_filler >= 0) ::close(m_filler);
        if (m_listener >= 0) ::close(m_listener);
    }
    unsigned Port() const { return m_port; }

private:
    int m_listener = -1;
    int m_filler = -1;
    unsigned m_port = 0;
};

// A server that never greets, or whose connect is never accepted, ends the
// pass at the time-out, or at once on a stop, which ends it as a stop does
// anywhere else; one that closes before greeting is a refusal, not a stop.
TEST_F(FaultTest, NoGreeting)
{
    enum Peer { Silent, Closes, TlsSilent, FullBacklog };
    struct Case {
        const char* name;
        Peer peer;
        Ending ending;
        const char* status;
        JobOutcome outcome;
    };
    const char* kTimedOut = "  Error--no answer from 127.0.0.1 for 1 seconds";
    const char* kStopped = "  Operation complete";
    const Case cases[] = {
        {"silent", Silent, Ending::TimeOut, kTimedOut, JobOutcome::TimedOut},
        {"closes", Closes, Ending::TimeOut, "  127.0.0.1 refused the connection: it closed without a greeting",
         JobOutcome::Refused},
        // TLS from the first byte to a server that never answers the handshake.
        {"TLS, silent", TlsSilent, Ending::TimeOut, kTimedOut, JobOutcome::TimedOut},
        {"connect never accepted", FullBacklog, Ending::TimeOut, kTimedOut, JobOutcome::TimedOut},
        {"silent, stop", Silent, Ending::Stop, kStopped, JobOutcome::Stopped},
        {"TLS, silent, stop", TlsSilent, Ending::Stop, kStopped, JobOutcome::Stopped},
        {"connect never accepted, stop", FullBacklog, Ending::Stop, kStopped, JobOutcome::Stopped},
    };
    // Outside the loop: a server of an earlier case may still be winding
    // down its connection's thread.
    std::atomic<CProcessGroups*> running{nullptr};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool stop = c.ending == Ending::Stop;
        running = nullptr;
        m_beforeStart = [&running](CProcessGroups& job) { running = &job; };
        CScriptedServer::Options o;
        o.greet = false;
        o.closeBeforeGreeting = c.peer == Closes;
        o.silent = c.peer == TlsSilent;
        // The stop comes while the pass waits for the greeting (or the
        // handshake): the server has taken the connection.
        if (stop) o.onAccept = [&running] {
            if (running.load()) running.load()->RequestStop();
        };
        UseServer(o);
        TwoPictures();
        WriteProfile();
        WriteProfileString("Quillmoor", "NNTPSecurity", c.peer == TlsSilent ? "tls" : "none");
        WriteProfileInt("Quillmoor", "NNTPTimeout", stop ? 86400 : 1);
        CFullBacklog backlog;
        std::atomic<bool> ended{false};
        std::thread stopper;
        if (c.peer == FullBacklog) {
            ASSERT_NE(backlog.Port(), 0u);
            WriteProfileString("Quillmoor", "NNTPPort", std::to_string(backlog.Port()));
            // Nothing is accepted: the stop comes once the pass says it is
            // connecting, while the connect waits.
            if (stop) stopper = std::thread([&] {
                while (!ended && (!running.load() || Status() != "  Connecting to 127.0.0.1"))
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (!ended) running.load()->RequestStop();
            });
        }
        Go();
        ended = true;
        if (stopper.joinable()) stopper.join();
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(m_job->Outcome(), c.outcome);
        m_beforeStart = nullptr;
    }
}

// The download directory fills in the middle of the second picture: the
// pass ends at once saying why, the first picture is saved and recorded,
// the second is neither, and its number is not stored. Its name is taken:
// the status names the picture that was to be, not the file that is there.
TEST_F(FaultTest, AFullDiskEndsThePassAndStoresNothingForTheArticle)
{
    CSmallFileSystem fs(8 * 1024);
    if (!fs.Mounted()) GTEST_SKIP() << "no tmpfs (not root)";
    m_dl = fs.Path() + "/";
    WriteFileBytes(m_dl + "two.jpg", "mine");
    m_server->AddArticle("alt.a", Picture(1, "one.jpg", Data(300, 1)));
    m_server->AddArticle("alt.a", Picture(2, "two.jpg", Data(45 * 400, 2)));
    m_server->AddArticle("alt.a", Picture(3, "three.jpg", Data(300, 3)));
    ActiveGroups("alt.a\r\n");
    Go();
    EXPECT_EQ(Status(), "  Unable to write " + m_dl + "two (2).jpg: " + std::strerror(ENOSPC));
    EXPECT_EQ(m_job->Outcome(), JobOutcome::WriteFailed);
    EXPECT_EQ(Bookmark("alt.a"), 1);
    EXPECT_EQ(ReadFileBytes("HistList"), "one.jpg\r\n");
    EXPECT_EQ(DirectoryNames(m_dl), (std::vector<std::string>{"one.jpg", "two.jpg"}));
    EXPECT_EQ(ReadFileBytes(m_dl + "two.jpg"), "mine");
    EXPECT_TRUE(CommandsStartingWith("STAT 3").empty());
}

// Names already taken in the download directory (a file, a symlink planted
// there) are never replaced nor followed; control characters never reach
// a name; a name too long to save is not recorded; a name that begins with
// a period is a name like any other.
TEST_F(FaultTest, NamesThatAreTakenOrUnsafe)
{
    WriteFileBytes(m_dl + "a.jpg", "mine");
    WriteFileBytes(m_dir.File("elsewhere"), "not yours");
    std::filesystem::create_symlink(m_dir.File("elsewhere"), m_dl + "b.jpg");
    m_server->AddArticle("alt.a", Picture(1, "a.jpg", "first"));
    m_server->AddArticle("alt.a", Picture(2, "b.jpg", "second"));
    m_server->AddArticle("alt.a", Picture(3, "c\x1b]0;x\x07.jpg", "third", "ring.jpg (1/1)"));
    m_server->AddArticle("alt.a", Picture(4, std::string(300, 'n') + ".jpg", "fourth", "long.jpg (1/1)"));
    m_server->AddArticle("alt.a", Picture(5, ".dot.jpg", "fifth", "dot.jpg (1/1)"));
    ActiveGroups("alt.a\r\n");
    Go();
    EXPECT_EQ(Status(), "  Operation complete");
    EXPECT_EQ(ReadFileBytes("HistList"), "a (2).jpg\r\nb (2).jpg\r\nc_]0;x_.jpg\r\n.dot.jpg\r\n");
    EXPECT_EQ(ReadFileBytes(m_dl + "a.jpg"), "mine");
    EXPECT_EQ(ReadFileBytes(m_dl + "a (2).jpg"), "first");
    EXPECT_EQ(ReadFileBytes(m_dir.File("elsewhere")), "not yours");
    EXPECT_EQ(ReadFileBytes(m_dl + "b (2).jpg"), "second");
    EXPECT_EQ(ReadFileBytes(m_dl + "c_]0;x_.jpg"), "third");
    EXPECT_EQ(ReadFileBytes(m_dl + ".dot.jpg"), "fifth");
    EXPECT_EQ(DirectoryNames(m_dl).size(), 6u);
    EXPECT_EQ(Bookmark("alt.a"), 5);
}

// yEnc pictures keep to the same rules: a taken name gets a number, a
// control character becomes "_", a full disk ends the pass unstored.
TEST_F(FaultTest, YEncNamesAndAFullDisk)
{
    auto yenc = [](std::int64_t n, const std::string& name, const std::string& data) {
        return YEncPicture(n, name, data, std::to_string(n) + ".jpg yEnc (1/1)");
    };
    WriteFileBytes(m_dl + "y.jpg", "mine");
    m_server->AddArticle("alt.a", yenc(1, "y.jpg", Data(500, 1)));
    m_server->AddArticle("alt.a", yenc(2, "b\x1b.jpg", Data(500, 2)));
    ActiveGroups("alt.a\r\n");
    Go();
    EXPECT_EQ(Status(), "  Operation complete");
    EXPECT_EQ(ReadFileBytes("HistList"), "y (2).jpg\r\nb_.jpg\r\n");
    EXPECT_EQ(ReadFileBytes(m_dl + "y.jpg"), "mine");
    EXPECT_EQ(ReadFileBytes(m_dl + "y (2).jpg"), Data(500, 1));

    CSmallFileSystem fs(8 * 1024);
    if (!fs.Mounted()) GTEST_SKIP() << "no tmpfs (not root)";
    UseServer({});
    m_server->AddArticle("alt.b", yenc(1, "big.jpg", Data(40000, 3)));
    m_server->AddArticle("alt.b", yenc(2, "after.jpg", Data(500, 4)));
    ActiveGroups("alt.b\r\n");
    WriteProfile();
    WriteProfileString("Quillmoor", "DownloadDirectory", fs.Path() + "/");
    std::filesystem::remove("HistList");
    Go();
    EXPECT_EQ(Status(), "  Unable to write " + fs.Path() + "/big.jpg: " + std::strerror(ENOSPC));
    EXPECT_EQ(m_job->Outcome(), JobOutcome::WriteFailed);
    EXPECT_EQ(Bookmark("alt.b"), 1);  // where it started: article 1 comes again
    EXPECT_TRUE(DirectoryNames(fs.Path()).empty());
}

// A pass holds the directory: a second one ends at once and touches
// nothing, not even the server.
TEST_F(FaultTest, ASecondPassInTheDirectoryEndsAtOnce)
{
    TwoPictures();
    std::atomic<bool> release{false};
    m_server->SetHook([&](CScriptedServer::Conn&, const std::string& cmd) {
        if (cmd.compare(0, 5, "GROUP") == 0)
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return false;
    });
    WriteProfile();
    CTestWindow firstWindow;
    CProcessGroups first;
    first.CreateThread(&firstWindow);
    while (m_server->Commands().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Go();
    EXPECT_EQ(Status(), "  Another pass is running in this directory");
    EXPECT_EQ(m_job->Outcome(), JobOutcome::AnotherPass);
    EXPECT_EQ(m_server->Connections(), 1);
    release = true;
    ASSERT_TRUE(firstWindow.WaitForPosted(WM_JOB_DONE));
    first.Join();
    EXPECT_EQ(first.Outcome(), JobOutcome::Complete);
    EXPECT_EQ(ReadFileBytes("HistList"), "one.jpg\r\ntwo.jpg\r\n");
}

// What a killed run left is removed at the next start; what a running
// writer holds (locked) and what is not ours stays.
TEST_F(FaultTest, StaleTemporariesAreRemovedAtTheStart)
{
    const std::string stale[] = {m_dl + ".two.jpg.Ab12Cd.part", "HistList.tmp.Xy34Zw",
                                 "Groups.127.0.0.1.tmp.Qq11Rr"};
    const std::string kept[] = {m_dl + ".held.jpg.Ab12Cd.part", m_dl + "notes.tmp.Ab12Cd",
                                "mine.tmp.Ab12Cd", m_dl + ".two.jpg.part"};
    std::filesystem::create_directories(std::filesystem::path(GetProfilePath()).parent_path());
    const std::string profileStale = GetProfilePath() + ".tmp.Pp22Ss";
    WriteFileBytes(profileStale, "x");
    for (const std::string& p : stale) WriteFileBytes(p, "x");
    for (const std::string& p : kept) WriteFileBytes(p, "x");
    int held = ::open(kept[0].c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    Go();  // no group list: the pass ends early, after cleaning
    ::close(held);
    for (const std::string& p : stale) EXPECT_FALSE(FileExists(p)) << p;
    EXPECT_FALSE(FileExists(profileStale));
    for (const std::string& p : kept) EXPECT_TRUE(FileExists(p)) << p;
}

// Where the file system gives no locks (NFS with no lock manager) the pass
// still saves, rewrites its files and leaves no temporary behind.
TEST_F(FaultTest, WithoutFileLocksAPassSavesAndLeavesNoLitter)
{
    TwoPictures();
    CNoFileLocks noLocks;
    Go();
    EXPECT_EQ(Status(), "  Operation complete");
    EXPECT_EQ(Downloads(), (std::vector<std::string>{"one.jpg", "two.jpg"}));
    EXPECT_EQ(ReadFileBytes("HistList"), "one.jpg\r\ntwo.jpg\r\n");
    EXPECT_EQ(Bookmark("alt.a"), 2);
    for (const auto& e : std::filesystem::directory_iterator("."))
        EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

}  // namespace
