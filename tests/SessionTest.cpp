// The start of a conversation as the pass and the refresh make it: the
// greeting, CAPABILITIES and MODE READER, and the login when the server
// asks, against the scripted server for the replies a real one won't give.
#include <gtest/gtest.h>

#include "display/ResourceIds.h"
#include "filter/WordList.h"
#include "groups/Refresh.h"
#include "net/Session.h"
#include "support/JobFixture.h"
#include "support/TestGroupsDialog.h"

namespace {

// Checks how a conversation with a server begins: which commands it hears before the first
// article, how the pass ends when it refuses, and what the user is told. Most cases follow one
// path: Serve sets up a server with one picture, a hook may replace a reply, Login writes the user
// and password to the profile, and Go runs the pass, after which status, outcome and the commands
// heard are compared. Forget then clears the picture and the history for the next case. Failed
// connects are tried on a bare session, and the last test puts the group refresh through the same
// start.
const std::string kPassword = "s3cret=pw";

class SessionTest : public JobFixture {
protected:
    // One group with one picture, and the server made from o.
    void Serve(CScriptedServer::Options o)
    {
        // This makes a new server, so a hook has to be set after Serve; one set before it would
        // stay with the server being replaced.
        UseServer(o);
        m_server->AddArticle("alt.a", Picture(1, "a.jpg", Data(90, 1)));
        ActiveGroups("alt.a\r\n");
        WriteProfile();  // this server's port
    }
    // The pass takes these from the profile, so they have to be written before Go. An empty user
    // stands for no login set, even when a password is there.
    void Login(const std::string& user, const std::string& password)
    {
        WriteProfileString("Quillmoor", "NNTPUser", user);
        WriteProfileString("Quillmoor", "NNTPPassword", password);
    }
    // Ready for the next case: the picture and the history that knows it gone.
    void Forget()
    {
        std::filesystem::remove(m_dl + "a.jpg");
        std::filesystem::remove("HistList");
    }
    // The password shows in no status and in no other text the window got.
    void ExpectPasswordNowhere()
    {
        for (const std::string& s : Statuses()) EXPECT_EQ(s.find(kPassword), std::string::npos) << s;
    }
};

TEST_F(SessionTest, OnlyA200Or201GreetingGoesOn)
{
    // A refused connection must show the server's own line after its name, whatever that line
    // holds. A server that closes without a word has none to show and gets a text of its own.
    struct Case {
        const char* name;
        CScriptedServer::Options options;
        const char* status;
    };
    auto greeting = [](const char* text) {
        CScriptedServer::Options o;
        o.greeting = text;
        return o;
    };
    CScriptedServer::Options closes;
    closes.closeBeforeGreeting = true;
    const Case cases[] = {
        {"posting ok", greeting("200 news.example ready"), "  Operation complete"},
        {"no posting", greeting("201 news.example ready (no posting)"), "  Operation complete"},
        {"leafnode's refusal", greeting("502 Remote access denied."),
         "  127.0.0.1 refused the connection: 502 Remote access denied."},
        {"busy", greeting("400 Service temporarily unavailable"),
         "  127.0.0.1 refused the connection: 400 Service temporarily unavailable"},
        {"garbage", greeting("SSH-2.0-OpenSSH_9.2"), "  127.0.0.1 refused the connection: SSH-2.0-OpenSSH_9.2"},
        {"closed at once", closes, "  127.0.0.1 refused the connection: it closed without a greeting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(c.options);
        Go();
        EXPECT_EQ(Status(), c.status);
        // The comparison needs the std::string: two const char pointers would be compared by
        // address and not by content.
        const bool goesOn = c.status == std::string("  Operation complete");
        EXPECT_EQ(m_job->Outcome(), goesOn ? JobOutcome::Complete : JobOutcome::Refused);
        // A refused connection hears nothing from us.
        EXPECT_EQ(m_server->Commands().empty(), !goesOn);
        EXPECT_EQ(FileExists(m_dl + "a.jpg"), goesOn);
        Forget();
    }
}

TEST_F(SessionTest, CapabilitiesDecideOnModeReader)
{
    struct Case {
        const char* name;
        std::vector<std::string> capabilities;
        const char* modeReply;  // nullptr: the server's own 200
        std::vector<std::string> start;
    };
    // A server that lists READER is not sent MODE READER. One that lists MODE-READER is, and is
    // then asked for its capabilities again, since the switch may change them. With no list to go
    // by, the command is sent on trial, and a 500, 501 or 502 to it does not stop the pass.
    const Case cases[] = {
        {"an old server, on trial", {}, nullptr, {"CAPABILITIES", "MODE READER", "GROUP alt.a"}},
        {"already reading", {"VERSION 2", "READER"}, nullptr, {"CAPABILITIES", "GROUP alt.a"}},
        {"a mode-switching server", {"VERSION 2", "MODE-READER"}, nullptr,
         {"CAPABILITIES", "MODE READER", "CAPABILITIES", "GROUP alt.a"}},
        {"MODE unknown", {}, "500 What?", {"CAPABILITIES", "MODE READER", "GROUP alt.a"}},
        {"MODE refused", {}, "502 Permission denied", {"CAPABILITIES", "MODE READER", "GROUP alt.a"}},
        {"MODE syntax", {}, "501 Syntax error", {"CAPABILITIES", "MODE READER", "GROUP alt.a"}},
        {"MODE says no posting", {}, "201 reading, no posting", {"CAPABILITIES", "MODE READER", "GROUP alt.a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedServer::Options o;
        o.capabilities = c.capabilities;
        Serve(o);
        if (c.modeReply) {
            std::string reply = std::string(c.modeReply) + "\r\n";
            // The reply is captured by value because the string ends with this block, while the
            // hook is called later, during Go.
            m_server->SetHook([reply](CScriptedServer::Conn& conn, const std::string& cmd) {
                if (cmd != "MODE READER") return false;
                conn.SendRaw(reply);
                return true;
            });
        }
        Go();
        EXPECT_EQ(Status(), "  Operation complete");
        std::vector<std::string> start = m_server->Commands();
        // Cut to the expected length, so that only the start of the conversation is compared. If
        // the server heard fewer commands, resize adds empty strings and the comparison fails.
        start.resize(c.start.size());
        EXPECT_EQ(start, c.start);
        EXPECT_TRUE(FileExists(m_dl + "a.jpg"));
        Forget();
    }
}

TEST_F(SessionTest, ModeReaderAnsweredOtherwiseEndsThePass)
{
    // A 502 to MODE READER lets the pass go on, but a 400 says the server is not available now.
    // The pass must end there with the reply in its status, before any GROUP is sent.
    Serve({});
    m_server->SetHook([](CScriptedServer::Conn& conn, const std::string& cmd) {
        if (cmd != "MODE READER") return false;
        conn.SendRaw("400 Not now\r\n");
        return true;
    });
    Go();
    EXPECT_EQ(Status(), "  127.0.0.1 refused the connection: 400 Not now");
    EXPECT_TRUE(CommandsStartingWith("GROUP").empty());
}

TEST_F(SessionTest, LoginWhenTheServerAsks)
{
    struct Case {
        const char* name;
        std::vector<std::string> capabilities;
        const char* user;
        const char* password;
        const char* userReply;  // nullptr: the server's own
        std::vector<std::string> commands;  // up to the first STAT
        const char* status;
        JobOutcome outcome;
    };
    // The expected command holds the password whole. Its equals sign must come through the
    // profile, where the same sign parts key from value.
    const std::string pass = "AUTHINFO PASS " + kPassword;
    // After a login the capabilities are asked for again if the server gave a list before, and not
    // if it gave none. The outcomes differ by reply: 481, 482 and 502 are a refused login, while
    // 483 asks for TLS and gets its own outcome and advice. A user holding a line break must not
    // be sent at all, because the CR LF would end the AUTHINFO line and the server would read
    // "GROUP x" as a command of its own.
    const Case cases[] = {
        // Offered or not known: logged in before the first command.
        {"offered", {"VERSION 2", "READER", "AUTHINFO USER"}, "alice", kPassword.c_str(), nullptr,
         {"CAPABILITIES", "AUTHINFO USER alice", pass, "CAPABILITIES", "GROUP alt.a", "LIST OVERVIEW.FMT",
          "XOVER 1-1"},
         "  Operation complete", JobOutcome::Complete},
        {"capabilities unknown", {}, "alice", kPassword.c_str(), nullptr,
         {"CAPABILITIES", "MODE READER", "AUTHINFO USER alice", pass, "GROUP alt.a", "LIST OVERVIEW.FMT",
          "XOVER 1-1"},
         "  Operation complete", JobOutcome::Complete},
        // Not offered: the 480 asks, and the command goes again once.
        {"asked by 480", {"VERSION 2", "READER"}, "alice", kPassword.c_str(), nullptr,
         {"CAPABILITIES", "GROUP alt.a", "AUTHINFO USER alice", pass, "CAPABILITIES", "GROUP alt.a",
          "LIST OVERVIEW.FMT", "XOVER 1-1"},
         "  Operation complete", JobOutcome::Complete},
        {"wrong password", {"VERSION 2", "READER"}, "alice", "wrong", nullptr,
         {"CAPABILITIES", "GROUP alt.a", "AUTHINFO USER alice", "AUTHINFO PASS wrong"},
         "  Login refused by 127.0.0.1: 481 Authentication failed", JobOutcome::LoginRefused},
        {"user refused", {"VERSION 2", "READER"}, "alice", kPassword.c_str(), "502 No such user",
         {"CAPABILITIES", "GROUP alt.a", "AUTHINFO USER alice"},
         "  Login refused by 127.0.0.1: 502 No such user", JobOutcome::LoginRefused},
        {"out of sequence", {"VERSION 2", "READER"}, "alice", kPassword.c_str(),
         "482 Authentication commands issued out of sequence", {"CAPABILITIES", "GROUP alt.a", "AUTHINFO USER alice"},
         "  Login refused by 127.0.0.1: 482 Authentication commands issued out of sequence",
         JobOutcome::LoginRefused},
        {"TLS first", {"VERSION 2", "READER"}, "alice", kPassword.c_str(), "483 Encryption required",
         {"CAPABILITIES", "GROUP alt.a", "AUTHINFO USER alice"},
         "  127.0.0.1 requires TLS -- set Security to STARTTLS or TLS in Setup", JobOutcome::TlsRequired},
        {"no user set", {"VERSION 2", "READER"}, "", "", nullptr, {"CAPABILITIES", "GROUP alt.a"},
         "  127.0.0.1 asks for a login -- set User and Password in Setup", JobOutcome::LoginNeeded},
        {"a line break in the user", {"VERSION 2", "READER"}, "alice\r\nGROUP x", kPassword.c_str(), nullptr,
         {"CAPABILITIES", "GROUP alt.a"}, "  User or Password holds a line break -- correct it in Setup",
         JobOutcome::LoginRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedServer::Options o;
        o.capabilities = c.capabilities;
        // The one user and password the server accepts; "wrong" in the table fails against it with
        // the server's own 481.
        o.login = "alice:" + kPassword;
        Serve(o);
        if (c.userReply) {
            std::string reply = std::string(c.userReply) + "\r\n";
            m_server->SetHook([reply](CScriptedServer::Conn& conn, const std::string& cmd) {
                // 13 is the length of "AUTHINFO USER", so the hook answers for any user name and
                // leaves AUTHINFO PASS to the server.
                if (cmd.compare(0, 13, "AUTHINFO USER") != 0) return false;
                conn.SendRaw(reply);
                return true;
            });
        }
        Login(c.user, c.password);
        // Read just before the pass, so that a case that fails can show it left the bookmark as it
        // was.
        const std::int64_t before = Bookmark("alt.a");
        Go();
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(m_job->Outcome(), c.outcome);
        std::vector<std::string> commands = m_server->Commands();
        // In the rows that fail, no STAT is sent and find returns the end, so the whole
        // conversation is compared. Any command after the refusal would then fail the case.
        auto stat = std::find(commands.begin(), commands.end(), "STAT 1");
        EXPECT_EQ(std::vector<std::string>(commands.begin(), stat), c.commands);
        EXPECT_EQ(FileExists(m_dl + "a.jpg"), c.outcome == JobOutcome::Complete);
        EXPECT_EQ(Bookmark("alt.a"), c.outcome == JobOutcome::Complete ? 1 : before);
        ExpectPasswordNowhere();
        Forget();
    }
}

TEST_F(SessionTest, ALoginNobodyAskedForMayBeDeclined)
{
    // Without a capability list the pass cannot know whether a login is wanted, so it offers the
    // user unasked. A refusal of that offer must not end the pass, since the server may let anyone
    // read.
    struct Case {
        const char* name;
        std::string login;  // the server's; "" when it needs none
        std::vector<std::string> commands;
        const char* status;
    };
    const std::string pass = "AUTHINFO PASS " + kPassword;
    // In the second row the early refusal is passed over and GROUP is sent. The server does need a
    // login, so it asks, the user is sent once more, and now the same 502 ends the pass.
    const Case cases[] = {
        {"needs none", "",
         {"CAPABILITIES", "MODE READER", "AUTHINFO USER alice", "GROUP alt.a", "LIST OVERVIEW.FMT"},
         "  Operation complete"},
        // Asked for later after all: one more try, and its refusal counts.
        {"asks later", "alice:" + kPassword,
         {"CAPABILITIES", "MODE READER", "AUTHINFO USER alice", "GROUP alt.a", "AUTHINFO USER alice"},
         "  Login refused by 127.0.0.1: 502 Authentication not needed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedServer::Options o;
        o.login = c.login;
        Serve(o);
        // The hook gives both attempts the same reply, so it is only the moment of asking that
        // decides what the refusal means.
        m_server->SetHook([](CScriptedServer::Conn& conn, const std::string& cmd) {
            if (cmd.compare(0, 13, "AUTHINFO USER") != 0) return false;
            conn.SendRaw("502 Authentication not needed\r\n");
            return true;
        });
        Login("alice", kPassword);
        Go();
        std::vector<std::string> commands = m_server->Commands();
        // Shortened but never lengthened: a conversation that stopped too early keeps its own
        // length and fails the comparison.
        commands.resize(std::min(commands.size(), c.commands.size()));
        EXPECT_EQ(commands, c.commands);
        EXPECT_EQ(Status(), c.status);
        Forget();
    }
}

TEST_F(SessionTest, ALoginIsTriedOnceAndA480AfterItEndsThePass)
{
    struct Case {
        const char* name;
        std::vector<std::string> capabilities;
        // Matched as a whole line, so the range belongs to it: with three articles in the group
        // the overview request is "XOVER 1-3".
        const char* refused;  // the command answered 480 even after the login
        std::vector<std::string> commands;
    };
    const std::string pass = "AUTHINFO PASS " + kPassword;
    const Case cases[] = {
        // Logged in on the 480, and still not let in: no second login, no loop.
        {"asked, then GROUP", {"VERSION 2", "READER"}, "GROUP alt.a",
         {"CAPABILITIES", "GROUP alt.a", "AUTHINFO USER alice", pass, "CAPABILITIES", "GROUP alt.a"}},
        // Logged in before reading: an article the login does not open is
        // not passed over as if it were not there, nor every one after it.
        {"offered, then STAT", {"VERSION 2", "READER", "AUTHINFO USER"}, "STAT 1",
         {"CAPABILITIES", "AUTHINFO USER alice", pass, "CAPABILITIES", "GROUP alt.a", "LIST OVERVIEW.FMT",
          "XOVER 1-3", "STAT 1"}},
        // The same for the overview: asked once more through the session,
        // and no walk after the refusal.
        {"offered, then XOVER", {"VERSION 2", "READER", "AUTHINFO USER"}, "XOVER 1-3",
         {"CAPABILITIES", "AUTHINFO USER alice", pass, "CAPABILITIES", "GROUP alt.a", "LIST OVERVIEW.FMT",
          "XOVER 1-3", "XOVER 1-3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedServer::Options o;
        o.capabilities = c.capabilities;
        o.login = "alice:" + kPassword;
        // Serve would post a single picture. Three are needed here to show that a 480 on the first
        // article does not lead the pass on to the second and third, so the steps of Serve are
        // repeated with more articles.
        UseServer(o);
        for (int n = 1; n <= 3; ++n)
            m_server->AddArticle("alt.a", Picture(n, "a" + std::to_string(n) + ".jpg", Data(90, char(n))));
        ActiveGroups("alt.a\r\n");
        WriteProfile();
        const std::string refused = c.refused;
        m_server->SetHook([refused](CScriptedServer::Conn& conn, const std::string& cmd) {
            // This 480 is sent whether or not the login went through, which is what could make a
            // pass log in and ask again without end.
            if (cmd != refused) return false;
            conn.SendRaw("480 Authentication required for command\r\n");
            return true;
        });
        Login("alice", kPassword);
        Go();
        // The full list is compared, not just its start, so a second AUTHINFO or a STAT for the
        // next article after the last 480 fails the case.
        EXPECT_EQ(m_server->Commands(), c.commands);
        EXPECT_EQ(Status(), "  Login refused by 127.0.0.1: 480 Authentication required for command");
        EXPECT_EQ(m_job->Outcome(), JobOutcome::LoginRefused);
        // The next pass starts at the first article again (absent: the same).
        const std::int64_t next = Bookmark("alt.a");
        EXPECT_TRUE(next == -1 || next == 1) << next;
        ExpectPasswordNowhere();
    }
}

// A server that asks for the password and goes before it comes: the pass
// ends as a lost connection, not a refusal it never gave, and not a hang.
TEST_F(SessionTest, AServerThatGoesAfterAskingForThePasswordLosesTheConnection)
{
    CScriptedServer::Options o;
    o.capabilities = {"VERSION 2", "READER", "AUTHINFO USER"};
    o.login = "alice:" + kPassword;
    Serve(o);
    m_server->SetHook([](CScriptedServer::Conn& conn, const std::string& cmd) {
        if (cmd.compare(0, 13, "AUTHINFO USER") != 0) return false;
        // 381 asks for the password, and the connection is closed right after it. The reply to
        // AUTHINFO PASS can therefore never come, and the pass has to notice the closed connection
        // instead of waiting for it.
        conn.SendRaw("381 Enter password\r\n");
        conn.Close();
        return true;
    });
    Login("alice", kPassword);
    Go();
    EXPECT_EQ(Status(), "  Error--connection to 127.0.0.1 lost");
    EXPECT_EQ(m_job->Outcome(), JobOutcome::ConnectionLost);
    EXPECT_TRUE(CommandsStartingWith("GROUP").empty());
    ExpectPasswordNowhere();
}

// A connection that could not be made says, after the words it always
// began with, where it was to go (an IPv6 address in brackets) and what
// failed: a refusal, a name without an address, no answer for the time-out.
TEST_F(SessionTest, AFailedConnectSaysWhereAndWhatFailed)
{
    // The same text must result whether the host is given as ::1 or as [::1]: one pair of
    // brackets, which keeps the port apart from the colons of the address.
    struct Case {
        const char* name;
        const char* host;
        bool ipv6;
        CDeadPort::Kind kind;
        std::string text;  // "PORT" stands for the port
    };
    const Case cases[] = {
        {"refused", "127.0.0.1", false, CDeadPort::Refuses,
         "Can't connect to server 127.0.0.1:PORT: Connection refused"},
        {"no answer", "127.0.0.1", false, CDeadPort::NeverAnswers, "Can't connect to server 127.0.0.1:PORT: timed out"},
        {"refused on ::1", "::1", true, CDeadPort::Refuses, "Can't connect to server [::1]:PORT: Connection refused"},
        {"no answer on [::1]", "[::1]", true, CDeadPort::NeverAnswers, "Can't connect to server [::1]:PORT: timed out"},
        // A name under a top-level domain that never resolves.
        {"no such host", "no-such-host.invalid", false, CDeadPort::Refuses,
         "Can't connect to server no-such-host.invalid:PORT: no such host"},
    };
    const bool haveIpv6 = HasIpv6Loopback();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows on ::1 are passed over one by one, so the others still run on a machine without
        // IPv6.
        if (c.ipv6 && !haveIpv6) continue;
        CDeadPort dead(c.kind, c.ipv6);
        // Port 0 means no dead port could be set up. The test stops there, as a connect to it
        // would prove nothing.
        ASSERT_NE(dead.Port(), 0u);
        CNntpSocket socket;
        // The short limit lets the NeverAnswers rows reach their time-out soon.
        socket.LimitWaits(nullptr, 1);
        nntp::CServer server;
        server.host = c.host;
        server.port = dead.Port();
        nntp::CSession session;
        // The session is used without a job or a window, so the text is checked as the session
        // words it, without the two blanks a status line starts with.
        session.Attach(&socket, server);
        EXPECT_FALSE(session.Open());
        EXPECT_EQ(session.GetFailure(), nntp::CSession::ConnectFailed);
        std::string text = c.text;
        // 4 is the length of "PORT". The number is known only once the dead port exists, so it
        // cannot stand in the table.
        text.replace(text.find("PORT"), 4, std::to_string(dead.Port()));
        EXPECT_EQ(session.FailureText(), text);
    }
    // The skip comes after the loop because it ends the test: placed earlier it would drop the
    // rows that need no IPv6. A failure already recorded still counts as one.
    if (!haveIpv6) GTEST_SKIP() << "the cases on ::1 need ::1, which this machine lacks (none in /proc/net/if_inet6)";
}

// The refresh starts its conversation the same way and shows the same texts.
TEST_F(SessionTest, TheRefreshStartsAsThePassDoes)
{
    struct Case {
        const char* name;
        CScriptedServer::Options options;
        const char* user;
        std::string status;
    };
    CScriptedServer::Options refusing;
    refusing.greeting = "502 Remote access denied.";
    CScriptedServer::Options login;
    // READER without AUTHINFO USER means the login is not offered in advance. The server has to
    // ask for it, which tests the same path as "asked by 480" in the pass.
    login.capabilities = {"VERSION 2", "READER"};
    login.login = "alice:" + kPassword;
    const Case cases[] = {
        {"refused", refusing, "", "  127.0.0.1 refused the connection: 502 Remote access denied."},
        {"no user", login, "", "  127.0.0.1 asks for a login -- set User and Password in Setup"},
        {"logged in", login, "alice", "  Operation complete -- 1 groups scanned; 1 groups added"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(c.options);
        // One line of the server's group list: name, highest number, lowest number and whether
        // posting is allowed. It is the one group scanned, and "pictures" in the include list
        // makes it the one added.
        m_server->SetListLines({"alt.pictures 0000000010 0000000001 y"});
        // The password is written in every row, also where the user is empty, so "no user" shows
        // that a password alone starts no login.
        Login(c.user, kPassword);
        CStringList include;
        ReplaceWordList("pictures", ':', include);
        CTestGroupsDialog dialog;
        dialog.Refresh(include, CStringList());
        // The refresh goes on after Refresh returns, so the status may be read only once it is
        // done. A refresh that does not finish stops the test here.
        ASSERT_TRUE(dialog.WaitDone());
        EXPECT_EQ(dialog.Status(), c.status);
        for (const std::string& s : dialog.PostedStatuses()) EXPECT_EQ(s.find(kPassword), std::string::npos) << s;
    }
}

}  // namespace
