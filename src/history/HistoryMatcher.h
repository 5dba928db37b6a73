// The history test of the header selection, at a cost that hardly grows with
// the history: does a saved name (longer than three characters, upper-cased)
// occur at the start of an upper-cased subject, right after a blank, or right
// after a double quote?
//
// CHistoryList keeps one in step with its entries: Add for each AddTail,
// RemoveOldest for each RemoveHead, Clear for RemoveAll. Entries of three
// characters or fewer are held only to keep list positions.
//
// Inside: every entry's text is hashed whole. A name can start only at the
// subject's start or after a ' ' or '"'; at each such place a bit filter on
// the next four bytes, then a table of the lengths held for the next eight
// (or four) bytes, say which prefixes could be entries; each is hashed and
// tried against a Bloom filter, and only what passes is looked up and
// compared byte for byte. The length table's slots for all the starts of a
// subject are asked for before any is read, so their cache misses overlap.
// The filters and the length table stay small enough to sit in the
// processor's cache, so a history of 20,000 names costs about what one of 20
// does. Removing the oldest entry only unlinks it; everything
// is built anew from the live entries once as many were removed as are held,
// so every operation costs amortised time in the entry's length and memory
// stays within about twice what the live entries need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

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

    CHistoryMatcher();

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
        std::uint32_t offset;    // of the upper-cased text in m_text
        std::uint32_t length;
        std::uint32_t text;      // its Text, kNone when too short
        std::uint64_t nextSame;  // the next newer entry of the same text
    };
    // One distinct text and its entries: a queue, oldest first, linked
    // through Entry.
    struct Text {
        std::uint64_t head;  // kNoSeq once every entry of the text is gone
        std::uint64_t tail;
        std::uint32_t offset;
        std::uint32_t length;
    };
    struct TextSlot {
        std::uint32_t tag;           // the hash's high half
        std::uint32_t text = kNone;  // kNone when empty
    };
    // The lengths of the texts that begin with some eight bytes (bit L-8 for
    // L = 8..38, bit 31 for 39 and longer) or, for texts of 4 to 7 bytes,
    // with some four (bit L-4). Keyed by a fingerprint: two prefixes that
    // share one only make more lengths tried.
    struct PrefixSlot {
        std::uint32_t print = 0;  // 0 when empty
        std::uint32_t lengths;
    };

    void Reset();
    void Rebuild();
    void Insert(std::uint64_t seq, std::uint32_t offset, std::uint32_t length);
    std::uint64_t HashOf(const Text& t) const;
    std::uint32_t FindText(std::uint64_t hash, const unsigned char* p, std::size_t length) const;
    void AddLength(std::uint32_t print, std::uint32_t bit);
    std::uint32_t Lengths(std::uint32_t print) const;
    void SetStartBit(const unsigned char* p);
    void SetBloomBits(std::uint64_t hash);
    bool BloomHas(std::uint64_t hash) const;
    void GrowTexts();
    void GrowPrefixes();
    void GrowStartFilter();
    void GrowBloom();
    void TryFrom(const unsigned char* p, std::size_t rest, Where where, std::uint64_t& bestSeq,
                 Where& bestWhere) const;

    std::deque<Entry> m_entries;   // list order
    std::uint64_t m_firstSeq = 0;  // the oldest entry's number
    std::size_t m_nLong = 0;       // entries longer than three characters
    std::size_t m_nRemoved = 0;    // since the last rebuild
    CString m_text;                // every held text since the last rebuild
    std::vector<Text> m_texts;
    std::vector<TextSlot> m_textSlots;  // open addressing, linear probing
    std::vector<PrefixSlot> m_prefixes;  // the same
    std::size_t m_nPrefixes = 0;
    bool m_bShortTexts = false;    // texts of 4 to 7 bytes held
    std::uint32_t m_maxLength = 0;
    std::vector<std::uint64_t> m_startFilter;  // bits over the first four bytes
    unsigned m_startBits = 0;                  // log2 of its size
    std::size_t m_nStartSet = 0;
    std::vector<std::uint64_t> m_bloom;        // three bits of each text's hash in one word
};
