// The connection against plain clients on loopback:
// 1. HEAD replies from a server that writes status line and text separately
//    with Nagle on (as INN2's reader does): a client that does not re-arm
//    immediate acknowledgements stalls about 40 ms per reply.
// 2. A long multi-line reply read through ReadLine, against a plain loop of
//    520-byte receives that splits lines.
// 3. The same reply read through ReadText, against a plain loop of 64 KB
//    receives that finds the lines where they lie.
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchReport.h"
#include "net/Socket.h"
#include "support/Helpers.h"
#include "support/ScriptedServer.h"

namespace {

// Reads lines with 520-byte receives until one equals stop; returns the count.
long PlainReadUntil(CLineReader& reader, const char* stop)
{
    long lines = 0;
    for (std::string line; !(line = reader.ReadLine()).empty();) {
        ++lines;
        if (line == stop) break;
    }
    return lines;
}

void HeadStall(int count)
{
    CScriptedServer::Options o;
    o.twoWrites = true;
    o.noDelay = false;
    CScriptedServer server(o);
    CScriptedServer::Article a;
    a.number = 1;
    a.head = "From: someone@example.invalid\r\nSubject: cat.jpg (1/1)\r\nLines: 700\r\n";
    server.AddArticle("alt.bench", a);
    server.Start();

    auto t0 = std::chrono::steady_clock::now();
    {
        CNntpSocket s;
        s.ConnectToHost("127.0.0.1", server.Port());
        s.SendLine("GROUP alt.bench\r\n");
        s.ReadLine();
        s.SendLine("STAT 1\r\n");
        s.ReadLine();
        for (int i = 0; i < count; ++i) {
            s.SendLine("HEAD\r\n");
            while (s.ReadLine() != ".\r\n") {
            }
        }
    }
    double ours = SecondsSince(t0);

    int fd = ConnectLoopback(server.Port());
    CLineReader reader(fd, 520);
    auto readLine = [&] { return reader.ReadLine(); };
    auto send = [&](const char* c) { SendAll(fd, c); };
    readLine();
    send("GROUP alt.bench\r\n");
    readLine();
    send("STAT 1\r\n");
    readLine();
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        send("HEAD\r\n");
        while (readLine() != ".\r\n") {
        }
    }
    double plain = SecondsSince(t0);
    ::close(fd);
    ReportRatio("head_stall_" + std::to_string(count) + "_heads", ours, plain, 1.0 / 20);
}

// Serves one client: after its first line, sends payload and ".\r\n", closes.
class CSender {
public:
    explicit CSender(const std::string& payload) : m_payload(payload)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~CSender() { ::close(m_fd); }
    unsigned Port() const { return m_port; }
    void ServeOne(long repeat)
    {
        int c = ::accept(m_fd, nullptr, nullptr);
        (void)!::send(c, "200 ready\r\n", 11, 0);
        char b[64];
        (void)!::recv(c, b, sizeof b, 0);
        (void)!::send(c, "215 list follows\r\n", 18, 0);
        for (long i = 0; i < repeat; ++i) {
            SendAll(c, m_payload);
        }
        (void)!::send(c, ".\r\n", 3, 0);
        ::close(c);
    }

private:
    std::string m_payload;
    int m_fd = -1;
    unsigned m_port = 0;
};

// Counts the lines of fd's stream up to one that is stop, each found in the
// received bytes where it lies; what a line is left open at the end of a
// receive moves to the front of the buffer.
long PlainTextLines(int fd, const char* stop)
{
    const std::size_t kBuffer = 1 << 16, stopLen = std::strlen(stop);
    std::vector<char> buf(2 * kBuffer);
    std::size_t held = 0;
    long lines = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buf.data() + held, kBuffer, 0);
        if (n <= 0) return lines;
        const char* p = buf.data();
        const char* end = p + held + std::size_t(n);
        for (const char* nl; (nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p))));) {
            ++lines;
            if (std::size_t(nl + 1 - p) == stopLen && std::memcmp(p, stop, stopLen) == 0) return lines;
            p = nl + 1;
        }
        held = std::size_t(end - p);
        std::memmove(buf.data(), p, held);
    }
}

// A LIST reply of megabytes of 62-byte lines, read by ours (the text after
// the status line, on our connection) and by plain (the whole conversation,
// on a socket of its own); each returns the lines of the text it counted.
void LongReply(const std::string& name, long megabytes, const std::function<long(CNntpSocket&)>& ours,
               const std::function<long(int)>& plain)
{
    std::string line(60, 'x');
    line += "\r\n";  // 62 bytes
    std::string chunk;
    while (chunk.size() < (1 << 20)) chunk += line;
    long repeat = megabytes * (1 << 20) / long(chunk.size());
    CSender sender(chunk);

    std::thread t([&] { sender.ServeOne(repeat); });
    auto t0 = std::chrono::steady_clock::now();
    long oursLines = 0;
    {
        CNntpSocket s;
        s.ConnectToHost("127.0.0.1", sender.Port());
        s.SendLine("LIST\r\n");
        s.ReadLine();
        oursLines = ours(s);
    }
    double oursTime = SecondsSince(t0);
    t.join();

    std::thread t2([&] { sender.ServeOne(repeat); });
    t0 = std::chrono::steady_clock::now();
    int fd = ConnectLoopback(sender.Port());
    long plainLines = plain(fd);
    double plainTime = SecondsSince(t0);
    ::close(fd);
    t2.join();
    if (plainLines != oursLines) std::fprintf(stderr, "line counts differ: %ld %ld\n", oursLines, plainLines);
    ReportRatio(name + "_" + std::to_string(megabytes) + "MB", oursTime, plainTime, 1.3);
}

void LongReplies(long megabytes)
{
    LongReply(
        "readline", megabytes,
        [](CNntpSocket& s) {
            long lines = 0;
            while (s.ReadLine() != ".\r\n") ++lines;
            return lines;
        },
        [](int fd) {
            CLineReader reader(fd, 520);
            PlainReadUntil(reader, "200 ready\r\n");
            SendAll(fd, "LIST\r\n");
            return PlainReadUntil(reader, ".\r\n") - 2;
        });
    LongReply(
        "readtext", megabytes,
        [](CNntpSocket& s) {
            long lines = 0;
            s.ReadText([&](const char*, std::size_t, std::size_t) {
                ++lines;
                return true;
            });
            return lines;
        },
        [](int fd) {
            PlainTextLines(fd, "200 ready\r\n");
            SendAll(fd, "LIST\r\n");
            return PlainTextLines(fd, ".\r\n") - 2;
        });
}

}  // namespace

int main(int argc, char** argv)
{
    int heads = argc > 1 ? std::atoi(argv[1]) : 2000;
    long mb = argc > 2 ? std::atol(argv[2]) : 100;
    LongReplies(mb);
    HeadStall(heads);
    return 0;
}
