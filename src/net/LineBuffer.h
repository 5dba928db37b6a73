// The bytes received from the server and not yet handed out, and the lines
// in them. A line is handed out where it lies, so that a reader that takes
// lines in place (an article's body) costs no string per line and one that
// wants a string copies each line once.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

class CLineBuffer {
public:
    // Room for at least len more bytes after those held, for a receive to
    // fill; Added then says how many it put there. The lines handed out
    // before are gone from then on: their bytes may move.
    char* Room(std::size_t len);
    void Added(std::size_t len) { m_nEnd += len; }
    // The next complete line, its line end included, in place: valid until
    // the next Room. False while its line end has not come. Inline: it runs
    // once for every line of an article.
    bool Next(const char*& data, std::size_t& len)
    {
        if (!HasLine()) return false;
        data = m_pBytes.get() + m_nStart;
        len = m_nLineEnd - m_nStart;
        m_nStart = m_nSearched = m_nLineEnd;
        m_nLineEnd = 0;
        return true;
    }
    bool HasLine() const
    {
        if (m_nLineEnd) return true;
        if (m_nSearched == m_nEnd) return false;
        const char* from = m_pBytes.get() + m_nSearched;
        const char* nl = static_cast<const char*>(std::memchr(from, '\n', m_nEnd - m_nSearched));
        if (!nl) {
            m_nSearched = m_nEnd;
            return false;
        }
        m_nLineEnd = std::size_t(nl - m_pBytes.get()) + 1;
        return true;
    }
    // The bytes of the next line received so far: all of it once complete.
    std::size_t NextLength() const { return (HasLine() ? m_nLineEnd : m_nEnd) - m_nStart; }
    bool IsEmpty() const { return m_nStart == m_nEnd; }
    // Drops every byte held and gives the memory back.
    void Clear();
    // Everything held: the lines not yet handed out and the line begun.
    std::string_view Held() const { return {m_pBytes.get() + m_nStart, m_nEnd - m_nStart}; }

private:
    void MakeRoom(std::size_t len);

    // What a long line made the buffer grow to goes back once lines are short
    // again: a big buffer is not held for the rest of the connection.
    static constexpr std::size_t kKeep = 256 * 1024;

    std::unique_ptr<char[]> m_pBytes;
    std::size_t m_nCapacity = 0;
    std::size_t m_nStart = 0;  // where the next line begins
    std::size_t m_nEnd = 0;    // just past the last byte received
    // The search for the next line end goes on where it stopped, so that a
    // line that arrives in many receives is looked through once. It is a
    // finding about bytes already held, so a look (HasLine) may make it.
    mutable std::size_t m_nSearched = 0;  // [m_nStart, m_nSearched) holds no "\n"
    mutable std::size_t m_nLineEnd = 0;   // just past the next line's "\n"; 0 until found
};
