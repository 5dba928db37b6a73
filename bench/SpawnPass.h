// One download pass of quillmoor-batch in a process of its own, as cron
// runs it, with its time, exit status and peak memory.
//
// The peak the kernel reports for a child is at least the largest resident
// size its spawner ever had (it is carried over at exec), so a benchmark
// that grows (a server's articles, a case's data) would see its own size in
// every pass. A benchmark therefore makes a CPassSpawner first thing in
// main: a small process forked while this one is still small, which spawns
// every pass in this process's current directory and environment.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "BenchReport.h"

struct PassResult {
    double seconds = 0;
    long peakKb = 0;  // the batch's peak resident memory
    int status = 0;   // as wait4 gives it
    bool Succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Spawned without copying the spawning process, its progress (standard
// error) going to log. BENCH_WRAP may name a profiler to run it under.
inline PassResult SpawnPassHere(const std::string& batch, const std::string& log, char* const* env)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char* wrap = std::getenv("BENCH_WRAP");
    std::string shell = std::string(wrap ? wrap : "") + " " + batch;
    char* const argvBatch[] = {const_cast<char*>(batch.c_str()), nullptr};
    char* const argvWrap[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                              const_cast<char*>(shell.c_str()), nullptr};
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    PassResult r;
    r.status = -1;
    if (posix_spawn(&pid, wrap ? "/bin/sh" : batch.c_str(), &actions, nullptr, wrap ? argvWrap : argvBatch,
                    env) == 0) {
        rusage ru{};
        ::wait4(pid, &r.status, 0, &ru);
        r.peakKb = ru.ru_maxrss;
    }
    posix_spawn_file_actions_destroy(&actions);
    r.seconds = SecondsSince(t0);
    return r;
}

class CPassSpawner {
public:
    CPassSpawner()
    {
        int toChild[2], toParent[2];
        // Not inherited by what is spawned, nor by servers that may outlive us.
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(toParent, O_CLOEXEC) != 0) std::exit(2);
        m_pid = ::fork();
        if (m_pid < 0) std::exit(2);
        if (m_pid == 0) {
            ::close(toChild[1]);
            ::close(toParent[0]);
            Serve(toChild[0], toParent[1]);
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        m_to = toChild[1];
        m_from = toParent[0];
        s_current = this;
    }
    ~CPassSpawner()
    {
        s_current = nullptr;
        const std::uint64_t none = 0;  // an empty request ends the spawner
        WriteAll(m_to, &none, sizeof none);
        ::close(m_to);
        ::close(m_from);
        ::waitpid(m_pid, nullptr, 0);
    }
    CPassSpawner(const CPassSpawner&) = delete;
    CPassSpawner& operator=(const CPassSpawner&) = delete;

    static CPassSpawner* Current() { return s_current; }

    PassResult Spawn(const std::string& batch, const std::string& log)
    {
        // The batch, the log, the current directory and the environment,
        // each ended by a NUL, and an empty string after them.
        char cwd[4096];
        std::string request = batch + '\0' + log + '\0' + (::getcwd(cwd, sizeof cwd) ? cwd : ".") + '\0';
        for (char** e = environ; *e; ++e) request += std::string(*e) + '\0';
        request += '\0';
        const std::uint64_t size = request.size();
        PassResult r;
        if (!WriteAll(m_to, &size, sizeof size) || !WriteAll(m_to, request.data(), request.size()) ||
            !ReadAll(m_from, &r, sizeof r))
            std::exit(2);
        return r;
    }

private:
    static void Serve(int in, int out)
    {
        for (;;) {
            std::uint64_t size = 0;
            if (!ReadAll(in, &size, sizeof size) || size == 0) return;
            std::string request(size, '\0');
            if (!ReadAll(in, request.data(), size)) return;
            std::vector<std::string> fields;
            for (std::size_t at = 0; at < request.size() && request[at];) {
                fields.emplace_back(request.c_str() + at);
                at += fields.back().size() + 1;
            }
            if (fields.size() < 3) return;
            std::vector<char*> env;
            for (std::size_t i = 3; i < fields.size(); ++i) env.push_back(fields[i].data());
            env.push_back(nullptr);
            if (::chdir(fields[2].c_str()) != 0) return;
            const PassResult r = SpawnPassHere(fields[0], fields[1], env.data());
            if (!WriteAll(out, &r, sizeof r)) return;
        }
    }
    static bool WriteAll(int fd, const void* data, std::size_t size)
    {
        for (std::size_t off = 0; off < size;) {
            const ssize_t n = ::write(fd, static_cast<const char*>(data) + off, size - off);
            if (n <= 0) return false;
            off += std::size_t(n);
        }
        return true;
    }
    static bool ReadAll(int fd, void* data, std::size_t size)
    {
        for (std::size_t off = 0; off < size;) {
            const ssize_t n = ::read(fd, static_cast<char*>(data) + off, size - off);
            if (n <= 0) return false;
            off += std::size_t(n);
        }
        return true;
    }

    static inline CPassSpawner* s_current = nullptr;
    pid_t m_pid = -1;
    int m_to = -1, m_from = -1;
};

// Through the spawner when one was made, else from this process.
inline PassResult SpawnPass(const std::string& batch, const std::string& log = "/dev/null")
{
    PassResult r = CPassSpawner::Current() ? CPassSpawner::Current()->Spawn(batch, log)
                                           : SpawnPassHere(batch, log, environ);
    if (!r.Succeeded()) std::fprintf(stderr, "batch failed: %d\n", r.status);
    return r;
}
