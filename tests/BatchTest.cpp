// quillmoor-batch run as a user would: a profile and a group list written
// by hand, a server with pictures, the program started in that directory.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/Profile.h"
#include "support/Helpers.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"

namespace {

BatchRun Batch(const std::string& args = "") { return RunBatch(QUILLMOOR_BATCH, args); }

// A profile in dir for server, pictures to dir's "pics", and group the
// only active one; extra: more lines of the [Quillmoor] section.
void WriteBatchSetup(const CWorkDir& dir, const CScriptedServer& server, const std::string& group,
                     const std::string& extra = "")
{
    std::filesystem::create_directories(dir.File("quillmoor"));
    std::filesystem::create_directories(dir.File("pics"));
    WriteFileBytes(dir.File("quillmoor/Quillmoor.ini"),
                   "[Quillmoor]\nNNTPHost=127.0.0.1\nNNTPPort=" + std::to_string(server.Port()) +
                       "\nDownloadDirectory=" + dir.File("pics") + "/\nMinLines=0\n" + extra);
    WriteFileBytes("Groups.127.0.0.1", group + "\n");
}

TEST(BatchTest, ARunFromAHandWrittenSetup)
{
    CWorkDir dir;
    CScriptedServer server;
    const std::string photo(5000, '\x7f'), sketch = "a small sketch";
    CScriptedServer::Article a;
    a.number = 1;
    a.head = "From: me\r\nSubject: photo.jpg (1/1)\r\nLines: 120\r\n";
    a.body = UuencodeBody("photo.jpg", photo);
    server.AddArticle("alt.binaries.pictures.test", a);
    a.number = 2;
    a.head = "From: me\r\nSubject: sketch.gif (1/1)\r\nLines: 3\r\n";
    a.body = UuencodeBody("sketch.gif", sketch);
    server.AddArticle("alt.binaries.pictures.test", a);
    server.Start();

    std::filesystem::create_directories(dir.File("quillmoor"));
    std::filesystem::create_directories(dir.File("pictures"));
    WriteFileBytes(dir.File("quillmoor/Quillmoor.ini"),
                   "[Quillmoor]\n"
                   "NNTPHost=127.0.0.1\n"
                   "NNTPPort=" + std::to_string(server.Port()) + "\n"
                   "DownloadDirectory=" + dir.File("pictures") + "/\n"
                   "MinLines=1\n"
                   "MaxLines=5000\n"
                   "SubjectIncl=jpg:gif\n");
    WriteFileBytes("Groups.127.0.0.1", "alt.binaries.pictures.test\n");

    BatchRun first = Batch();
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(LastLine(first.output), "  Operation complete");
    EXPECT_NE(first.output.find("Saving To: " + dir.File("pictures") + "/photo.jpg\n"), std::string::npos);
    EXPECT_NE(first.output.find("Articles Saved: 2\n"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(dir.File("pictures/photo.jpg")), photo);
    EXPECT_EQ(ReadFileBytes(dir.File("pictures/sketch.gif")), sketch);

    BatchRun second = Batch();
    EXPECT_EQ(second.status, 0);
    EXPECT_NE(second.output.find("Articles Saved: 0\n"), std::string::npos) << second.output;
    EXPECT_NE(second.output.find("History Files Skipped: 1\n"), std::string::npos);
}

TEST(BatchTest, CtrlCAsksThePassToStopAndASecondEndsIt)
{
    CWorkDir dir;
    CScriptedServer server;
    for (int i = 1; i <= 3; ++i) {
        CScriptedServer::Article a;
        a.number = i;
        a.head = "Subject: p.jpg (1/1)\r\nLines: 5\r\n";
        a.body = UuencodeBody("p.jpg", "x");
        server.AddArticle("alt.slow", a);
    }
    std::atomic<int> groups{0};
    std::atomic<bool> release{false};
    server.SetHook([&](CScriptedServer::Conn&, const std::string& cmd) {
        if (cmd.compare(0, 6, "GROUP ") == 0) {
            ++groups;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    });
    server.Start();
    WriteBatchSetup(dir, server, "alt.slow");

    struct Case {
        int first, second;  // second 0: one signal only
    };
    for (const Case& sig : {Case{SIGINT, 0}, Case{SIGTERM, 0}, Case{SIGINT, SIGTERM}}) {
        SCOPED_TRACE(strsignal(sig.first));
        const int interrupts = sig.second ? 2 : 1;
        groups = 0;
        release = false;
        std::string out = dir.File("out.txt");
        pid_t pid = ::fork();
        if (pid == 0) {
            std::freopen(out.c_str(), "w", stderr);
            ::execl(QUILLMOOR_BATCH, QUILLMOOR_BATCH, nullptr);
            ::_exit(127);
        }
        while (groups == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The server holds its GROUP reply until after the batch has ended:
        // the stop has to end that wait by itself. Two signals of different
        // kinds, sent together, are both taken (two of one kind may merge);
        // the batch is held while they are sent, so that the stop the first
        // asks for cannot end the pass before the second is there.
        int st = 0;
        if (sig.second) {
            ::kill(pid, SIGSTOP);
            ::waitpid(pid, &st, WUNTRACED);
        }
        ::kill(pid, sig.first);
        if (sig.second) {
            ::kill(pid, sig.second);
            ::kill(pid, SIGCONT);
        }
        ::waitpid(pid, &st, 0);
        release = true;
        ASSERT_TRUE(WIFEXITED(st));
        std::string output = ReadFileBytes(out);
        if (interrupts == 1) {
            // Stopped in the wait for the first group: a clean end.
            EXPECT_EQ(WEXITSTATUS(st), 0) << output;
            EXPECT_EQ(LastLine(output), "  Operation complete");
            EXPECT_NE(output.find("Articles Scanned: 0\n"), std::string::npos);
        } else {
            EXPECT_EQ(WEXITSTATUS(st), 130) << output;
        }
    }
}

// The output of a batch is read by terminals and pipes that may go away:
// a poster's control characters are shown escaped, and a reader that quits
// early (head) does not end the pass.
TEST(BatchTest, OutputIsSafeForTerminalsAndPipes)
{
    CWorkDir dir;
    CScriptedServer server;
    for (int i = 1; i <= 12; ++i) {
        CScriptedServer::Article a;
        a.number = i;
        a.head = "From: me\r\nSubject: \x1b[2Jp" + std::to_string(i) + ".jpg\x07 (1/1)\r\nLines: 5\r\n";
        a.body = UuencodeBody("p" + std::to_string(i) + "\x1b.jpg", "x");
        server.AddArticle("alt.pipe", a);
    }
    server.Start();
    WriteBatchSetup(dir, server, "alt.pipe");

    // Through head: the batch must see its writes fail, not die of them.
    const std::string script = "sh -c '" + std::string(QUILLMOOR_BATCH) +
                               " 2>&1; echo $? >&3' 3>status.txt | head -c 1 >/dev/null";
    ASSERT_EQ(std::system(script.c_str()), 0);
    EXPECT_EQ(ReadFileBytes("status.txt"), "0\n");
    EXPECT_EQ(GetProfileInt("127.0.0.1", "alt.pipe", -1), 12);
    EXPECT_EQ(ReadFileBytes("HistList").size(), 12 * std::string("p1_.jpg\r\n").size() + 3);

    // And on a terminal (here a file): the same pass shows nothing raw.
    std::filesystem::remove_all(dir.File("pics"));
    std::filesystem::create_directories(dir.File("pics"));
    std::filesystem::remove("HistList");
    WriteProfileInt("127.0.0.1", "alt.pipe", 1);
    BatchRun run = RunBatch(QUILLMOOR_BATCH);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.output.find('\x07'), std::string::npos);
    EXPECT_NE(run.output.find("Subject: \\x1b[2Jp1.jpg\\x07 (1/1)\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("/p1_.jpg\n"), std::string::npos);
}

TEST(BatchTest, FailuresEndWithStatusOne)
{
    CWorkDir dir;
    BatchRun noHost = Batch();
    EXPECT_EQ(noHost.status, 1);
    EXPECT_EQ(LastLine(noHost.output), "No news server specified -- run 'Setup'");

    std::filesystem::create_directories(dir.File("quillmoor"));
    WriteFileBytes(dir.File("quillmoor/Quillmoor.ini"), "[Quillmoor]\nNNTPHost=127.0.0.1\n");
    BatchRun noGroups = Batch();
    EXPECT_EQ(noGroups.status, 1);
    EXPECT_EQ(LastLine(noGroups.output), "  Unable to open Groups.127.0.0.1");

    BatchRun help = Batch("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(Batch("extra").status, 2);
}

// A pass that could not do its work ends with status 1, for cron and
// scripts, and its last line says why: a server that goes silent ends it at
// the profile's time-out; a directory another pass holds ends it before any
// connection is made.
TEST(BatchTest, APassThatFailsEndsWithStatusOne)
{
    struct Case {
        const char* name;
        bool silentServer, directoryHeld;
        const char* status;
        int connections;
    };
    const Case cases[] = {
        {"silent server", true, false, "  Error--no answer from 127.0.0.1 for 1 seconds", 1},
        {"another pass", false, true, "  Another pass is running in this directory", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWorkDir dir;
        CScriptedServer::Options o;
        o.silent = c.silentServer;
        CScriptedServer server(o);
        CScriptedServer::Article a;
        a.number = 1;
        a.head = "Subject: p.jpg (1/1)\r\nLines: 5\r\n";
        a.body = UuencodeBody("p.jpg", "x");
        server.AddArticle("alt.a", a);
        server.Start();
        WriteBatchSetup(dir, server, "alt.a", "NNTPTimeout=1\n");
        // Held as the window's pass would hold it.
        const int held = c.directoryHeld ? ::open("HistList.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644) : -1;
        if (c.directoryHeld) {
            ASSERT_EQ(::flock(held, LOCK_EX), 0);
        }
        BatchRun run = Batch();
        if (held >= 0) ::close(held);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_EQ(LastLine(run.output), c.status);
        EXPECT_EQ(server.Connections(), c.connections);
        EXPECT_FALSE(FileExists("HistList"));
        EXPECT_TRUE(DirectoryNames(dir.File("pics")).empty());
    }
}

}  // namespace
