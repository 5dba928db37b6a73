// One download pass of quillmoor-batch over a group of articles of about
// 30 KB each, all chosen, against a plain serial client that sends the
// commands our pass sends (the overview, then ARTICLE by number) to the same
// server, one at a time, and reads the replies with 64 KB receives,
// decoding nothing. Also the pass's peak memory, for two article
// sizes: it must not grow with the size of an article.
//
// usage: bench_pass BATCH [articles] [--inn | --inn-tls | --yenc | --relay MS | --nzbget MS |
//                                     --link MS MBIT | --nzb-link MS MBIT | --nzbget-loopback]
//   --inn: the same pass against a private INN2 server (with TCP_NODELAY on
//   its side, so that the plain client is not held back by delayed
//   acknowledgements that our connection avoids).
//   --inn-tls: our pass over TLS from the first byte against our own pass
//   in plain text, on the same INN2 and the same articles.
//   --yenc: the pass over the pictures yEnc-encoded against the pass over
//   the same pictures uuencoded.
//   --relay MS: both through a relay that adds MS milliseconds of round
//   trip, as a far server would; also the round trips each article cost,
//   and those of a scan that chooses nothing, from the overview against
//   the walk.
//   --nzbget MS: our pass on one connection against nzbget on eight, the
//   peer a user would pick, both through the same relay to one INN2 and
//   every file checked byte for byte. The pictures are yEnc-encoded for
//   both: nzbget 21's uudecoding is broken.
//   --link MS MBIT: pictures of 300 KB through a relay that adds MS
//   milliseconds of round trip and caps each connection at MBIT megabits a
//   second, as a provider does: our pass on eight connections against
//   nzbget on eight and against what the link can carry at best (every
//   byte that crossed over eight capped connections), our pass on one
//   connection for reference, and the peak memory of both of ours.
//   --nzb-link MS MBIT: the same link and pictures, fetched from one NZB
//   file (the one our writer makes of the posted articles): our import
//   (quillmoor-batch --nzb) on eight connections against nzbget on eight.
//   --nzbget-loopback: articles of 30 KB on loopback with the settings a
//   user starts with, against nzbget on eight connections and against the
//   plain serial client.
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "BenchReport.h"
#include "SpawnPass.h"
#include "nzb/NzbFile.h"
#include "platform/Profile.h"
#include "support/Helpers.h"
#include "support/InnServer.h"
#include "support/RelayProxy.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"
#include "support/YEncEncoder.h"

namespace {

// Reads one reply: a status line, and for multi-line replies everything up
// to the terminating line.
class CPlainClient {
public:
    explicit CPlainClient(int fd) : m_fd(fd) {}
    void Command(const std::string& c, bool multiLine)
    {
        (void)!::send(m_fd, c.data(), c.size(), 0);
        const char* end = multiLine ? "\r\n.\r\n" : "\r\n";
        std::size_t endLen = std::strlen(end);
        for (;;) {
            std::size_t at = m_pending.find(end);
            if (at != std::string::npos) {
                m_pending.erase(0, at + endLen);
                return;
            }
            if (m_pending.size() > 8) m_pending.erase(0, m_pending.size() - 8);
            ssize_t n = ::recv(m_fd, m_buf, sizeof m_buf, 0);
            if (n <= 0) return;
            m_pending.append(m_buf, std::size_t(n));
        }
    }
    std::string ReadStatus()
    {
        for (;;) {
            std::size_t at = m_pending.find("\r\n");
            if (at != std::string::npos) {
                std::string l = m_pending.substr(0, at);
                m_pending.erase(0, at + 2);
                return l;
            }
            ssize_t n = ::recv(m_fd, m_buf, sizeof m_buf, 0);
            if (n <= 0) return "";
            m_pending.append(m_buf, std::size_t(n));
        }
    }

private:
    int m_fd;
    std::string m_pending;
    char m_buf[65536];
};

// The commands our pass sends to a server with overview data, one at a
// time, each reply read to its end and thrown away.
double RunPlain(unsigned port, const std::string& group)
{
    auto t0 = std::chrono::steady_clock::now();
    int fd = ConnectLoopback(port);
    CPlainClient c(fd);
    c.ReadStatus();
    (void)!::send(fd, ("GROUP " + group + "\r\n").c_str(), group.size() + 8, 0);
    std::string reply = c.ReadStatus();
    long long code, count, first, last;
    std::sscanf(reply.c_str(), "%lld %lld %lld %lld", &code, &count, &first, &last);
    c.Command("LIST OVERVIEW.FMT\r\n", true);
    for (long long from = first; from <= last; from += 5000) {
        c.Command("XOVER " + std::to_string(from) + "-" + std::to_string(std::min(last, from + 4999)) + "\r\n",
                  true);
    }
    for (long long n = first; n <= last; ++n) c.Command("ARTICLE " + std::to_string(n) + "\r\n", true);
    ::close(fd);
    return SecondsSince(t0);
}

void Setup(CWorkDir& dir, const std::string& host, unsigned port, const std::string& group)
{
    std::filesystem::create_directories(dir.File("dl"));
    WriteProfileString("Quillmoor", "NNTPHost", host);
    WriteProfileString("Quillmoor", "NNTPPort", std::to_string(port));
    WriteProfileString("Quillmoor", "DownloadDirectory", dir.File("dl") + "/");
    WriteProfileString("Quillmoor", "MinLines", "0");
    WriteProfileString("Quillmoor", "MaxLines", "1000000");
    WriteFileBytes("Groups." + host, group + "\r\n");
    std::remove("HistList");
}

std::string PictureBytes(long n, std::size_t bytes)
{
    std::string data(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) data[i] = char((i * 131 + std::size_t(n) * 7) ^ (i >> 7));
    // The pattern repeats every 256 pictures: each also carries its number,
    // or the content index would take every 257th for a picture held.
    for (std::size_t i = 0; i < sizeof n && i < bytes; ++i) data[i] = char(std::uint64_t(n) >> (8 * i));
    return data;
}

CScriptedServer::Article Article(long n, std::size_t bytes, bool yenc = false)
{
    const std::string data = PictureBytes(n, bytes);
    CScriptedServer::Article a;
    a.number = n;
    if (yenc) {
        CYEncArticle y;
        y.file = data;
        y.name = "pic" + std::to_string(n) + ".jpg";
        a.body = y.Build();
    } else {
        a.body = UuencodeBody("pic" + std::to_string(n) + ".jpg", data);
    }
    long lines = 0;
    for (char ch : a.body) lines += ch == '\n';
    a.head = "From: bench@example.invalid\r\nSubject: pic" + std::to_string(n) +
             ".jpg (1/1)\r\nLines: " + std::to_string(lines) + "\r\n";
    return a;
}

// nzbget downloading an NZB of the given message-ids (one single-part
// file each, of about segmentBytes) from port over eight connections, in a
// private setup under dir; the pictures land in dir/nzbget/dst/bench/. Its
// time, start and stop included, as a user waits for it.
// The NZB of the given message-ids, one single-part file of about
// segmentBytes each (pic1.jpg, ...), as our writer makes it.
std::string BenchNzb(const std::string& group, const std::vector<std::string>& ids, std::size_t segmentBytes)
{
    nzb::CNzb nzb;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        nzb::CFile file;
        file.poster = "bench@example.invalid";
        file.date = 1798934400;
        file.subject = "\"pic" + std::to_string(i + 1) + ".jpg\" yEnc (1/1)";
        file.groups = {group};
        file.segments = {{std::int64_t(segmentBytes), 1, nzb::BareMessageId(ids[i])}};
        nzb.files.push_back(std::move(file));
    }
    return nzb::Write(nzb);
}

// nzbget downloading the NZB text from port over eight connections, in a
// private setup under dir; the pictures land in dir/nzbget/dst/bench/. Its
// time, start and stop included, as a user waits for it.
double RunNzbgetOn(const std::string& dir, unsigned port, const std::string& nzbText)
{
    const std::string d = dir + "/nzbget";
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d + "/main");
    std::filesystem::create_directories(d + "/dst");
    std::string conf = "MainDir=" + d + "/main\nDestDir=" + d + "/dst\n"
                       "Server1.Active=yes\nServer1.Host=127.0.0.1\nServer1.Port=" + std::to_string(port) +
                       "\nServer1.Connections=8\nServer1.Encryption=no\nServer1.JoinGroup=no\n"
                       "ArticleCache=200\nDirectWrite=yes\nParCheck=manual\nParRepair=no\nParRename=no\n"
                       "RarRename=no\nDirectRename=no\nUnpack=no\nDupeCheck=no\nHealthCheck=none\n"
                       "KeepHistory=0\nWriteLog=none\nOutputMode=loggable\n";
    WriteFileBytes(d + "/nzbget.conf", conf);
    WriteFileBytes(d + "/bench.nzb", nzbText);
    const std::string command =
        "HOME=" + d + " nzbget -c " + d + "/nzbget.conf " + d + "/bench.nzb >/dev/null 2>&1";
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "nzbget failed\n");
    return SecondsSince(t0);
}

double RunNzbget(const std::string& dir, unsigned port, const std::string& group,
                 const std::vector<std::string>& ids, std::size_t segmentBytes = 30000)
{
    return RunNzbgetOn(dir, port, BenchNzb(group, ids, segmentBytes));
}

// How many of count pictures under folder differ from what was posted.
long WrongPictures(const std::string& folder, long count, std::size_t bytes)
{
    long wrong = 0;
    for (long n = 1; n <= count; ++n)
        wrong += ReadFileBytes(folder + "/pic" + std::to_string(n) + ".jpg") != PictureBytes(n, bytes);
    return wrong;
}

// Posts count yEnc pictures of raw bytes each (pic1.jpg, ...) to group;
// their message-ids, or none when the server refused one.
std::vector<std::string> PostYEncPictures(CInnServer& inn, const std::string& group, long count, std::size_t raw)
{
    inn.Group(group);
    std::vector<std::string> ids;
    for (long n = 1; n <= count; ++n) {
        CYEncArticle y;
        y.file = PictureBytes(n, raw);
        y.name = "pic" + std::to_string(n) + ".jpg";
        const std::string body = y.Build();
        long lines = 0;
        for (char ch : body) lines += ch == '\n';
        ids.push_back(inn.Post(group, y.name + " (1/1)", body, lines));
        if (ids.back().empty()) return {};
    }
    return ids;
}

// A provider far away: INN2 with count yEnc pictures of raw bytes in
// group, behind a relay that adds ms of round trip and caps each
// connection at mbit.
struct CCappedLink {
    CCappedLink(const std::string& group, long count, std::size_t raw, long ms, long mbit)
        : inn({.nodelay = true}), cap(std::int64_t(mbit) * 1000000 / 8)
    {
        if (!inn.Running()) return;
        ids = PostYEncPictures(inn, group, count, raw);
        if (ids.empty()) return;
        CRelayProxy::Options o;
        o.roundTrip = std::chrono::milliseconds(ms);
        o.capBytesPerSecond = cap;
        relay = std::make_unique<CRelayProxy>(inn.Port(), o);
    }
    bool Ready() const { return relay && relay->Port() != 0; }

    CInnServer inn;
    std::int64_t cap;
    std::vector<std::string> ids;
    std::unique_ptr<CRelayProxy> relay;
};

bool HaveNzbget()
{
    if (std::system("command -v nzbget >/dev/null") == 0) return true;
    std::fprintf(stderr, "nzbget is not installed (scripts/setup --bench)\n");
    return false;
}

// Our pass over the whole group again into an empty download folder,
// connections given (0: the setting left as a user finds it); fails the
// benchmark when a picture is not as posted.
PassResult OurPass(CWorkDir& dir, const std::string& batch, unsigned port, const std::string& group, long count,
                   std::size_t raw, int connections)
{
    std::filesystem::remove_all(dir.File("dl"));
    Setup(dir, "127.0.0.1", port, group);
    if (connections) WriteProfileInt("Quillmoor", "NNTPConnections", connections);
    WriteProfileString("127.0.0.1", group, "1");
    PassResult r = SpawnPass(batch, dir.File("pass.log"));
    const long wrong = WrongPictures(dir.File("dl"), count, raw);
    if (!r.Succeeded() || wrong) {
        std::fprintf(stderr, "our pass on %d connections: %ld pictures not as posted: %s\n", connections, wrong,
                     LastLine(ReadFileBytes(dir.File("pass.log"))).c_str());
        std::exit(2);
    }
    return r;
}

// nzbget over the same pictures; fails the benchmark when one is not as posted.
double PeerPass(CWorkDir& dir, unsigned port, const std::string& group, const std::vector<std::string>& ids,
                std::size_t raw)
{
    const double seconds = RunNzbget(dir.Path(), port, group, ids, raw + raw / 50 + 200);
    const long wrong = WrongPictures(dir.Path() + "/nzbget/dst/bench", long(ids.size()), raw);
    if (wrong) {
        std::fprintf(stderr, "nzbget: %ld pictures not as posted\n", wrong);
        std::exit(2);
    }
    return seconds;
}

double MB(long kb) { return double(kb) / 1024.0; }

// The scripted server in a process of its own, so that the articles it
// holds count neither in this process's memory nor in the pass's.
class CServerProcess {
public:
    CServerProcess(const std::string& group, std::size_t raw, long count, bool yenc = false)
    {
        int toParent[2], toChild[2];
        if (::pipe(toParent) != 0 || ::pipe(toChild) != 0) std::exit(2);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toParent[0]);
            ::close(toChild[1]);
            CScriptedServer::Options o;
            o.overview = true;
            CScriptedServer server(o);
            for (long n = 1; n <= count; ++n) server.AddArticle(group, Article(n, raw, yenc));
            server.Start();
            unsigned port = server.Port();
            (void)!::write(toParent[1], &port, sizeof port);
            char c;
            (void)!::read(toChild[0], &c, 1);  // until the parent is done
            server.Stop();
            ::_exit(0);
        }
        ::close(toParent[1]);
        ::close(toChild[0]);
        m_release = toChild[1];
        if (::read(toParent[0], &m_port, sizeof m_port) != sizeof m_port) std::exit(2);
        ::close(toParent[0]);
    }
    ~CServerProcess()
    {
        ::close(m_release);
        ::waitpid(m_pid, nullptr, 0);
    }
    unsigned Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    unsigned m_port = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    CPassSpawner spawner;  // before this process grows
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_pass BATCH [articles] [--inn | --inn-tls | --yenc | --relay MS |"
                             " --nzbget MS | --link MS MBIT | --nzb-link MS MBIT | --nzbget-loopback]\n");
        return 2;
    }
    const std::string batch = std::filesystem::absolute(argv[1]).string();
    long articles = argc > 2 ? std::atol(argv[2]) : 2000;
    CWorkDir dir;

    const std::string mode = argc > 3 ? argv[3] : "";
    if (mode == "--inn" || mode == "--inn-tls") {
        const bool tls = mode == "--inn-tls";
        CInnServer inn({.nodelay = true, .tlsPort = tls});
        if (!inn.Running()) return 2;
        const std::string group = "alt.binaries.pictures.bench";
        inn.Group(group);
        for (long n = 1; n <= articles; ++n) {
            CScriptedServer::Article a = Article(n, 22000);
            long lines = 0;
            for (char ch : a.body) lines += ch == '\n';
            if (inn.Post(group, "pic" + std::to_string(n) + ".jpg (1/1)", a.body, lines).empty()) return 2;
        }
        Setup(dir, "127.0.0.1", inn.Port(), group);
        if (tls) {
            PassResult plain = SpawnPass(batch);
            Setup(dir, "127.0.0.1", inn.TlsPort(), group);
            WriteProfileString("Quillmoor", "NNTPSecurity", "tls");
            WriteProfileString("Quillmoor", "NNTPCAFile", inn.CaFile());
            WriteProfileString("127.0.0.1", group, "1");  // the same walk again
            PassResult secure = SpawnPass(batch);
            ReportRatio("pass_inn2_tls_" + std::to_string(articles) + "_articles_of_29KB", secure.seconds,
                        plain.seconds, 1.25);
            return 0;
        }
        PassResult pass = SpawnPass(batch);
        double plain = RunPlain(inn.Port(), group);
        ReportRatio("pass_inn2_" + std::to_string(articles) + "_articles_of_29KB", pass.seconds, plain, 1.0);
        ReportFigure("pass_inn2_peak_memory", double(pass.peakKb), "KB");
        return 0;
    }

    if (mode == "--relay" && argc > 4) {
        const long ms = std::atol(argv[4]);
        const std::string group = "alt.bench.far";
        CServerProcess server(group, 22000, articles);
        CRelayProxy::Options o;
        o.roundTrip = std::chrono::milliseconds(ms);
        CRelayProxy relay(server.Port(), o);
        if (!relay.Port()) return 2;
        Setup(dir, "127.0.0.1", relay.Port(), group);
        PassResult pass = SpawnPass(batch);
        double plain = RunPlain(relay.Port(), group);
        const std::string label = std::to_string(articles) + "_articles_through_" + std::to_string(ms) + "ms";
        ReportRatio("pass_" + label, pass.seconds, plain, 0.2);
        ReportFigure("pass_" + label + "_round_trips_per_article", pass.seconds * 1000.0 / double(ms) / double(articles),
                     "", 2);
        ReportFigure("pass_" + label + "_peak_memory", double(pass.peakKb), "KB");

        // Nothing chosen: only the judging costs round trips.
        WriteProfileString("Quillmoor", "SubjectIncl", "no article says this");
        double scan[2];
        for (int walk = 0; walk < 2; ++walk) {
            WriteProfileString("Quillmoor", "UseOverview", walk ? "no" : "yes");
            WriteProfileString("127.0.0.1", group, "1");  // the whole group again
            scan[walk] = SpawnPass(batch).seconds * 1000.0 / double(ms) / double(articles);
        }
        // The walk's 2.07 round trips an article against at most 0.05.
        ReportRatio("scan_" + label + "_overview_against_walk", scan[0], scan[1], 0.05 / 2.07,
                    "round trips per article");
        return 0;
    }

    if (mode == "--nzbget" && argc > 4) {
        const long ms = std::atol(argv[4]);
        if (!HaveNzbget()) return 2;
        CInnServer inn({.nodelay = true});
        if (!inn.Running()) return 2;
        const std::string group = "alt.binaries.pictures.far";
        const std::vector<std::string> ids = PostYEncPictures(inn, group, articles, 22000);
        if (ids.empty()) return 2;
        CRelayProxy::Options o;
        o.roundTrip = std::chrono::milliseconds(ms);
        CRelayProxy relay(inn.Port(), o);
        if (!relay.Port()) return 2;
        Setup(dir, "127.0.0.1", relay.Port(), group);
        PassResult pass = SpawnPass(batch);
        const double peer = RunNzbget(dir.Path(), relay.Port(), group, ids);
        const long wrong[] = {WrongPictures(dir.File("dl"), articles, 22000),
                              WrongPictures(dir.Path() + "/nzbget/dst/bench", articles, 22000)};
        if (wrong[0] || wrong[1]) {
            std::fprintf(stderr, "pictures not as posted: ours %ld, nzbget's %ld\n", wrong[0], wrong[1]);
            return 2;
        }
        const std::string label = std::to_string(articles) + "_pictures_through_" + std::to_string(ms) + "ms";
        ReportRatio("pass_" + label + "_against_nzbget_8_connections", pass.seconds, peer, 0.5);
        return 0;
    }

    if (mode == "--link" && argc > 5) {
        const long ms = std::atol(argv[4]);
        const long mbit = std::atol(argv[5]);
        const std::size_t raw = 300u << 10;
        if (!HaveNzbget()) return 2;
        const std::string group = "alt.binaries.pictures.link";
        CCappedLink link(group, articles, raw, ms, mbit);
        if (!link.Ready()) return 2;
        const std::vector<std::string>& ids = link.ids;
        CRelayProxy& relay = *link.relay;

        const std::uint64_t before = relay.BytesToClients();
        const PassResult eight = OurPass(dir, batch, relay.Port(), group, articles, raw, 8);
        const double crossed = double(relay.BytesToClients() - before);
        const PassResult one = OurPass(dir, batch, relay.Port(), group, articles, raw, 1);
        const double peer = PeerPass(dir, relay.Port(), group, ids, raw);

        const std::string label = std::to_string(articles) + "_pictures_of_300KB_through_" + std::to_string(ms) +
                                  "ms_" + std::to_string(mbit) + "Mbit";
        ReportRatio("pass_" + label + "_8_connections_against_nzbget_8", eight.seconds, peer, 0.9);
        // The link at best: what crossed, over eight capped connections.
        ReportRatio("pass_" + label + "_8_connections_against_the_link", eight.seconds,
                    crossed / (8.0 * double(link.cap)), 1.1);
        ReportFigure("pass_" + label + "_1_connection", one.seconds, "s", 2);
        // Against the bound every pass keeps to (see bench_memory), one
        // connection's peak beside it.
        ReportRatio("pass_" + label + "_peak_memory_8_connections", MB(eight.peakKb), 32.0, 1.0, "MB");
        ReportFigure("pass_" + label + "_peak_memory_1_connection", MB(one.peakKb), "MB");
        return 0;
    }

    if (mode == "--nzb-link" && argc > 5) {
        const long ms = std::atol(argv[4]);
        const long mbit = std::atol(argv[5]);
        const std::size_t raw = 300u << 10;
        if (!HaveNzbget()) return 2;
        const std::string group = "alt.binaries.pictures.nzb";
        CCappedLink link(group, articles, raw, ms, mbit);
        if (!link.Ready()) return 2;
        const std::vector<std::string>& ids = link.ids;
        CRelayProxy& relay = *link.relay;

        // The same NZB for both; ours through a script, as the spawner
        // takes no arguments (exec: the memory measured is the batch's).
        const std::string nzbText = BenchNzb(group, ids, raw + raw / 50 + 200);
        WriteFileBytes(dir.File("bench.nzb"), nzbText);
        const std::string script = dir.File("import.sh");
        WriteFileBytes(script, "#!/bin/sh\nexec " + batch + " --nzb " + dir.File("bench.nzb") + "\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(dir.File("dl"));
        Setup(dir, "127.0.0.1", relay.Port(), group);
        WriteProfileInt("Quillmoor", "NNTPConnections", 8);
        const PassResult ours = SpawnPass(script, dir.File("import.log"));
        const long wrong = WrongPictures(dir.File("dl"), articles, raw);
        if (!ours.Succeeded() || wrong) {
            std::fprintf(stderr, "our import: %ld pictures not as posted: %s\n", wrong,
                         LastLine(ReadFileBytes(dir.File("import.log"))).c_str());
            return 2;
        }
        const double peer = RunNzbgetOn(dir.Path(), relay.Port(), nzbText);
        const long peerWrong = WrongPictures(dir.Path() + "/nzbget/dst/bench", articles, raw);
        if (peerWrong) {
            std::fprintf(stderr, "nzbget: %ld pictures not as posted\n", peerWrong);
            return 2;
        }
        const std::string label = std::to_string(articles) + "_pictures_of_300KB_through_" + std::to_string(ms) +
                                  "ms_" + std::to_string(mbit) + "Mbit";
        ReportRatio("nzb_" + label + "_8_connections_against_nzbget_8", ours.seconds, peer, 0.9);
        ReportFigure("nzb_" + label + "_peak_memory", MB(ours.peakKb), "MB");
        return 0;
    }

    if (mode == "--nzbget-loopback") {
        const std::size_t raw = 29000;  // articles of about 30 KB
        if (!HaveNzbget()) return 2;
        CInnServer inn({.nodelay = true});
        if (!inn.Running()) return 2;
        const std::string group = "alt.binaries.pictures.near";
        const std::vector<std::string> ids = PostYEncPictures(inn, group, articles, raw);
        if (ids.empty()) return 2;
        // Best of three each: on loopback a run is short and the machine noisy.
        double best[3] = {1e9, 1e9, 1e9};
        for (int round = 0; round < 3; ++round) {
            best[0] = std::min(best[0], OurPass(dir, batch, inn.Port(), group, articles, raw, 0).seconds);
            best[1] = std::min(best[1], PeerPass(dir, inn.Port(), group, ids, raw));
            best[2] = std::min(best[2], RunPlain(inn.Port(), group));
        }
        const std::string label = std::to_string(articles) + "_articles_of_30KB_loopback";
        ReportRatio("pass_" + label + "_against_nzbget_8_connections", best[0], best[1], 0.25);
        ReportRatio("pass_" + label + "_against_the_plain_client", best[0], best[2], 0.5);
        return 0;
    }

    if (mode == "--yenc") {
        // Best of three passes each, the same pictures in both encodings.
        double best[2] = {1e9, 1e9};
        for (int yenc = 0; yenc < 2; ++yenc) {
            const std::string group = yenc ? "alt.bench.yenc" : "alt.bench.uu";
            CServerProcess server(group, 22000, articles, yenc);
            for (int round = 0; round < 3; ++round) {
                std::filesystem::remove_all(dir.File("dl"));
                Setup(dir, "127.0.0.1", server.Port(), group);
                WriteProfileInt("127.0.0.1", group, 1);
                best[yenc] = std::min(best[yenc], SpawnPass(batch).seconds);
            }
        }
        ReportRatio("pass_yenc_vs_uuencode_" + std::to_string(articles) + "_pictures_of_22KB", best[1],
                    best[0], 1.0);
        return 0;
    }

    // 30 KB articles, then ten times larger ones: the peak must stay put.
    const std::pair<std::size_t, long> runs[] = {{22000, articles}, {220000, articles / 10}};
    for (auto [raw, count] : runs) {
        const std::string group = "alt.bench." + std::to_string(raw);
        CServerProcess server(group, raw, count);
        Setup(dir, "127.0.0.1", server.Port(), group);
        PassResult pass = SpawnPass(batch);
        std::string label = std::to_string(raw * 62 / 45 / 1024) + "KB";
        if (raw == runs[0].first) {
            double plain = RunPlain(server.Port(), group);
            ReportRatio("pass_" + std::to_string(count) + "_articles_of_" + label, pass.seconds, plain, 1.0);
        }
        ReportFigure("pass_peak_memory_articles_of_" + label, double(pass.peakKb), "KB");
    }
    return 0;
}
