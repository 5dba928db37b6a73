/*
 * Runs a scripted news server on loopback, along with helpers that build article text, set the
 * profile and make ports where a connect fails. Start binds a port and launches the accept thread,
 * which gives each connection its own thread in Serve. There input is cut into lines, logged and
 * offered to the hook; what the hook leaves goes to Reply for the text and to Answer for the way
 * it is sent. m_mutex covers the hook, the command log and the lists of client descriptors and
 * threads. Groups, list lines and options are read without it, so set them before clients connect.
 */
#include "support/ScriptedServer.h"

#include "support/Helpers.h"

#include "platform/Profile.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void Pause(int ms)
{
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ASCII only and free of the locale: 'a' (97) becomes 'A' (65), and bytes outside a-z stay as they
// are.
std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return s;
}

// A stream socket bound to the loopback address of its family and port (0:
// any free one), port set to the one it got; -1 when that cannot be had. An
// IPv6 socket takes IPv6 alone, so the same port on 127.0.0.1 stays apart.
int BindLoopback(bool ipv6, unsigned& port, bool reuse)
{
    // sockaddr_storage is large and aligned enough for either family, so one buffer serves both
    // bind and getsockname.
    sockaddr_storage storage{};
    socklen_t len;
    if (ipv6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(storage);
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(storage);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        len = sizeof a;
    }
    int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    // CDeadPort passes false: while a socket without this option holds a port, Linux refuses other
    // binds to the same address and port.
    if (reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ipv6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    auto* addr = reinterpret_cast<sockaddr*>(&storage);
    // getsockname overwrites the address with the bound one, which is how a request for port 0
    // learns the number the kernel picked.
    if (::bind(fd, addr, len) != 0 || ::getsockname(fd, addr, &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                      : reinterpret_cast<sockaddr_in&>(storage).sin_port);
    return fd;
}

}  // namespace

CScriptedServer::CScriptedServer() = default;

CScriptedServer::CScriptedServer(Options options) : m_options(std::move(options)) {}

// Stop has to join the threads first, as destroying a std::thread that is still joinable ends the
// process.
CScriptedServer::~CScriptedServer() { Stop(); }

// Indexing the map creates an empty group; one that exists keeps its articles.
void CScriptedServer::AddGroup(const std::string& name) { m_groups[name]; }

// Changes the GROUP reply and nothing else, creating the group if needed. With 10, 1, 10 on an
// empty group, GROUP says "211 10 1 10" while STAT 1 still gets 423.
void CScriptedServer::SetGroupReply(const std::string& name, std::int64_t count,
                                    std::int64_t first, std::int64_t last)
{
    Group& g = m_groups[name];
    g.overridden = true;
    g.count = count;
    g.first = first;
    g.last = last;
}

// Creates the group if needed; an article with the same number is replaced.
void CScriptedServer::AddArticle(const std::string& group, const Article& article)
{
    m_groups[group].articles[article.number] = article;
}

void CScriptedServer::SetListLines(std::vector<std::string> lines)
{
    m_listLines = std::move(lines);
    // The flag tells an empty list from one never set: after SetListLines({}) LIST shows no
    // groups, instead of one line for each group in the model.
    m_listSet = true;
}

// When this returns, Port() is final and clients may connect at once: the kernel queues them until
// the accept thread gets to them. Throws if the socket cannot be bound or cannot listen.
void CScriptedServer::Start()
{
    m_port = 0;
    m_listenFd = BindLoopback(m_options.ipv6, m_port, true);
    if (m_listenFd < 0 || ::listen(m_listenFd, 16) != 0)
        throw std::runtime_error("scripted server: cannot listen");
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

// Ends the accept thread first and the clients after it, so that no connection can be added once
// the client lists are taken. A second call finds m_listenFd at -1 and returns.
void CScriptedServer::Stop()
{
    if (m_listenFd < 0) return;
    m_stopping = true;
    ::shutdown(m_listenFd, SHUT_RDWR);
    // The shutdown above makes a blocked accept4 fail, which lets this join finish; the descriptor
    // is closed only afterwards, so the loop never calls accept4 on a reused number.
    if (m_acceptThread.joinable()) m_acceptThread.join();
    ::close(m_listenFd);
    m_listenFd = -1;
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Wakes threads blocked in recv. Descriptors in this list are still open, since finish in
        // Serve removes and closes them under the same lock.
        for (int fd : m_clientFds) ::shutdown(fd, SHUT_RDWR);
        threads.swap(m_clientThreads);
    }
    // Joined without the lock, because each client thread needs m_mutex in finish before it can
    // end; holding it here would deadlock.
    for (auto& t : threads) t.join();
}

std::vector<std::string> CScriptedServer::Commands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

void CScriptedServer::AcceptLoop()
{
    while (!m_stopping) {
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A signal or a client that gave up while queued does not end the loop. Other errors
            // do, including the one that Stop causes by shutting the listener down.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        ++m_connections;
        // Held over both additions, so the descriptor and its thread are recorded together and the
        // new thread cannot reach its cleanup in between.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clientFds.push_back(fd);
        m_clientThreads.emplace_back([this, fd] { Serve(fd); });
    }
}

void CScriptedServer::Conn::SendRaw(const std::string& bytes) { SendAll(fd, bytes); }

// Cuts bytes into pieces of pieceSize with a pause between them, none before the first or after
// the last: 10 bytes with size 4 go as 4, 4 and 2 with two pauses.
void CScriptedServer::Conn::Send(const std::string& bytes)
{
    if (options->pieceSize == 0) {
        SendRaw(bytes);
        return;
    }
    for (std::size_t off = 0; off < bytes.size(); off += options->pieceSize) {
        if (off > 0) Pause(options->pieceDelayMs);
        SendRaw(bytes.substr(off, options->pieceSize));
    }
}

// Shuts the connection down but leaves the descriptor open, since Serve owns it: its recv then
// reports the end, and finish closes the descriptor once.
void CScriptedServer::Conn::Close()
{
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// Doubles a dot that starts a line, so that text cannot be taken for the lone dot ending a reply:
// "a\r\n.b" becomes "a\r\n..b". The start of the text counts as a line start; the final ".\r\n" is
// left to the caller.
std::string CScriptedServer::DotStuff(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 64);
    bool lineStart = true;
    for (char c : text) {
        if (lineStart && c == '.') out += '.';
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

std::string CScriptedServer::GroupReply(const std::string& name)
{
    auto it = m_groups.find(name);
    if (it == m_groups.end()) return "411 No such group " + name + "\r\n";
    const Group& g = it->second;
    // The count is of articles held, not the span of numbers: articles 3 and 7 give "211 2 3 7".
    // An empty group gives 0 0 0.
    std::int64_t count = g.articles.size(), first = 0, last = 0;
    if (!g.articles.empty()) {
        first = g.articles.begin()->first;
        last = g.articles.rbegin()->first;
    }
    if (g.overridden) {
        count = g.count;
        first = g.first;
        last = g.last;
    }
    return "211 " + std::to_string(count) + " " + std::to_string(first) + " " +
           std::to_string(last) + " " + name + "\r\n";
}

// Overview lines as RFC 3977 gives them: the Lines field is the article's
// Lines: header, empty without one.
std::string CScriptedServer::OverviewReply(Conn& c, const std::string& range)
{
    auto g = m_groups.find(c.currentGroup);
    if (g == m_groups.end()) return "412 Not in a newsgroup\r\n";
    // "5" means 5 alone, "5-9" both ends included, and "5-" everything from 5 up. atoll stops at
    // the dash, so from is right in all three forms.
    std::int64_t from = std::atoll(range.c_str()), to = from;
    std::size_t dash = range.find('-');
    if (dash != std::string::npos)
        to = dash + 1 < range.size() ? std::atoll(range.c_str() + dash + 1) : INT64_MAX;
    std::string lines;
    for (auto it = g->second.articles.lower_bound(from);
         it != g->second.articles.end() && it->first <= to; ++it) {
        const Article& a = it->second;
        std::string n = std::to_string(a.number);
        // The doubled tabs leave Date and References empty but keep their places, as clients find
        // fields by position. The size is head plus body, without the blank line that ARTICLE puts
        // between them.
        lines += n + "\t" + UnfoldedHeader(a.head, "Subject") + "\t" + UnfoldedHeader(a.head, "From") +
                 "\t\t<" + n + "@scripted>\t\t" + std::to_string(a.head.size() + a.body.size()) +
                 "\t" + UnfoldedHeader(a.head, "Lines") + "\tXref: scripted " + c.currentGroup +
                 ":" + n + "\r\n";
    }
    if (lines.empty()) return "423 No articles in that range\r\n";
    return "224 Overview information follows\r\n" + DotStuff(lines) + ".\r\n";
}

// Sends a reply as the options say: whole, in two writes, or half and then
// a close.
bool CScriptedServer::Answer(Conn& c, const std::string& command, const std::string& reply)
{
    std::string word = Upper(command.substr(0, command.find(' ')));
    // Only the command is upper-cased, so closeMidReplyOn must be given in capitals. Half is
    // rounded down: of the 11 bytes of "500 What?\r\n" 5 are sent. Returning false makes Serve
    // close the connection.
    if (!m_options.closeMidReplyOn.empty() && word == m_options.closeMidReplyOn) {
        c.Send(reply.substr(0, reply.size() / 2));
        return false;
    }
    std::size_t firstLine = reply.find('\n');
    // Only a reply with text after its status line is split; a one-line reply still goes out in
    // one Send.
    if (m_options.twoWrites && firstLine != std::string::npos && firstLine + 1 < reply.size()) {
        c.Send(reply.substr(0, firstLine + 1));
        c.Send(reply.substr(firstLine + 1));
    } else {
        c.Send(reply);
    }
    return true;
}

// CAPABILITIES, MODE READER and the login; "" for the commands of reading.
std::string CScriptedServer::SessionReply(Conn& c, const std::string& word, const std::string& arg)
{
    if (word == "CAPABILITIES") {
        if (m_options.capabilities.empty()) return "500 What?\r\n";
        std::string reply = "101 Capability list:\r\n";
        for (const std::string& l : m_options.capabilities) reply += l + "\r\n";
        return reply + ".\r\n";
    }
    if (word == "MODE") return "200 scripted news server ready (posting ok)\r\n";
    if (word == "AUTHINFO") {
        std::string sub = Upper(arg.substr(0, arg.find(' ')));
        std::string value = arg.find(' ') == std::string::npos ? "" : arg.substr(arg.find(' ') + 1);
        std::size_t colon = m_options.login.find(':');
        if (sub == "USER") {
            c.user = value;
            return "381 Enter password\r\n";
        }
        if (sub == "PASS") {
            if (c.user.empty()) return "482 Authentication commands issued out of sequence\r\n";
            // The first colon splits the login, so "u:p:q" is user "u" with password "p:q".
            // Without a colon no password matches. A failed PASS also drops an earlier login.
            c.loggedIn = colon != std::string::npos && c.user == m_options.login.substr(0, colon) &&
                         value == m_options.login.substr(colon + 1);
            // Each PASS uses up the name, so another try must begin with USER again or gets 482.
            c.user.clear();
            return c.loggedIn ? "281 Authentication succeeded\r\n" : "481 Authentication failed\r\n";
        }
        return "501 Syntax error\r\n";
    }
    // Comes after the commands above because those must work before login. Anything else, even an
    // unknown command, gets 480 until then.
    if (!m_options.login.empty() && !c.loggedIn) return "480 Authentication required for command\r\n";
    return "";
}

std::string CScriptedServer::Reply(Conn& c, const std::string& command)
{
    std::string word = Upper(command.substr(0, command.find(' ')));
    std::string arg = command.find(' ') == std::string::npos ? "" : command.substr(command.find(' ') + 1);
    std::string reply = SessionReply(c, word, arg);
    if (!reply.empty()) return reply;
    if (word == "GROUP") {
        reply = GroupReply(arg);
        // A failed GROUP leaves the earlier group and article selected. After a successful one the
        // article is -1, so a bare HEAD gets 420 until a number selects one.
        if (reply[0] == '2') {
            c.currentGroup = arg;
            c.currentArticle = -1;
        }
    } else if (word == "STAT") {
        auto g = m_groups.find(c.currentGroup);
        std::int64_t n = std::atoll(arg.c_str());
        if (g == m_groups.end()) {
            reply = "412 Not in a newsgroup\r\n";
        } else if (!g->second.articles.count(n)) {
            reply = "423 No such article number " + arg + "\r\n";
        } else {
            c.currentArticle = n;
            reply = "223 " + arg + " <" + arg + "@scripted> status\r\n";
        }
    } else if (word == "HEAD" || word == "ARTICLE" || word == "BODY") {
        // No argument: the current article; a number selects it; a
        // message-id <n@scripted> names article n of the current group.
        auto g = m_groups.find(c.currentGroup);
        const bool byId = !arg.empty() && arg[0] == '<';
        // For "<7@scripted>" parsing starts after the bracket and stops at the '@', giving 7.
        std::int64_t n = arg.empty() ? c.currentArticle : std::atoll(arg.c_str() + (byId ? 1 : 0));
        const Article* a = nullptr;
        if (g != m_groups.end() && g->second.articles.count(n)) a = &g->second.articles.at(n);
        if (!a) {
            reply = arg.empty() ? "420 No current article selected\r\n"
                    : byId      ? "430 No such article\r\n"
                                : "423 No such article number " + arg + "\r\n";
        } else {
            // Fetching by message-id does not move the current article, and the reply then carries
            // 0 in place of the number.
            if (!byId) c.currentArticle = n;
            std::string num = std::to_string(a->number);
            const char* code = word == "HEAD" ? "221 " : word == "BODY" ? "222 " : "220 ";
            std::string text = word == "HEAD" ? a->head
                               : word == "BODY" ? a->body
                                                : a->head + "\r\n" + a->body;
            reply = code + (byId ? "0" : num) + " <" + num + "@scripted> " + Lower(word) + "\r\n" +
                    DotStuff(text) + ".\r\n";
        }
    } else if (word == "XOVER" || word == "OVER") {
        // This branch and the next follow the same option, so a client is told of the overview
        // format only when XOVER works. The OVERVIEW.FMT test must stay ahead of the plain LIST
        // one, which would take it too.
        reply = m_options.overview ? OverviewReply(c, arg) : "500 What?\r\n";
    } else if (word == "LIST" && Upper(arg) == "OVERVIEW.FMT") {
        reply = m_options.overview ? "215 Order of fields in overview database.\r\nSubject:\r\n"
                                     "From:\r\nDate:\r\nMessage-ID:\r\nReferences:\r\n"
                                     ":bytes\r\n:lines\r\nXref:full\r\n.\r\n"
                                   : "503 No overview here\r\n";
    } else if (word == "LIST") {
        reply = m_listStatus + "\r\n";
        // With any other status set by SetListStatus the reply is that one line, with no list and
        // no closing dot.
        if (m_listStatus.compare(0, 3, "215") == 0) {
            if (m_listSet) {
                for (const std::string& l : m_listLines) reply += l + "\r\n";
            } else {
                // The default line has high 0 below low 1, whatever articles the group holds.
                for (auto& [name, g] : m_groups) reply += name + " 0 1 y\r\n";
            }
            reply += ".\r\n";
        }
    } else {
        reply = "500 What?\r\n";
    }
    return reply;
}

// Body of a client thread. Each way out goes through finish, which takes the descriptor off the
// list and closes it.
void CScriptedServer::Serve(int fd)
{
    Conn c;
    c.fd = fd;
    c.options = &m_options;
    // Without this Nagle may hold back a small second write until the first is acknowledged, which
    // is what a test of twoWrites with noDelay off can bring about.
    if (m_options.noDelay) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    auto finish = [&] {
        ::shutdown(fd, SHUT_RDWR);
        // Held until after the close: if the number were closed while still listed, a new
        // connection could get it and Stop or this loop would act on the wrong one.
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_clientFds.begin(); it != m_clientFds.end(); ++it)
            if (*it == fd) {
                m_clientFds.erase(it);
                break;
            }
        ::close(fd);
    };
    if (m_options.onAccept) m_options.onAccept();
    if (m_options.closeBeforeGreeting) return finish();
    if (m_options.greet) c.Send(m_options.greeting + "\r\n");
    Pause(m_options.readDelayMs);

    std::string buffer;
    c.unread = &buffer;
    int commands = 0;
    char chunk[65536];
    for (;;) {
        // One recv may bring several commands or part of one. "GROUP a\r\nSTAT 1\r\n" is handled
        // in two passes without reading again, while an unfinished line waits for more and is
        // dropped if the client leaves.
        std::size_t nl = buffer.find('\n');
        if (nl == std::string::npos) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            buffer.append(chunk, std::size_t(n));
            continue;
        }
        std::string command = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        if (!command.empty() && command.back() == '\r') command.pop_back();
        {
            // Logged before any answer, so a client that has its reply can count on Commands()
            // showing the command.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_commands.push_back(command);
        }
        ++commands;
        std::shared_ptr<Hook> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Copies the pointer and calls the hook without the lock, so SetHook can replace it
            // meanwhile without destroying the one running, and a hook may call Commands() itself.
            hook = m_hook;
        }
        // With silent set the hook is not called either, and QUIT does not end the connection.
        if (!m_options.silent && !(hook && *hook && (*hook)(c, command))) {
            std::string word = Upper(command.substr(0, command.find(' ')));
            if (word == "QUIT") {
                c.Send("205 bye\r\n");
                break;
            }
            std::string reply = Reply(c, command);
            if (!Answer(c, command, reply)) break;
        }
        // Counts the commands read, including those the hook answered or silent ignored. As the
        // test follows a command, 0 acts like 1.
        if (m_options.closeAfterCommands >= 0 && commands >= m_options.closeAfterCommands) break;
    }
    finish();
}

// Returns the first match: "Subject: a\r\n\tb\r\n" gives "a b", the tab turned into a space and
// the leading blanks removed. The name is compared at a line's start with its colon, so "From"
// does not match "X-From:".
std::string UnfoldedHeader(const std::string& head, const std::string& name)
{
    std::string want = Upper(name) + ":";
    std::size_t at = 0;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        if (Upper(head.substr(at, want.size())) == want) {
            std::string value = head.substr(at + want.size(), end - at - want.size());
            // Continuation lines join with their leading blank kept.
            while (end + 2 < head.size() && (head[end + 2] == ' ' || head[end + 2] == '\t')) {
                std::size_t next = head.find("\r\n", end + 2);
                if (next == std::string::npos) next = head.size();
                value += head.substr(end + 2, next - end - 2);
                end = next;
            }
            for (char& ch : value)
                if (ch == '\t') ch = ' ';
            std::size_t b = value.find_first_not_of(' ');
            return b == std::string::npos ? "" : value.substr(b);
        }
        at = end + 2;
    }
    return "";
}

// Writes up to 45 bytes a line, each three bytes as four characters after a length character.
// "Cat" splits into 16, 54, 5 and 52, so its line is "#0V%T". Empty data leaves only the frame.
std::string UuencodeBody(const std::string& name, const std::string& data)
{
    // Zero becomes a backtick, not a space, as spaces at a line's end are easily lost on the way.
    auto enc = [](unsigned v) { return char(v ? v + 32 : '`'); };
    std::string out = "begin 644 " + name + "\r\n";
    for (std::size_t off = 0; off < data.size(); off += 45) {
        std::size_t n = std::min<std::size_t>(45, data.size() - off);
        out += enc(unsigned(n));
        for (std::size_t i = 0; i < n; i += 3) {
            unsigned char b0 = data[off + i];
            // A short last group is filled with zeros and still makes four characters; the length
            // character tells a decoder how many bytes count.
            unsigned char b1 = i + 1 < n ? data[off + i + 1] : 0;
            unsigned char b2 = i + 2 < n ? data[off + i + 2] : 0;
            out += enc(b0 >> 2);
            out += enc(((b0 << 4) | (b1 >> 4)) & 63);
            out += enc(((b1 << 2) | (b2 >> 6)) & 63);
            out += enc(b2 & 63);
        }
        out += "\r\n";
    }
    out += "`\r\nend\r\n";
    return out;
}

void PointProfileAt(CScriptedServer& server)
{
    // Must come first: the port is not known until the server has bound it.
    server.Start();
    WriteProfileString("Quillmoor", "NNTPHost", server.Host());
    WriteProfileString("Quillmoor", "NNTPPort", std::to_string(server.Port()));
}

bool HasIpv6Loopback()
{
    // One line per address: the address in 32 hex digits first.
    std::ifstream in("/proc/net/if_inet6");
    std::string address, rest;
    // getline takes the rest of the line, so the next read starts at an address. Without the file,
    // as on a kernel lacking IPv6, the loop does not run and the answer is false.
    while (in >> address && std::getline(in, rest))
        if (address == "00000000000000000000000000000001") return true;
    return false;
}

// m_port is set only once the port behaves as asked, so each early return on a failure leaves
// Port() at 0.
CDeadPort::CDeadPort(Kind kind, bool ipv6, unsigned port)
{
    m_socket = BindLoopback(ipv6, port, false);
    if (m_socket < 0) return;
    if (kind == Refuses) {  // bound, so nobody else listens there, and never listening
        m_port = port;
        return;
    }
    if (::listen(m_socket, 0) != 0) return;
    // The one connection the backlog holds, never accepted.
    unsigned fillerPort = 0;
    m_filler = BindLoopback(ipv6, fillerPort, false);
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (m_filler < 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    // The kernel completes this handshake without an accept, so a successful connect means the
    // queue's one place is taken.
    if (::connect(m_filler, reinterpret_cast<sockaddr*>(&addr), len) == 0) m_port = port;
}

// Both sockets stay open for the object's whole life, since closing m_socket gives the port back
// to the system.
CDeadPort::~CDeadPort()
{
    if (m_filler >= 0) ::close(m_filler);
    if (m_socket >= 0) ::close(m_socket);
}
