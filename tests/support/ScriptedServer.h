// A small news server for tests: serves a model of groups and articles on
// 127.0.0.1 (or ::1) and a port the system picks, and can misbehave on demand in the
// ways real servers do only by accident (refusals, silence, replies in
// pieces, a close in the middle of a reply, not reading for a while).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CScriptedServer {
public:
    struct Article {
        std::int64_t number = 0;
        std::string head;  // header lines, each ending in "\r\n"
        std::string body;  // body lines, each ending in "\r\n"; not dot-stuffed
    };

    struct Options {
        bool ipv6 = false;                  // listen on ::1 (only) instead of 127.0.0.1
        bool greet = true;                  // false: accept and never say anything
        bool closeBeforeGreeting = false;   // accept, then close at once
        std::string greeting = "200 scripted news server ready (posting ok)";
        bool silent = false;                // read commands, never answer
        std::size_t pieceSize = 0;          // >0: send replies in pieces this long
        int pieceDelayMs = 0;               //     with this pause between pieces
        int closeAfterCommands = -1;        // close once this many commands were read
        std::string closeMidReplyOn;        // command word: send half its reply, then close
        int readDelayMs = 0;                // after greeting, read nothing for this long
        bool twoWrites = false;             // status line and text in two writes
        bool noDelay = true;                // false: leave Nagle on, as a stock server does
        bool overview = false;              // answer XOVER / OVER and LIST OVERVIEW.FMT
        std::function<void()> onAccept;     // runs before the greeting
        // The CAPABILITIES list (without the "101" line and the end); empty:
        // the command is unknown, as on an old server.
        std::vector<std::string> capabilities;
        // "USER:PASS": reading commands are answered 480 until AUTHINFO
        // USER and PASS give these (with INN's texts).
        std::string login;
    };

    // A command hook: return true when it has answered the command itself.
    class Conn;
    using Hook = std::function<bool(Conn&, const std::string& command)>;

    CScriptedServer();
    explicit CScriptedServer(Options options);
    ~CScriptedServer();

    void AddGroup(const std::string& name);
    // Overrides the numbers a GROUP reply gives (count, first, last).
    void SetGroupReply(const std::string& name, std::int64_t count, std::int64_t first,
                       std::int64_t last);
    void AddArticle(const std::string& group, const Article& article);
    // The LIST reply's lines (without "\r\n"); by default one per group.
    void SetListLines(std::vector<std::string> lines);
    void SetListStatus(const std::string& status) { m_listStatus = status; }
    // May be set while clients are served: each command takes the hook as
    // it is then.
    void SetHook(Hook hook)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hook = std::make_shared<Hook>(std::move(hook));
    }

    void Start();
    void Stop();
    unsigned Port() const { return m_port; }
    // The address it listens on, as a host setting writes it.
    std::string Host() const { return m_options.ipv6 ? "::1" : "127.0.0.1"; }

    std::vector<std::string> Commands() const;  // every command read, without "\r\n"
    int Connections() const { return m_connections; }

    class Conn {
    public:
        void Send(const std::string& bytes);  // obeys the piece options
        void SendRaw(const std::string& bytes);
        void Close();
        std::string currentGroup;
        std::int64_t currentArticle = -1;
        std::string user;          // given with AUTHINFO USER
        bool loggedIn = false;
        int fd = -1;
        const Options* options = nullptr;
        // What has been read from the client and not yet taken as commands:
        // a hook may look at it, or read more into it, to see what a client
        // sent ahead of the replies.
        std::string* unread = nullptr;
    };

    static std::string DotStuff(const std::string& text);
    // The reply the model gives to command (and its effect on c).
    std::string Reply(Conn& c, const std::string& command);

private:
    struct Group {
        std::map<std::int64_t, Article> articles;
        bool overridden = false;
        std::int64_t count = 0, first = 0, last = 0;
    };

    void AcceptLoop();
    void Serve(int fd);
    bool Answer(Conn& c, const std::string& command, const std::string& reply);
    std::string GroupReply(const std::string& name);
    std::string OverviewReply(Conn& c, const std::string& range);
    std::string SessionReply(Conn& c, const std::string& word, const std::string& arg);

    Options m_options;
    std::shared_ptr<Hook> m_hook;  // under m_mutex
    std::map<std::string, Group> m_groups;
    std::vector<std::string> m_listLines;
    bool m_listSet = false;
    std::string m_listStatus = "215 Newsgroups in form \"group high low status\"";
    int m_listenFd = -1;
    unsigned m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_clientThreads;
    std::vector<int> m_clientFds;
    std::vector<std::string> m_commands;
    std::atomic<int> m_connections{0};
};

// The value of a header (name without its colon, any case) in head, its
// folded lines joined as an overview shows it; "" when absent.
std::string UnfoldedHeader(const std::string& head, const std::string& name);

// A small article with a uuencoded attachment of the given bytes.
std::string UuencodeBody(const std::string& name, const std::string& data);

// Starts server and makes it the profile's news server.
void PointProfileAt(CScriptedServer& server);

// Whether this machine has the IPv6 loopback address ::1 (a kernel without
// IPv6, or with it switched off, has none); a test on ::1 skips without it.
bool HasIpv6Loopback();

// A port on a loopback address where a connect fails as no server makes it
// fail on demand: it is refused (nothing listens), or never answered (a
// listener whose backlog is full: the kernel drops the SYN, and the connect
// waits for an answer that never comes). On the port given, or on one the
// system picks (0).
class CDeadPort {
public:
    enum Kind { Refuses, NeverAnswers };
    explicit CDeadPort(Kind kind, bool ipv6 = false, unsigned port = 0);
    ~CDeadPort();
    CDeadPort(const CDeadPort&) = delete;
    CDeadPort& operator=(const CDeadPort&) = delete;
    unsigned Port() const { return m_port; }  // 0: it could not be set up

private:
    int m_socket = -1;
    int m_filler = -1;
    unsigned m_port = 0;
};
