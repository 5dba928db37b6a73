// Calendar time in whole seconds: rates and the elapsed-time clock use
// integer arithmetic on these.
#pragma once

#include <cstdint>
#include <ctime>

class CTime {
public:
    CTime() = default;
    explicit CTime(std::int64_t seconds) : m_seconds(seconds) {}

    static CTime GetCurrentTime() { return CTime(static_cast<std::int64_t>(std::time(nullptr))); }
    std::int64_t GetTime() const { return m_seconds; }

    // Whole seconds from other to this.
    std::int64_t operator-(const CTime& other) const { return m_seconds - other.m_seconds; }
    bool operator==(const CTime& o) const { return m_seconds == o.m_seconds; }

private:
    std::int64_t m_seconds = 0;
};
