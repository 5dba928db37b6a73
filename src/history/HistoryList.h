// The in-memory download history: names of files already saved, oldest
// first, duplicates kept. Every entry carries an upper-cased twin made once
// when it is added, because the header selection compares each article's
// subject against every entry in upper case.
#pragma once

#include <deque>

#include "platform/String.h"

class CHistoryList {
public:
    struct Entry {
        CString name;
        CString upper;
    };
    using const_iterator = std::deque<Entry>::const_iterator;

    void AddTail(const CString& name) { m_entries.push_back({name, MakeUpper(name)}); }
    void RemoveHead() { m_entries.pop_front(); }
    void RemoveAll() { m_entries.clear(); }
    std::size_t GetCount() const { return m_entries.size(); }
    bool IsEmpty() const { return m_entries.empty(); }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }

private:
    std::deque<Entry> m_entries;
};
