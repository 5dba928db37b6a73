// Byte strings and string lists: the program treats every text as bytes
// (group names, subjects and paths come from outside and are not assumed to
// be valid in any encoding).
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string>

using CString = std::string;

// An ordered list of strings, oldest first; the operations the program uses
// and nothing more.
class CStringList {
public:
    using const_iterator = std::deque<CString>::const_iterator;
    using iterator = std::deque<CString>::iterator;

    void AddTail(CString s) { m_items.push_back(std::move(s)); }
    CString RemoveHead()
    {
        CString s = std::move(m_items.front());
        m_items.pop_front();
        return s;
    }
    CString& GetHead() { return m_items.front(); }
    const CString& GetHead() const { return m_items.front(); }
    void RemoveAll() { m_items.clear(); }
    bool IsEmpty() const { return m_items.empty(); }
    std::size_t GetCount() const { return m_items.size(); }
    bool Contains(const CString& s) const
    {
        return std::find(m_items.begin(), m_items.end(), s) != m_items.end();
    }

    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }

    bool operator==(const CStringList& o) const { return m_items == o.m_items; }

private:
    std::deque<CString> m_items;
};

// Upper-cases the letters a to z only; every other byte stays as it is, so
// the result does not depend on the locale.
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

inline CString MakeUpper(CString s)
{
    for (char& c : s) c = AsciiUpper(c);
    return s;
}

inline CString MakeLower(CString s)
{
    for (char& c : s) c = AsciiLower(c);
    return s;
}

// text without the CRs and LFs it ends in (a header value, a reply line).
inline CString WithoutLineEnd(CString text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}
