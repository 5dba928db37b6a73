// The in-memory download history: names of files already saved, oldest
// first, duplicates kept. The header selection asks it whether a subject
// names one of them; it keeps a matcher in step with the entries for that,
// so the question costs about the same with 20,000 names as with 20.
#pragma once

#include <deque>

#include "history/HistoryMatcher.h"
#include "platform/String.h"

class CHistoryList {
public:
    struct Entry {
        CString name;
    };
    using const_iterator = std::deque<Entry>::const_iterator;

    void AddTail(const CString& name)
    {
        m_matcher.Add(name);
        m_entries.push_back({name});
    }
    void RemoveHead()
    {
        m_matcher.RemoveOldest();
        m_entries.pop_front();
    }
    void RemoveAll()
    {
        m_matcher.Clear();
        m_entries.clear();
    }
    // Whether name is an entry; a walk of the list, for the rare caller.
    bool Contains(const CString& name) const
    {
        for (const Entry& e : m_entries)
            if (e.name == name) return true;
        return false;
    }
    std::size_t GetCount() const { return m_entries.size(); }
    bool IsEmpty() const { return m_entries.empty(); }
    const_iterator begin() const { return m_entries.begin(); }
    const_iterator end() const { return m_entries.end(); }

    // Does an entry longer than three characters occur in the upper-cased
    // subject at its start, after a blank or after a double quote? The
    // oldest such entry wins; match->index is its position in the list.
    bool FindInSubject(const CString& upperSubject, CHistoryMatcher::Match* match = nullptr) const
    {
        return m_matcher.Find(upperSubject, match);
    }

private:
    std::deque<Entry> m_entries;
    CHistoryMatcher m_matcher;
};
