// Helpers for the fuzz targets: carving a fuzzer's bytes into pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Hands out a fuzzer's bytes front to back; each read advances the pointer and shrinks the count
// together, so no read passes the end. The bytes are not copied and must outlive the object.
class CFuzzInput {
public:
    CFuzzInput(const std::uint8_t* data, std::size_t size) : m_p(data), m_n(size) {}
    bool Empty() const { return m_n == 0; }
    std::uint8_t Byte()
    {
        // Exhausted input reads as 0, like a real zero byte; only Empty() tells them apart.
        if (!m_n) return 0;
        --m_n;
        return *m_p++;
    }
    // Up to max bytes.
    std::string Take(std::size_t max)
    {
        std::size_t k = max < m_n ? max : m_n;
        std::string s(reinterpret_cast<const char*>(m_p), k);
        m_p += k;
        m_n -= k;
        return s;
    }
    // The bytes up to the next separator (not included), or all the rest.
    std::string Until(char sep)
    {
        std::size_t i = 0;
        while (i < m_n && char(m_p[i]) != sep) ++i;
        std::string s(reinterpret_cast<const char*>(m_p), i);
        // The separator is consumed too: "ab\ncd" gives "ab", uses 3 bytes and leaves "cd".
        std::size_t used = i < m_n ? i + 1 : i;
        m_p += used;
        m_n -= used;
        return s;
    }
    std::string Rest() { return Take(m_n); }

private:
    const std::uint8_t* m_p;
    std::size_t m_n;
};

// Unlike assert, this stays active under NDEBUG; the trap kills the process, which a fuzzer
// records as a crash.
#define FUZZ_CHECK(cond)                                                          \
    do {                                                                          \
        if (!(cond)) {                                                            \
            __builtin_printf("check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            __builtin_trap();                                                     \
        }                                                                         \
    } while (0)
