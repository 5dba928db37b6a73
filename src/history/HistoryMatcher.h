// The history test of the header selection, at a cost that hardly grows with
// the history: does a saved name (longer than three characters, upper-cased)
// occur at the start of an upper-cased subject, right after a blank, or right
// after a double quote?
//
// Kept in step with a CHistoryList: Add for each AddTail, RemoveOldest for
// each RemoveHead, Clear for RemoveAll (or Assign to start over from a list).
// Entries of three characters or fewer are held only to keep list positions.
//
// Inside: a trie over the upper-cased entries whose edges are 8-byte chunks
// (with the last 1 to 7 bytes of an entry as a tail key), all kept in one
// hash table, walked from each place a name may start; a bit filter on the
// first four bytes turns away most starts before the table is touched.
// Removing the oldest entry only unlinks it; the trie is rebuilt from the
// live entries once as many entries were removed as are held, so every
// operation costs amortised time in the entry's length and memory stays
// within about twice what the live entries need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "history/HistoryList.h"
#include "platform/String.h"

class CHistoryMatcher {
public:
    // Where the winning entry was found, in the order the test prefers when
    // one entry occurs in more than one such place.
    enum class Where : std::uint8_t { Start, AfterBlank, AfterQuote };

    struct Match {
        std::size_t index = 0;  // in list order, 0 = the oldest entry held
        Where where = Where::Start;
        CString entry;  // upper-cased, as held
    };

    CHistoryMatcher() { Reset(); }
    explicit CHistoryMatcher(const CHistoryList& list) { Assign(list); }

    // Holds exactly the list's entries, in its order.
    void Assign(const CHistoryList& list);
    // Appends a name as the newest entry (upper-cased here).
    void Add(const CString& name);
    // Drops the oldest entry; nothing when empty.
    void RemoveOldest();
    void Clear();
    std::size_t GetCount() const { return m_entries.size(); }

    // True when an entry longer than three characters occurs in the subject
    // at its start, after a ' ' or after a '"'. The winner is the first such
    // entry in list order; of its places, the start counts before a blank and
    // a blank before a quote (the test's old order: the start first, then
    // " " + entry anywhere). Bytes are compared as they are: pass the subject
    // upper-cased (MakeUpper).
    bool Find(const CString& upperSubject, Match* match = nullptr) const;

    // The text the activity log records for a match: the entry at the start,
    // " " + entry after a blank, "\"" + entry after a quote.
    static CString LogText(const Match& match);

    // Bytes held on the heap, roughly: for the benchmark's report.
    std::size_t MemoryBytes() const;

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    static constexpr std::uint64_t kNoSeq = ~std::uint64_t(0);

    struct Entry {
        std::size_t offset;      // of the upper-cased text in m_text
        std::uint32_t length;
        std::uint32_t term;      // the entry's terminal, kNone when too short
        std::uint64_t nextSame;  // the next newer entry of the same text
    };
    // All entries of one text: a queue, oldest first, linked through Entry.
    struct Terminal {
        std::uint64_t head;  // kNoSeq once every entry of the text is gone
        std::uint64_t tail;
    };
    struct Node {
        std::uint32_t term = kNone;  // an entry that ends exactly here
        std::uint8_t tailMask = 0;   // bit k-1: a tail key of k bytes exists
        std::uint8_t hasChild = 0;
    };
    // One key of the trie: (node, k, bytes), k = 0 for an 8-byte chunk to a
    // child node, 1..7 for the tail that ends an entry.
    struct Slot {
        std::uint64_t bytes;
        std::uint32_t nodeKind = kNone;  // node << 3 | k; kNone when empty
        std::uint32_t value;             // child node or terminal
    };

    void Reset();
    void Insert(std::uint64_t seq, std::size_t offset, std::uint32_t length);
    void Rebuild();
    void GrowFilter();
    std::uint32_t* Lookup(std::uint32_t nodeKind, std::uint64_t bytes, bool add);
    const Slot* FindSlot(std::uint32_t nodeKind, std::uint64_t bytes) const;
    void GrowTable();
    void WalkFrom(const unsigned char* p, std::size_t rest, Where where, std::uint64_t& bestSeq,
                  Where& bestWhere) const;

    std::deque<Entry> m_entries;  // list order
    std::uint64_t m_firstSeq = 0;  // the oldest entry's number
    std::size_t m_nLong = 0;       // entries longer than three characters
    std::size_t m_nRemoved = 0;    // since the last rebuild
    CString m_text;                // every held text since the last rebuild
    std::vector<Terminal> m_terms;
    std::vector<Node> m_nodes;
    std::vector<Slot> m_slots;     // open addressing, linear probing
    std::size_t m_nUsed = 0;
    std::vector<std::uint64_t> m_filter;  // bits over the first four bytes
    unsigned m_filterBits = 0;            // log2 of the filter's size
};
