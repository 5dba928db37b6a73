#include "support/RelayProxy.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A chunk is held until then; a flow reads no more while this much waits.
constexpr std::size_t kMaxQueued = 4u << 20;
constexpr std::size_t kReadSize = 64u << 10;

struct Chunk {
    Clock::time_point due;
    std::string bytes;
    std::size_t sent = 0;
};

// A connection's allowance under a cap: tokens come at rate bytes a second
// and keep to kCapBurst, so that a quiet spell buys no more than a burst.
struct Bucket {
    double rate = 0;  // 0: no cap
    double tokens = double(CRelayProxy::kCapBurst);
    Clock::time_point last = Clock::now();

    void Refill(Clock::time_point now)
    {
        if (now <= last) return;
        const double seconds = std::chrono::duration<double>(now - last).count();
        tokens = std::min(double(CRelayProxy::kCapBurst), tokens + rate * seconds);
        last = now;
    }
    // When the bucket will hold need tokens.
    Clock::time_point ReadyAt(std::size_t need) const
    {
        if (tokens >= double(need)) return last;
        const auto wait = std::chrono::duration<double>((double(need) - tokens) / rate);
        return last + std::chrono::ceil<std::chrono::microseconds>(wait);
    }
};

// A capped flow sends in steps of at least this much (or what is left of a
// chunk), so that a slow cap costs a wake-up per step, not per byte.
constexpr std::size_t kCapStep = CRelayProxy::kCapBurst / 2;

// One direction of one connection.
struct Flow {
    int from = -1;
    int to = -1;
    std::deque<Chunk> queue;
    std::size_t queued = 0;
    std::size_t maxQueued = kMaxQueued;
    Bucket bucket;
    std::atomic<std::uint64_t>* passed = nullptr;  // counts what reached to, when set
    bool eof = false;      // from has stopped sending
    bool shut = false;     // and the relay has passed that on
    bool blocked = false;  // to's send buffer is full
    bool CanRead() const { return !eof && queued < maxQueued; }
    bool Capped() const { return bucket.rate > 0; }
    std::size_t Step() const
    {
        const Chunk& c = queue.front();
        return std::min(c.bytes.size() - c.sent, kCapStep);
    }
    // When the front chunk may go on: once due, and under a cap once the
    // bucket holds a step of it.
    Clock::time_point NextSend() const
    {
        const Clock::time_point due = queue.front().due;
        return Capped() ? std::max(due, bucket.ReadyAt(Step())) : due;
    }
};

struct Link {
    Flow up;    // client -> server
    Flow down;  // server -> client
    std::size_t log = 0;
    bool dead = false;
    ~Link()
    {
        ::close(up.from);
        ::close(up.to);
    }
};

void Tune(int fd, bool nodelay)
{
    int one = 1;
    if (nodelay) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int ConnectTo(unsigned port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Sends what is due (and, under a cap, what the bucket allows); false when
// the peer is gone.
bool Flush(Flow& f, Clock::time_point now)
{
    while (!f.queue.empty() && f.queue.front().due <= now) {
        Chunk& c = f.queue.front();
        std::size_t size = c.bytes.size() - c.sent;
        if (f.Capped()) {
            f.bucket.Refill(now);
            if (f.bucket.tokens < double(f.Step())) return true;  // Run wakes when it is there
            size = std::min(size, std::size_t(f.bucket.tokens));
        }
        ssize_t n = ::send(f.to, c.bytes.data() + c.sent, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                f.blocked = true;
                return true;
            }
            return false;
        }
        c.sent += std::size_t(n);
        if (f.Capped()) f.bucket.tokens -= double(n);
        if (f.passed) *f.passed += std::uint64_t(n);
        if (c.sent == c.bytes.size()) {
            f.queued -= c.bytes.size();
            f.queue.pop_front();
        }
    }
    if (f.eof && f.queue.empty() && !f.shut) {
        ::shutdown(f.to, SHUT_WR);
        f.shut = true;
    }
    return true;
}

}  // namespace

CRelayProxy::CRelayProxy(unsigned targetPort) : CRelayProxy(targetPort, Options{}) {}

CRelayProxy::CRelayProxy(unsigned targetPort, Options options) : m_options(options), m_targetPort(targetPort)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(m_listener, 64) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (m_listener >= 0) ::close(m_listener);
        m_listener = -1;
        return;
    }
    m_port = ntohs(a.sin_port);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { Run(); });
}

CRelayProxy::~CRelayProxy() { Stop(); }

void CRelayProxy::Stop()
{
    if (m_thread.joinable()) {
        std::uint64_t one = 1;
        while (::write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
        }
        m_thread.join();
    }
    if (m_wake >= 0) ::close(m_wake);
    if (m_listener >= 0) ::close(m_listener);
    m_wake = m_listener = -1;
}

std::vector<std::string> CRelayProxy::ClientStreams() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logs;
}

bool CRelayProxy::ClientSent(const std::string& bytes) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& s : m_logs)
        if (s.find(bytes) != std::string::npos) return true;
    return false;
}

void CRelayProxy::Run()
{
    const auto hold = m_options.roundTrip / 2;
    // A capped connection reads from its server only while little waits
    // for the bucket: enough to keep the cap busy across the half round
    // trip a chunk is held, and the server's own buffers do the rest. So a
    // slow cap holds no more of a large reply than that.
    const std::size_t capQueue = std::max(
        2 * kReadSize,
        std::size_t(2.0 * double(m_options.capBytesPerSecond) * std::chrono::duration<double>(hold).count()));
    std::vector<std::unique_ptr<Link>> links;
    std::vector<pollfd> fds;
    std::string buffer(kReadSize, '\0');

    for (;;) {
        auto now = Clock::now();
        for (auto& l : links) {
            if (!l->dead && !l->up.blocked) l->dead = !Flush(l->up, now);
            if (!l->dead && !l->down.blocked) l->dead = !Flush(l->down, now);
        }
        std::erase_if(links, [](const std::unique_ptr<Link>& l) { return l->dead || (l->up.shut && l->down.shut); });

        // Sleep until something arrives, a socket drains, or a chunk falls due.
        fds.assign({pollfd{m_wake, POLLIN, 0}, pollfd{m_listener, POLLIN, 0}});
        Clock::time_point wake = Clock::time_point::max();
        for (auto& l : links) {
            short client = 0, server = 0;
            if (l->up.CanRead()) client |= POLLIN;
            if (l->down.CanRead()) server |= POLLIN;
            if (l->down.blocked) client |= POLLOUT;
            if (l->up.blocked) server |= POLLOUT;
            fds.push_back({l->up.from, client, 0});
            fds.push_back({l->down.from, server, 0});
            for (const Flow* f : {&l->up, &l->down})
                if (!f->blocked && !f->queue.empty()) wake = std::min(wake, f->NextSend());
        }
        timespec ts{};
        timespec* timeout = nullptr;
        if (wake != Clock::time_point::max()) {
            auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - Clock::now());
            if (left.count() < 0) left = left.zero();
            ts.tv_sec = time_t(left.count() / 1000000000);
            ts.tv_nsec = long(left.count() % 1000000000);
            timeout = &ts;
        }
        if (::ppoll(fds.data(), fds.size(), timeout, nullptr) < 0 && errno != EINTR) break;
        if (fds[0].revents) break;

        now = Clock::now();
        for (std::size_t i = 0; i < links.size(); ++i) {
            Link& l = *links[i];
            const pollfd& pc = fds[2 + 2 * i];
            const pollfd& ps = fds[3 + 2 * i];
            if (pc.revents & POLLOUT) l.down.blocked = false;
            if (ps.revents & POLLOUT) l.up.blocked = false;
            for (auto [flow, revents] : {std::pair{&l.up, pc.revents}, std::pair{&l.down, ps.revents}}) {
                if (l.dead) break;
                // A reset: what is left cannot be delivered.
                if ((revents & POLLERR) || (flow->eof && (revents & POLLHUP))) {
                    l.dead = true;
                    break;
                }
                if (flow->eof || !(revents & (POLLIN | POLLHUP))) continue;
                ssize_t n = ::recv(flow->from, buffer.data(), buffer.size(), 0);
                if (n < 0) {
                    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) l.dead = true;
                    continue;
                }
                if (n == 0) {
                    flow->eof = true;
                    continue;
                }
                if (flow == &l.down && m_options.quickAck) {
                    int one = 1;
                    ::setsockopt(flow->from, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
                }
                flow->queue.push_back({now + hold, std::string(buffer.data(), std::size_t(n))});
                flow->queued += std::size_t(n);
                if (flow == &l.up && m_options.logClientBytes) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_logs[l.log].append(buffer.data(), std::size_t(n));
                }
            }
        }

        if (fds[1].revents & POLLIN) {
            for (;;) {
                int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) break;
                int server = ConnectTo(m_targetPort);
                if (server < 0) {
                    ::close(client);
                    continue;
                }
                Tune(client, true);
                Tune(server, true);
                auto l = std::make_unique<Link>();
                l->up.from = l->down.to = client;
                l->up.to = l->down.from = server;
                l->down.passed = &m_toClients;
                if (m_options.capBytesPerSecond > 0) {
                    l->down.bucket.rate = double(m_options.capBytesPerSecond);
                    l->down.maxQueued = capQueue;
                }
                if (m_options.logClientBytes) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    l->log = m_logs.size();
                    m_logs.emplace_back();
                }
                links.push_back(std::move(l));
                ++m_accepted;
            }
        }
    }
}
