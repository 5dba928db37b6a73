#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <climits>

#include "net/Reply.h"
#include "net/Socket.h"
#include "platform/Wakeup.h"
#include "support/ScriptedServer.h"

namespace {

using Options = CScriptedServer::Options;

// A server whose hook answers the command "X" with the given bytes.
std::unique_ptr<CScriptedServer> Replying(const std::string& bytes, bool closeAfter = false,
                                          Options o = Options())
{
    auto s = std::make_unique<CScriptedServer>(o);
    s->SetHook([bytes, closeAfter](CScriptedServer::Conn& c, const std::string& cmd) {
        if (cmd != "X") return false;
        c.SendRaw(bytes);
        if (closeAfter) c.Close();
        return true;
    });
    s->Start();
    return s;
}

// The text that answers "X" from the server on port, read on s to its end
// by ReadText (inPlace) or by ReadTextLine.
struct CTextRead {
    std::vector<std::string> lines;
    std::size_t received = 0;  // the lines' lengths as they came
    CNntpSocket::TextLine got = CNntpSocket::TextMore;
};

CTextRead ReadReply(CNntpSocket& s, unsigned port, bool inPlace)
{
    CTextRead r;
    EXPECT_TRUE(s.ConnectToHost("127.0.0.1", port));
    s.SendLine("X\r\n");
    if (inPlace) {
        while ((r.got = s.ReadText([&](const char* data, std::size_t len, std::size_t n) {
                    r.lines.emplace_back(data, len);
                    r.received += n;
                    return true;
                })) == CNntpSocket::TextMore) {
        }
        return r;
    }
    CString line;
    std::size_t n = 0;
    while ((r.got = s.ReadTextLine(line, &n)) == CNntpSocket::TextMore) {
        r.lines.push_back(line);
        r.received += n;
    }
    return r;
}

TEST(SocketTest, ALineSplitOverManyBlocksComesOutWhole)
{
    Options o;
    o.pieceSize = 3;
    o.pieceDelayMs = 2;
    CScriptedServer server(o);
    server.AddGroup("alt.test");
    server.Start();
    CNntpSocket s;
    ASSERT_TRUE(s.ConnectToHost("127.0.0.1", server.Port()));
    EXPECT_EQ(s.State(), Connected);
    s.SendLine("GROUP alt.test\r\n");
    EXPECT_EQ(s.ReadLine(), "211 0 0 0 alt.test\r\n");
}

TEST(SocketTest, SeveralLinesInOneBlockNeedNoFurtherReceive)
{
    auto server = Replying("first\r\nsecond\r\n");
    CNntpSocket s;
    ASSERT_TRUE(s.ConnectToHost("127.0.0.1", server->Port()));
    s.SendLine("X\r\n");
    EXPECT_EQ(s.ReadLine(), "first\r\n");
    ASSERT_EQ(s.ReceivedLines().GetCount(), 1u);
    EXPECT_EQ(s.ReadLine(), "second\r\n");
}

TEST(SocketTest, ATextBlockEndsAtItsPeriodLineWithTheDoublingUndone)
{
    auto server = Replying("..one\r\n.two\r\n...\r\nplain\r\n.\r\nafter\r\n");
    CNntpSocket s;
    ASSERT_TRUE(s.ConnectToHost("127.0.0.1", server->Port()));
    s.SendLine("X\r\n");
    std::vector<std::string> text;
    CString line;
    std::size_t received = 0, total = 0;
    CNntpSocket::TextLine got;
    while ((got = s.ReadTextLine(line, &received)) == CNntpSocket::TextMore) {
        text.push_back(line);
        total += received;
    }
    EXPECT_EQ(got, CNntpSocket::TextEnd);
    // A single period that is not doubled is left as it came.
    EXPECT_EQ(text, (std::vector<std::string>{".one\r\n", ".two\r\n", "..\r\n", "plain\r\n"}));
    EXPECT_EQ(total, 7u + 6u + 5u + 7u);  // as received, doubled periods included
    EXPECT_EQ(s.ReadLine(), "after\r\n");
}

// ReadText hands out the very lines ReadTextLine would: doubled dots, the
// end line, lines across blocks and across its own pieces, a NUL, a close
// in the middle, and a reader that switches between the two. The line after
// the text is read as usual.
TEST(SocketTest, ReadTextGivesTheLinesReadTextLineGives)
{
    std::string many;
    for (int i = 0; i < 4000; ++i) many += (i % 50 == 0 ? ".." : "M") + std::string(60, char('A' + i % 26)) + "\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        bool close;
    } cases[] = {
        {"dots", "..one\r\n.two\r\n...\r\nplain\r\n.\r\nafter\r\n", false},
        {"many pieces", many + ".\r\nafter\r\n", false},
        {"a long line", "x" + std::string(300000, 'L') + "\r\nshort\r\n.\r\nafter\r\n", false},
        {"a NUL", "one\r\ntw" + std::string(1, '\0') + "o\r\nthree\r\n" + std::string(600, 'p') + "\r\n.\r\nafter\r\n", false},
        {"a close", many.substr(0, 100000), true},
    };
    enum Reader { Lines, Text, Both };
    struct Read {
        std::vector<std::string> lines;
        std::size_t received = 0;
        CNntpSocket::TextLine got = CNntpSocket::TextMore;
        std::string after;
        bool operator==(const Read& o) const
        {
            return lines == o.lines && received == o.received && got == o.got && after == o.after;
        }
    };
    auto read = [](unsigned port, Reader reader) {
        Read r;
        CNntpSocket s;
        if (!s.ConnectToHost("127.0.0.1", port)) return r;
        s.SendLine("X\r\n");
        CString line;
        std::size_t received = 0;
        for (;;) {
            if (reader == Lines || (reader == Both && r.lines.size() % 7 == 6)) {
                r.got = s.ReadTextLine(line, &received);
                if (r.got != CNntpSocket::TextMore) break;
                r.lines.push_back(line);
                r.received += received;
                continue;
            }
            r.got = s.ReadText([&](const char* data, std::size_t len, std::size_t got) {
                r.lines.emplace_back(data, len);
                r.received += got;
                return reader == Text || r.lines.size() % 7 != 6;  // Both: every seventh line the other way
            });
            if (r.got != CNntpSocket::TextMore) break;
        }
        if (r.got == CNntpSocket::TextEnd) r.after = s.ReadLine();
        return r;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = Replying(c.bytes, c.close);
        const Read lines = read(server->Port(), Lines);
        EXPECT_EQ(lines.got, c.close ? CNntpSocket::TextLost : CNntpSocket::TextEnd);
        EXPECT_TRUE(read(server->Port(), Text) == lines);
        EXPECT_TRUE(read(server->Port(), Both) == lines);
    }
}

// A NUL is a byte of its line like any other, wherever it stands (and a
// line holding several, or one that is nothing else, is one line all the
// same): both readers give each line whole, with its NUL and its received
// length, and the text still ends at its "." line.
TEST(SocketTest, ALineHoldingANulComesOutWholeAndTheTextStillEnds)
{
    const std::string nul(1, '\0');
    std::string spotted = "x";  // longer than a block, a NUL every few bytes
    for (int i = 0; i < 100; ++i) spotted += "abcdef" + nul;
    spotted += "\r\n";
    std::string many;  // over several of ReadText's pieces
    for (int i = 0; i < 2000; ++i) many += "M" + std::string(60, char('A' + i % 26)) + nul + "\r\n";
    struct Case {
        const char* name;
        std::string text;  // as sent, up to the terminating line
        std::vector<std::string> lines;
    } cases[] = {
        {"inside a line", "one\r\ntw" + nul + "o\r\n", {"one\r\n", "tw" + nul + "o\r\n"}},
        {"first in a line", nul + "x\r\n", {nul + "x\r\n"}},
        {"just before the terminating line", "text" + nul + "\r\n", {"text" + nul + "\r\n"}},
        {"a line of a NUL alone", nul + "\r\n", {nul + "\r\n"}},
        {"after a doubled period", ".." + nul + "\r\n", {"." + nul + "\r\n"}},
        {"after a lone period: no end", "." + nul + "\r\n", {"." + nul + "\r\n"}},
        {"many in a long line", spotted, {spotted}},
        {"one in every line", many, {}},
    };
    for (std::size_t at = 0; at < many.size(); at += 64) cases[7].lines.push_back(many.substr(at, 64));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The close after it ends a reader that waits for a terminating line
        // it lost.
        auto server = Replying(c.text + ".\r\nafter\r\n", /*closeAfter=*/true);
        for (const bool inPlace : {false, true}) {
            SCOPED_TRACE(inPlace ? "ReadText" : "ReadTextLine");
            CNntpSocket s;
            const CTextRead r = ReadReply(s, server->Port(), inPlace);
            EXPECT_EQ(r.got, CNntpSocket::TextEnd);
            EXPECT_TRUE(r.lines == c.lines);  // not printed: the long cases would fill the log
            EXPECT_EQ(r.lines.size(), c.lines.size());
            EXPECT_EQ(r.received, c.text.size());
            EXPECT_EQ(s.ReadLine(), "after\r\n");
        }
    }
}

TEST(SocketTest, ATextBlockCutShortByACloseIsLost)
{
    auto server = Replying("one\r\ntw", /*closeAfter=*/true);
    CNntpSocket s;
    ASSERT_TRUE(s.ConnectToHost("127.0.0.1", server->Port()));
    s.SendLine("X\r\n");
    CString line;
    CNntpSocket::TextLine got;
    while ((got = s.ReadTextLine(line)) == CNntpSocket::TextMore) {
    }
    EXPECT_EQ(got, CNntpSocket::TextLost);
    EXPECT_FALSE(s.IsConnected());
}

TEST(SocketTest, ReplyCodes)
{
    const std::pair<const char*, int> cases[] = {
        {"211 3 1 3 alt.test\r\n", nntp::kGroupSelected},
        {"  223 5 <id> status\r\n", nntp::kArticleExists},
        {"abc\r\n", 0},
        {"", 0},
        {"-5 odd\r\n", -5},
        {"4294967507 wraps to 211 in 32 bits\r\n", INT_MAX},
    };
    for (const auto& [line, code] : cases) EXPECT_EQ(nntp::ReplyCode(line), code) << line;
}

TEST(SocketTest, ALineLongerThanABlockComesOutWhole)
{
    std::string longLine = std::string(5000, 'q') + "\r\n";
    auto server = Replying(longLine + "after\r\n");
    CNntpSocket s;
    ASSERT_TRUE(s.ConnectToHost("127.0.0.1", server->Port()));
    s.SendLine("X\r\n");
    EXPECT_EQ(s.ReadLine(), longLine);
    EXPECT_EQ(s.ReadLine(), "after\r\n");
}

TEST(SocketTest, CompleteLinesOutliveTheCloseButAnUnterminatedPieceNever)
{
    auto server = Replying("one\r\ntwo\r\nunterminated", /*closeAfter=*/true);
    CNntpSocket s;
    ASSERT_TRUE(s.ConnectToHost("127.0.0.1", server->Port()));
    s.SendLine("X\r\n");
    EXPECT_EQ(s.ReadLine(), "one\r\n");
    EXPECT_EQ(s.ReadLine(), "two\r\n");
    EXPECT_EQ(s.ReadLine(), "");
    EXPECT_EQ(s.State(), Idle);
    EXPECT_EQ(s.ReadLine(), "");  // at once: nothing more is received
}

TEST(SocketTest, CloseIsDeliveredByTheDrainOnlyAfterEveryByte)
{
    auto server = Replying("a\r\nb\r\n", /*closeAfter=*/true);
    CNntpSocket s;
    ASSERT_TRUE(s.ConnectToHost("127.0.0.1", server->Port()));
    s.SendLine("X\r\n");
    EXPECT_EQ(s.ReadLine(), "a\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 5; ++i) DrainMessageQueue();
    EXPECT_EQ(s.State(), Connected);  // "b" is still to be handed out
    EXPECT_EQ(s.ReadLine(), "b\r\n");
    for (int i = 0; i < 500 && s.State() == Connected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        DrainMessageQueue();
    }
    EXPECT_EQ(s.State(), Idle);
    EXPECT_EQ(s.ReadLine(), "");
}

struct AssembleCase {
    const char* name;
    std::vector<std::string> blocks;
    std::vector<std::string> lines;
    std::string partial;
};

TEST(SocketTest, AssembleLinesCutsAtLineEndsAlone)
{
    const AssembleCase cases[] = {
        {"two lines and a rest", {"a\r\nb\r\nc"}, {"a\r\n", "b\r\n"}, "c"},
        {"line over blocks", {"ab", "cd", "e\r\n"}, {"abcde\r\n"}, ""},
        {"NUL inside a line",
         {std::string("ab\r\ncd\0ef\r\ngh", 13), "\r\n"},
         {"ab\r\n", std::string("cd\0ef\r\n", 7), "gh\r\n"},
         ""},
        {"NUL first", {std::string("\0x\r\n", 4)}, {std::string("\0x\r\n", 4)}, ""},
        {"NUL in the rest", {std::string("a\r\nb\0", 5)}, {"a\r\n"}, std::string("b\0", 2)},
        {"bare LF ends a line", {"a\nb"}, {"a\n"}, "b"},
        {"empty block", {""}, {}, ""},
    };
    for (const AssembleCase& c : cases) {
        SCOPED_TRACE(c.name);
        CNntpSocket s;
        for (const std::string& b : c.blocks) s.AssembleLines(b.c_str(), int(b.size()));
        const CStringList lines = s.ReceivedLines();
        std::vector<std::string> got(lines.begin(), lines.end());
        EXPECT_EQ(got, c.lines);
        EXPECT_EQ(s.PartialLine(), c.partial);
    }
}

TEST(SocketTest, EmptySendLineSendsNothing)
{
    auto server = Replying("ok\r\n");
    CNntpSocket s;
    ASSERT_TRUE(s.ConnectToHost("127.0.0.1", server->Port()));
    s.SendLine("");
    EXPECT_TRUE((s.QueuedSends() == 0));
    s.SendLine("X\r\n");
    EXPECT_EQ(s.ReadLine(), "ok\r\n");
    EXPECT_EQ(server->Commands(), std::vector<std::string>{"X"});
}

TEST(SocketTest, QueuedLinesGoOutWholeAndInOrderWhileReadLineWaits)
{
    Options o;
    o.readDelayMs = 300;  // our sends pile up meanwhile
    CScriptedServer srv(o);
    srv.SetHook([](CScriptedServer::Conn& c, const std::string& cmd) {
        if (cmd == "X") c.SendRaw("done\r\n");
        return true;  // only X is answered
    });
    srv.Start();
    CScriptedServer* server = &srv;
    CNntpSocket s;
    ASSERT_TRUE(s.ConnectToHost("127.0.0.1", server->Port()));
    const std::string big = std::string(32 << 20, 'b') + "\r\n";
    s.SendLine(big);
    ASSERT_FALSE((s.QueuedSends() == 0)) << "the kernel took 32 MB at once";
    s.SendLine("L1\r\n");
    s.SendLine("L2\r\n");
    s.SendLine("X\r\n");
    EXPECT_EQ(s.QueuedSends(), 4u);
    EXPECT_EQ(s.ReadLine(), "done\r\n");
    EXPECT_TRUE((s.QueuedSends() == 0));
    std::vector<std::string> cmds = server->Commands();
    ASSERT_EQ(cmds.size(), 4u);
    EXPECT_EQ(cmds[0].size(), big.size() - 2);
    EXPECT_EQ(cmds[1], "L1");
    EXPECT_EQ(cmds[2], "L2");
    EXPECT_EQ(cmds[3], "X");
}

TEST(SocketTest, RefusalGreetingAndCloseBeforeGreetingStillConnect)
{
    for (const char* greeting : {"400 too busy", "502 access denied"}) {
        Options o;
        o.greeting = greeting;
        CScriptedServer server(o);
        server.Start();
        CNntpSocket s;
        EXPECT_TRUE(s.ConnectToHost("127.0.0.1", server.Port())) << greeting;
        EXPECT_EQ(s.State(), Connected);
    }
    Options o;
    o.closeBeforeGreeting = true;
    CScriptedServer server(o);
    server.Start();
    CNntpSocket s;
    EXPECT_TRUE(s.ConnectToHost("127.0.0.1", server.Port()));
    EXPECT_EQ(s.State(), Idle);
    s.SendLine("GROUP a\r\n");
    EXPECT_EQ(s.ReadLine(), "");
}

// A name server that does not answer: every lookup waits until the test
// lets them all go (or, should a connect wait for it, ten seconds), then
// finds nothing.
struct CSilentNameServer {
    static std::mutex mutex;
    static std::condition_variable answer;
    static bool silent;
    static int asked;

    static int LookUp(const char*, const char*, const addrinfo*, addrinfo** res)
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++asked;
        answer.wait_for(lock, std::chrono::seconds(10), [] { return !silent; });
        *res = nullptr;
        return EAI_AGAIN;
    }
    // Stands in for the system's lookup while it lives.
    struct CUse {
        CUse()
        {
            silent = true;
            asked = 0;
            g_pNameLookup = LookUp;
        }
        ~CUse()
        {
            g_pNameLookup = ::getaddrinfo;
            std::lock_guard<std::mutex> lock(mutex);
            silent = false;
            answer.notify_all();
        }
        static int Asked()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return asked;
        }
    };
};
std::mutex CSilentNameServer::mutex;
std::condition_variable CSilentNameServer::answer;
bool CSilentNameServer::silent = false;
int CSilentNameServer::asked = 0;

// Every wait ends: at the time-out, or at once when the wake-up is
// signalled from another thread, whatever the server does; and a signal
// given before the wait ends it too. The name lookup is one of the waits;
// a numeric address makes none.
TEST(SocketTest, WaitsEndAtTheTimeOutOrTheWakeUp)
{
    struct Case {
        const char* name;
        bool greet;
        int wake;  // -1: never, 0: before the wait, >0: after this many ms
        bool connected;
        CNntpSocket::Ending ending;
        bool tls = false;  // from the first byte: the server never answers the handshake
        bool named = false;  // by a name the name server never answers for
    };
    const Case cases[] = {
        {"silent reply, time-out", true, -1, true, CNntpSocket::TimedOut},
        {"silent reply, wake-up", true, 50, true, CNntpSocket::Stopped},
        {"silent reply, woken before", true, 0, true, CNntpSocket::Stopped},
        {"no greeting, time-out", false, -1, false, CNntpSocket::TimedOut},
        {"no greeting, wake-up", false, 50, false, CNntpSocket::Stopped},
        {"TLS handshake, time-out", false, -1, false, CNntpSocket::TimedOut, true},
        {"TLS handshake, wake-up", false, 50, false, CNntpSocket::Stopped, true},
        {"name lookup, time-out", true, -1, false, CNntpSocket::TimedOut, false, true},
        {"name lookup, wake-up", true, 50, false, CNntpSocket::Stopped, false, true},
    };
    CSilentNameServer::CUse silentNameServer;  // the rows by name come last: none asks before
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        o.greet = c.greet;
        o.silent = true;
        CScriptedServer server(o);
        server.Start();
        CWakeup wakeup;
        CNntpSocket s;
        s.LimitWaits(&wakeup, c.wake < 0 ? 1 : 86400);
        std::thread waker;
        if (c.wake > 0) {
            waker = std::thread([&wakeup, &c] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.wake));
                wakeup.Signal();
            });
        }
        const bool connected = s.ConnectToHost(c.named ? "news.example" : "127.0.0.1", server.Port(), c.tls);
        EXPECT_EQ(connected, c.connected);
        if (!c.named) {
            EXPECT_EQ(CSilentNameServer::CUse::Asked(), 0) << "a numeric address was looked up";
        }
        if (connected) {
            if (c.wake == 0) wakeup.Signal();
            s.SendLine("GROUP alt.a\r\n");
            EXPECT_EQ(s.ReadLine(), "");
            EXPECT_FALSE(s.IsConnected());
        }
        EXPECT_EQ(s.EndedBy(), c.ending);
        if (!connected && !c.tls) {
            EXPECT_EQ(s.ConnectError(), c.ending == CNntpSocket::Stopped ? "stopped" : "timed out");
        }
        if (c.tls) {
            EXPECT_EQ(s.TlsError(), "the connection failed during the handshake");
        }
        if (waker.joinable()) waker.join();
    }
}

// A line past the bound ends the connection, and what was received of it
// is not kept, whether its end came or not; the lines before it still come
// out, to either reader.
TEST(SocketTest, ALineLongerThanTheBoundEndsTheConnection)
{
    const std::string huge = "200 " + std::string(CNntpSocket::kMaxLine + 100, 'x');
    const struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> before;
    } cases[] = {
        {"no end", huge, {}},
        {"its end and more", huge + "\r\nafter\r\n.\r\n", {}},
        {"after short lines", "one\r\ntwo\r\n" + huge + "\r\n.\r\n", {"one\r\n", "two\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = Replying(c.bytes);
        for (const bool inPlace : {false, true}) {
            SCOPED_TRACE(inPlace ? "ReadText" : "ReadTextLine");
            CNntpSocket s;
            const CTextRead r = ReadReply(s, server->Port(), inPlace);
            EXPECT_EQ(r.got, CNntpSocket::TextLost);
            EXPECT_EQ(r.lines, c.before);
            EXPECT_EQ(s.ReadLine(), "");
            EXPECT_FALSE(s.IsConnected());
            EXPECT_EQ(s.EndedBy(), CNntpSocket::LineTooLong);
        }
    }
}

// ReadText's line lies where it was received. A take that services the
// queue (as a step that lets the program breathe would) must find it
// intact, even when what follows it is a line long enough to make the
// connection look for more room.
TEST(SocketTest, ALineTakenInPlaceOutlivesADrainInItsTake)
{
    const std::string longLine = std::string(100000, 'L') + "\r\n";
    const std::vector<std::string> expected = {"short\r\n", longLine, "after\r\n"};
    auto server = Replying("short\r\n" + longLine + "after\r\n.\r\n");
    CNntpSocket s;
    ASSERT_TRUE(s.ConnectToHost("127.0.0.1", server->Port()));
    s.SendLine("X\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the reply is all there to be read
    std::vector<std::string> lines;
    EXPECT_EQ(s.ReadText([&](const char* data, std::size_t len, std::size_t) {
        DrainMessageQueue();
        lines.emplace_back(data, len);
        return true;
    }), CNntpSocket::TextEnd);
    EXPECT_TRUE(lines == expected);  // not printed: the long line would fill the log
    EXPECT_EQ(lines.size(), expected.size());
}

// A server on ::1 is reached by its address, written plainly or in
// brackets as in a URL; one on 127.0.0.1 as ever.
TEST(SocketTest, AServerIsReachedByItsIpv4OrIpv6Address)
{
    if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no ::1 (none in /proc/net/if_inet6)";
    const struct Case {
        const char* host;
        bool ipv6;
    } cases[] = {{"::1", true}, {"[::1]", true}, {"127.0.0.1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        Options o;
        o.ipv6 = c.ipv6;
        CScriptedServer server(o);
        server.AddGroup("alt.test");
        server.Start();
        CNntpSocket s;
        ASSERT_TRUE(s.ConnectToHost(c.host, server.Port())) << s.ConnectError();
        EXPECT_EQ(s.Greeting(), "200 scripted news server ready (posting ok)\r\n");
        s.SendLine("GROUP alt.test\r\n");
        EXPECT_EQ(nntp::ReplyCode(s.ReadLine()), 211);
        EXPECT_EQ(s.ConnectError(), "");
    }
}

// A name server that knows one name, with the addresses a test gives it.
struct CFixedNameServer {
    static constexpr const char* kName = "two.example";
    static std::vector<std::string> addresses;

    static int LookUp(const char* node, const char*, const addrinfo* hints, addrinfo** res)
    {
        *res = nullptr;
        if (std::string(node) != kName) return EAI_NONAME;
        // Each address looked up as a number, the lists chained: freeaddrinfo
        // frees the entries one by one.
        addrinfo numeric = *hints;
        numeric.ai_flags |= AI_NUMERICHOST;
        addrinfo** tail = res;
        for (const std::string& a : addresses) {
            if (const int rc = ::getaddrinfo(a.c_str(), nullptr, &numeric, tail); rc != 0) return rc;
            while (*tail) tail = &(*tail)->ai_next;
        }
        return 0;
    }
    // Stands in for the system's lookup while it lives.
    struct CUse {
        explicit CUse(std::vector<std::string> list)
        {
            addresses = std::move(list);
            g_pNameLookup = LookUp;
        }
        ~CUse() { g_pNameLookup = ::getaddrinfo; }
    };
};
std::vector<std::string> CFixedNameServer::addresses;

// A name with an IPv6 and an IPv4 address: each is tried in the order the
// lookup gives them until one connects, a refusal or an attempt without an
// answer for the time-out moving on to the next; a stop ends them all. What
// failed last is what the connection says.
TEST(SocketTest, EachAddressOfANameIsTriedInTurn)
{
    if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no ::1 (none in /proc/net/if_inet6)";
    enum Peer { Serves, Refuses, NeverAnswers };
    struct Case {
        const char* name;
        bool ipv6First;
        Peer v6, v4;
        bool stop;  // a wake-up while the first attempt waits
        bool connected;
        const char* error;
        CNntpSocket::Ending ending;
    };
    using E = CNntpSocket;
    const Case cases[] = {
        {"::1 refuses, 127.0.0.1 serves", true, Refuses, Serves, false, true, "", E::NotEnded},
        {"127.0.0.1 refuses, ::1 serves", false, Serves, Refuses, false, true, "", E::NotEnded},
        {"::1 never answers, 127.0.0.1 serves", true, NeverAnswers, Serves, false, true, "", E::NotEnded},
        {"127.0.0.1 never answers, ::1 serves", false, Serves, NeverAnswers, false, true, "", E::NotEnded},
        {"both refuse", true, Refuses, Refuses, false, false, "Connection refused", E::Broken},
        {"refused, then no answer", true, Refuses, NeverAnswers, false, false, "timed out", E::TimedOut},
        {"no answer, then refused", true, NeverAnswers, Refuses, false, false, "Connection refused", E::Broken},
        {"no answer, stop", true, NeverAnswers, Serves, true, false, "stopped", E::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options o;
        o.ipv6 = c.v6 == Serves;
        CScriptedServer server(o);
        unsigned port = 0;
        if (c.v6 == Serves || c.v4 == Serves) {
            server.Start();
            port = server.Port();
        }
        std::vector<std::unique_ptr<CDeadPort>> dead;
        for (const bool ipv6 : {true, false}) {
            const Peer peer = ipv6 ? c.v6 : c.v4;
            if (peer == Serves) continue;
            dead.push_back(std::make_unique<CDeadPort>(peer == Refuses ? CDeadPort::Refuses : CDeadPort::NeverAnswers,
                                                       ipv6, port));
            ASSERT_NE(dead.back()->Port(), 0u) << "port " << port << " is taken";
            port = dead.back()->Port();
        }
        CFixedNameServer::CUse names(c.ipv6First ? std::vector<std::string>{"::1", "127.0.0.1"}
                                                 : std::vector<std::string>{"127.0.0.1", "::1"});
        CWakeup wakeup;
        CNntpSocket s;
        s.LimitWaits(&wakeup, c.stop ? 86400 : 1);
        std::thread waker;
        if (c.stop) {
            waker = std::thread([&wakeup] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                wakeup.Signal();
            });
        }
        EXPECT_EQ(s.ConnectToHost(CFixedNameServer::kName, port), c.connected);
        if (waker.joinable()) waker.join();
        EXPECT_EQ(s.ConnectError(), c.error);
        EXPECT_EQ(s.EndedBy(), c.ending);
        EXPECT_EQ(s.IsConnected(), c.connected);
        if (c.connected) {
            EXPECT_EQ(s.Greeting(), "200 scripted news server ready (posting ok)\r\n");
        }
        server.Stop();
        EXPECT_EQ(server.Connections(), c.connected ? 1 : 0);
    }
}

TEST(SocketTest, UnresolvableHostMakesNoAttempt)
{
    for (const char* host : {"", "no-such-host.invalid"}) {
        CNntpSocket s;
        EXPECT_FALSE(s.ConnectToHost(host, 119)) << host;
        EXPECT_EQ(s.State(), Idle) << host;
    }
}

TEST(SocketTest, RefusedPortFails)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);  // nothing listens there now
    CNntpSocket s;
    EXPECT_FALSE(s.ConnectToHost("127.0.0.1", ntohs(addr.sin_port)));
    EXPECT_EQ(s.State(), Failed);
    EXPECT_EQ(s.ReadLine(), "");
}

double ThreadCpuSeconds()
{
    rusage ru{};
    ::getrusage(RUSAGE_THREAD, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

TEST(SocketTest, AWaitingReadLineUsesNoCpu)
{
    Options o;
    o.silent = true;
    CScriptedServer server(o);
    server.Start();
    CNntpSocket s;
    ASSERT_TRUE(s.ConnectToHost("127.0.0.1", server.Port()));
    s.SendLine("GROUP a\r\n");
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        server.Stop();
    });
    double cpu0 = ThreadCpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.ReadLine(), "");
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double cpu = ThreadCpuSeconds() - cpu0;
    stopper.join();
    EXPECT_GT(waited, 0.3);
    EXPECT_LT(cpu, 0.05) << "ReadLine spun while it waited";
}

}  // namespace
