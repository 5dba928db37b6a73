// The article requests of one range sent ahead of their turns (RFC 3977
// 3.5), so that a far server sends without waiting for each: which wait for
// their replies, oldest first, and which article to look at ahead next. It
// is bounded by a count (the Pipeline setting) and by the bytes the replies
// may hold, so that what the server may send ahead stays a few megabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "job/Article.h"

class CRequestWindow {
public:
    // The bytes the replies waiting may hold, whatever the count.
    static constexpr std::int64_t kWindowBytes = 4 << 20;

    // Nothing waits; the next article to look at ahead is range[next].
    void Clear(std::size_t next);
    bool Empty() const { return m_asked.empty(); }
    // The reply to read next is range[i]'s.
    bool IsOldest(std::size_t i) const { return !m_asked.empty() && m_asked.front() == i; }
    std::size_t Waiting() const { return m_asked.size(); }
    // The next article of the range to look at ahead.
    std::size_t Next() const { return m_nNext; }

    // Looks at the articles of range from the next one on while fewer than
    // size requests wait and the next article's reply fits, and has ask(a)
    // send the request for each that worth(a) says is worth one.
    void Fill(const std::vector<CArticle>& range, int size, const std::function<bool(const CArticle&)>& worth,
              const std::function<void(const CArticle&)>& ask);
    // The oldest request's reply is being read: it no longer waits.
    void TakeOldest(const CArticle& article);

    // What an article's reply is taken to weigh: its size where the server
    // gives it, else from its lines; at most a gigabyte, so that the
    // window's sums cannot overflow.
    static std::int64_t Weight(const CArticle& article);

private:
    std::deque<std::size_t> m_asked;  // indexes in the range, oldest first
    std::int64_t m_nWeight = 0;       // of the replies waiting
    std::size_t m_nNext = 0;
};
