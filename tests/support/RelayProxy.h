// A TCP relay on 127.0.0.1 and a free port that passes bytes both ways to a
// server's port, for tests and benchmarks: it can hold every chunk for half
// a round trip in each direction (a far server on loopback; the kernel here
// has no netem) and can keep what each client sent, so a test can look at
// the wire. It can also cap each connection's rate toward the client, as a
// provider caps each connection of an account. One thread serves every
// connection; Stop (or the destructor) ends them all.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CRelayProxy {
public:
    struct Options {
        std::chrono::microseconds roundTrip{0};  // added to every exchange, half each way
        bool logClientBytes = false;             // keep what each client sent
        // Re-arm TCP_QUICKACK on the server side after each read, so that the
        // relay adds no delayed-ACK stall of its own to a Nagle server. A
        // client's own QUICKACK cannot reach through the relay: with this off,
        // every reply of a stock INN2 in two writes stalls about 40 ms
        // whatever the client does; with it on, none does.
        bool quickAck = true;
        // Server-to-client bytes a second on each connection, 0 for no cap:
        // a token bucket per connection that holds at most kCapBurst, after
        // the added half round trip. A capped connection waits on the clock,
        // never in the thread, so the others keep flowing.
        std::int64_t capBytesPerSecond = 0;
    };
    static constexpr std::size_t kCapBurst = 16u << 10;

    explicit CRelayProxy(unsigned targetPort);
    CRelayProxy(unsigned targetPort, Options options);
    ~CRelayProxy();
    CRelayProxy(const CRelayProxy&) = delete;
    CRelayProxy& operator=(const CRelayProxy&) = delete;

    unsigned Port() const { return m_port; }  // 0 when it could not listen
    // Ends every connection and the thread; later calls do nothing.
    void Stop();

    std::size_t Accepted() const { return m_accepted.load(); }
    // Every byte passed on from the server to a client so far, over all
    // connections: what crossed the (capped) link.
    std::uint64_t BytesToClients() const { return m_toClients.load(); }
    // With logClientBytes: each connection's bytes toward the server, in
    // the order connections were accepted.
    std::vector<std::string> ClientStreams() const;
    // Whether any one connection's client sent these bytes.
    bool ClientSent(const std::string& bytes) const;

private:
    void Run();

    Options m_options;
    unsigned m_targetPort;
    unsigned m_port = 0;
    int m_listener = -1;
    int m_wake = -1;  // eventfd: Stop wakes the thread
    std::atomic<std::size_t> m_accepted{0};
    std::atomic<std::uint64_t> m_toClients{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_logs;  // guarded by m_mutex
    std::thread m_thread;
};
