// quillmoor-batch run as a user would: a profile and a group list written
// by hand, a server with pictures, the program started in that directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pty.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "display/ConsoleWindow.h"
#include "platform/Profile.h"
#include "support/Helpers.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"

namespace {

BatchRun Batch(const std::string& args = "") { return RunBatch(QUILLMOOR_BATCH, args); }

// The batch run with args under a pseudo-terminal columns wide, as a user
// at a terminal runs it: what the terminal received, standard output and
// standard error together.
BatchRun RunBatchOnTerminal(const std::string& args, unsigned short columns)
{
    // Everything the child needs is made before the fork: the test's
    // servers run threads, and a child of a threaded process may only exec.
    const std::string command = std::string(QUILLMOOR_BATCH) + " " + args;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TERM=", 5) != 0) env.emplace_back(*e);
    env.emplace_back("TERM=xterm");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        ::execle("/bin/sh", "sh", "-c", command.c_str(), nullptr, envp.data());
        ::_exit(127);
    }
    BatchRun r;
    if (pid < 0) return r;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0)
            r.output.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;  // EIO: the batch has gone, and the terminal with it
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    ::close(master);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The lines a terminal shows after text: a carriage return goes back to the
// start of the line, ESC [ K erases to its end, a line feed starts the next.
std::vector<std::string> Screen(const std::string& text)
{
    std::vector<std::string> lines(1);
    std::size_t col = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string& line = lines.back();
        if (text[i] == '\r') {
            col = 0;
        } else if (text[i] == '\n') {
            lines.emplace_back();
            col = 0;
        } else if (text.compare(i, 3, "\x1b[K") == 0) {
            line.resize(col);
            i += 2;
        } else {
            if (col < line.size())
                line[col] = text[i];
            else
                line.push_back(text[i]);
            ++col;
        }
    }
    if (lines.back().empty()) lines.pop_back();
    return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool HasLineStarting(const std::vector<std::string>& lines, const std::string& start)
{
    for (const std::string& l : lines)
        if (l.compare(0, start.size(), start) == 0) return true;
    return false;
}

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

// The options as every command line program has them: help and version on
// standard output with status 0, a wrong word on standard error with 2,
// before anything else is looked at (there is no profile here).
TEST(BatchTest, TheCommandLineFollowsTheConventions)
{
    CWorkDir dir;
    struct Case {
        const char* args;
        int status;
        const char* out;  // the start of standard output
        const char* err;  // found in standard error
    };
    const Case cases[] = {
        {"--help", 0, "usage: quillmoor-batch [--quiet]\n", ""},
        {"-h", 0, "usage: quillmoor-batch [--quiet]\n", ""},
        {"--version", 0, "quillmoor-batch (Quillmoor) " QUILLMOOR_VERSION "\n", ""},
        {"--quiet --version", 0, "quillmoor-batch (Quillmoor) " QUILLMOOR_VERSION "\n", ""},
        {"--bogus", 2, "", "quillmoor-batch: unknown option '--bogus'\n"},
        {"-x", 2, "", "quillmoor-batch: unknown option '-x'\n"},
        {"extra", 2, "", "quillmoor-batch: unexpected argument 'extra'\n"},
        {"--quiet extra", 2, "", "unexpected argument 'extra'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string command = std::string(QUILLMOOR_BATCH) + " " + c.args + " >out.txt 2>err.txt";
        const int st = std::system(command.c_str());
        const std::string out = ReadFileBytes("out.txt"), err = ReadFileBytes("err.txt");
        EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, c.status);
        EXPECT_EQ(out.compare(0, std::strlen(c.out), c.out), 0) << out;
        if (*c.out == 0) {
            EXPECT_EQ(out, "");
        }
        if (*c.err == 0) {
            EXPECT_EQ(err, "");
        } else {
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
            EXPECT_NE(err.find("--help"), std::string::npos) << err;
        }
    }
    EXPECT_NE(Batch("--help").output.find("--version"), std::string::npos);

    // Quiet still says what stopped the pass.
    BatchRun quiet = Batch("--quiet");
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.output, "No news server specified -- run 'Setup'\n");
}

// What a pass prints, the same pass each time: lines where no one watches
// (a pipe here), one line rewritten in place on a terminal with the status
// texts above it, and with --quiet only the counts and the final status.
TEST(BatchTest, WhatAPassPrintsOnATerminalInAPipeAndQuiet)
{
    CScriptedServer server;
    for (const char* group : {"alt.a", "alt.b"}) {
        for (int i = 1; i <= 2; ++i) {
            CScriptedServer::Article a;
            a.number = i;
            a.head = "From: me\r\nSubject: " + std::string(group) + "-" + std::to_string(i) +
                     ".jpg (1/1)\r\nLines: 5\r\n";
            // Each its own bytes: a picture held already is not saved again.
            a.body = UuencodeBody(std::string(group) + "-" + std::to_string(i) + ".jpg",
                                  "picture " + std::string(group) + std::to_string(i));
            server.AddArticle(group, a);
        }
    }
    server.Start();

    const unsigned short columns = 40;
    struct Case {
        const char* name;
        const char* args;
        bool terminal;
        bool statusTexts, articles, progress;
    };
    const Case cases[] = {
        {"pipe", "", false, true, true, false},
        {"terminal", "", true, true, false, true},
        {"quiet", "--quiet", false, false, false, false},
        {"quiet on a terminal", "-q", true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWorkDir dir;
        WriteBatchSetup(dir, server, "alt.a");
        WriteFileBytes("Groups.127.0.0.1", "alt.a\nalt.b\n");
        BatchRun run = c.terminal ? RunBatchOnTerminal(c.args, columns) : Batch(c.args);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(DirectoryNames(dir.File("pics")).size(), 4u);
        const std::vector<std::string> screen = Screen(run.output);
        ASSERT_GE(screen.size(), 7u) << run.output;
        // The end is the same in every mode: the counts, then the status.
        EXPECT_EQ(screen.back(), "  Operation complete");
        EXPECT_EQ(screen[screen.size() - 7], "Articles Scanned: 4") << run.output;
        EXPECT_EQ(screen[screen.size() - 6], "Articles Saved: 4");
        EXPECT_EQ(screen[screen.size() - 5], "History Files Skipped: 0");
        if (!c.statusTexts && !c.articles) {
            EXPECT_EQ(screen.size(), 7u) << run.output;
        }

        EXPECT_EQ(HasLine(screen, "  Connecting to 127.0.0.1"), c.statusTexts) << run.output;
        EXPECT_EQ(HasLine(screen, "  Connected to 127.0.0.1"), c.statusTexts);
        EXPECT_EQ(HasLine(screen, "Subject: alt.b-2.jpg (1/1)"), c.articles);
        EXPECT_EQ(HasLineStarting(screen, "Saving To: "), c.articles);
        // Each rewrite of the progress line replaced the one before, and the
        // last was erased before the counts: none is left on the screen.
        EXPECT_FALSE(HasLineStarting(screen, "Group ")) << run.output;
        EXPECT_EQ(run.output.find("\rGroup 1 of 2") != std::string::npos, c.progress) << run.output;
        EXPECT_EQ(run.output.find("\rGroup 2 of 2") != std::string::npos, c.progress);
        EXPECT_EQ(run.output.find('\x1b') != std::string::npos, c.progress);
        // Never wider than the terminal less a column, so it never wraps.
        for (std::size_t at = run.output.find("\rGroup "); at != std::string::npos;
             at = run.output.find("\rGroup ", at + 1)) {
            const std::size_t end = run.output.find("\x1b[K", at);
            ASSERT_NE(end, std::string::npos);
            EXPECT_LE(end - at - 1, columns - 1u) << run.output.substr(at, end - at);
        }
    }
}

// The progress line's figures and how they shorten to the terminal's width.
TEST(BatchTest, TheProgressLine)
{
    using P = CConsoleWindow::Progress;
    struct Case {
        P progress;
        std::size_t width;
        const char* line;
    };
    const Case cases[] = {
        {P{1, 3, 0, 0, "", "", -1}, 0, "Group 1 of 3, 0 saved"},
        {P{2, 3, 1234, 5000, "12", "345678", 42}, 0,
         "Group 2 of 3: 1,234 of 5,000 articles (24%), 12 saved, 345,678 bytes/s, 0:42 left"},
        {P{2, 3, 10, 10, "1", "0", 3725}, 0,
         "Group 2 of 3: 10 of 10 articles (100%), 1 saved, 0 bytes/s, 1:02:05 left"},
        {P{2, 3, 1234, 5000, "12", "345678", 42}, 20, "Group 2 of 3: 1,234 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CConsoleWindow::ProgressLine(c.progress, c.width), c.line);
    }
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
