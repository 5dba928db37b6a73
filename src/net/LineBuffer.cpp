#include "net/LineBuffer.h"

#include <algorithm>
#include <cstring>

char* CLineBuffer::Room(std::size_t len)
{
    if (m_nCapacity - m_nEnd < len) MakeRoom(len);
    return m_pBytes.get() + m_nEnd;
}

void CLineBuffer::MakeRoom(std::size_t len)
{
    // What is held is the start of one line as a rule (a receive comes when
    // no line is complete): moving it to the front is cheap.
    const std::size_t held = m_nEnd - m_nStart;
    std::size_t capacity = m_nCapacity;
    if (held + len > capacity) {
        capacity = std::max(held + len, 2 * capacity);
    } else if (capacity > kKeep && held + len <= kKeep / 2) {
        capacity = kKeep;
    }
    if (capacity != m_nCapacity) {
        std::unique_ptr<char[]> bytes(new char[capacity]);
        if (held) std::memcpy(bytes.get(), m_pBytes.get() + m_nStart, held);
        m_pBytes = std::move(bytes);
        m_nCapacity = capacity;
    } else if (held) {
        std::memmove(m_pBytes.get(), m_pBytes.get() + m_nStart, held);
    }
    m_nSearched -= m_nStart;
    if (m_nLineEnd) m_nLineEnd -= m_nStart;
    m_nStart = 0;
    m_nEnd = held;
}

void CLineBuffer::Clear()
{
    m_pBytes.reset();
    m_nCapacity = m_nStart = m_nEnd = m_nSearched = m_nLineEnd = 0;
}
