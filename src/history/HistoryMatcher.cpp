#include "history/HistoryMatcher.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace {

constexpr std::size_t kMinSlots = 64;
constexpr unsigned kMinFilterBits = 10;  // 128 bytes
constexpr unsigned kMaxFilterBits = 22;  // 512 KB
constexpr std::size_t kFilterBitsPerText = 16;
constexpr std::uint32_t kMaxNodes = (1u << 29) - 1;  // node << 3 | k fits below kNone

// The first n (at most 8) bytes at p as a number, byte i in bits 8i to 8i+7,
// so that a tail of k bytes is the low 8k bits on any machine.
inline std::uint64_t Load(const unsigned char* p, std::size_t n)
{
    std::uint64_t v = 0;
    std::memcpy(&v, p, n);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

inline std::uint64_t LowBytes(unsigned k) { return (std::uint64_t(1) << (8 * k)) - 1; }

inline std::size_t SlotHash(std::uint32_t nodeKind, std::uint64_t bytes)
{
    std::uint64_t h = bytes ^ (std::uint64_t(nodeKind) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return std::size_t(h);
}

inline std::uint32_t FilterIndex(const unsigned char* p, unsigned bits)
{
    std::uint32_t f;
    std::memcpy(&f, p, 4);
    return std::uint32_t(f * 0x9E3779B1u) >> (32 - bits);
}

std::size_t PowerOfTwoAtLeast(std::size_t n)
{
    std::size_t c = 1;
    while (c < n) c <<= 1;
    return c;
}

}  // namespace

void CHistoryMatcher::Assign(const CHistoryList& list)
{
    Clear();
    for (const CHistoryList::Entry& e : list) Add(e.upper);
}

void CHistoryMatcher::Add(const CString& name)
{
    const std::uint64_t seq = m_firstSeq + m_entries.size();
    if (name.size() > 0xFFFFFFFFu) throw std::length_error("history entry too long");
    Entry e{0, std::uint32_t(name.size()), kNone, kNoSeq};
    if (name.size() <= 3) {
        m_entries.push_back(e);
        return;
    }
    e.offset = m_text.size();
    for (char c : name) m_text += AsciiUpper(c);
    m_entries.push_back(e);
    ++m_nLong;
    Insert(seq, e.offset, e.length);
}

void CHistoryMatcher::RemoveOldest()
{
    if (m_entries.empty()) return;
    const Entry& e = m_entries.front();
    if (e.term != kNone) {
        Terminal& t = m_terms[e.term];
        t.head = e.nextSame;
        if (t.head == kNoSeq) t.tail = kNoSeq;
        --m_nLong;
    }
    m_entries.pop_front();
    ++m_firstSeq;
    // The trie keeps the removed texts' keys until it is built anew.
    if (++m_nRemoved >= std::max<std::size_t>(64, m_entries.size())) Rebuild();
}

void CHistoryMatcher::Clear()
{
    m_entries.clear();
    m_firstSeq = 0;
    m_nLong = 0;
    m_text.clear();
    m_text.shrink_to_fit();
    Reset();
}

void CHistoryMatcher::Reset()
{
    m_nRemoved = 0;
    m_terms = {};
    m_nodes.assign(1, Node{});
    // Sized for what the live entries need, so a rebuild also gives memory back.
    std::size_t keys = 0;
    for (const Entry& e : m_entries)
        if (e.length > 3) keys += e.length / 8 + 1;
    m_slots.assign(std::max(kMinSlots, PowerOfTwoAtLeast(keys * 2 + 1)), Slot{});
    m_nUsed = 0;
    unsigned bits = kMinFilterBits;
    while (bits < kMaxFilterBits && (std::size_t(1) << bits) < kFilterBitsPerText * m_nLong) ++bits;
    m_filterBits = bits;
    m_filter.assign((std::size_t(1) << bits) / 64, 0);
}

void CHistoryMatcher::Rebuild()
{
    CString text;
    for (Entry& e : m_entries) {
        if (e.length <= 3) continue;
        std::size_t offset = text.size();
        text.append(m_text, e.offset, e.length);
        e.offset = offset;
    }
    m_text.swap(text);
    Reset();
    std::uint64_t seq = m_firstSeq;
    for (const Entry& e : m_entries) {
        if (e.length > 3) Insert(seq, e.offset, e.length);
        ++seq;
    }
}

void CHistoryMatcher::Insert(std::uint64_t seq, std::size_t offset, std::uint32_t length)
{
    const unsigned char* t = reinterpret_cast<const unsigned char*>(m_text.data()) + offset;
    std::uint32_t node = 0;
    std::size_t d = 0;
    for (; length - d >= 8; d += 8) {
        std::uint32_t* child = Lookup(node << 3, Load(t + d, 8), true);
        if (*child == kNone) {
            if (m_nodes.size() >= kMaxNodes) throw std::length_error("history too large");
            *child = std::uint32_t(m_nodes.size());
            m_nodes.push_back(Node{});
            m_nodes[node].hasChild = 1;
        }
        node = *child;
    }
    const unsigned r = unsigned(length - d);
    std::uint32_t* term;
    if (r == 0) {
        term = &m_nodes[node].term;
    } else {
        term = Lookup(node << 3 | r, Load(t + d, r), true);
        m_nodes[node].tailMask |= std::uint8_t(1u << (r - 1));
    }
    if (*term == kNone) {
        *term = std::uint32_t(m_terms.size());
        m_terms.push_back({kNoSeq, kNoSeq});
    }
    const std::uint32_t id = *term;

    Terminal& tm = m_terms[id];
    if (tm.head == kNoSeq) {
        tm.head = seq;
    } else {
        m_entries[tm.tail - m_firstSeq].nextSame = seq;
    }
    tm.tail = seq;
    Entry& e = m_entries[seq - m_firstSeq];
    e.term = id;
    e.nextSame = kNoSeq;

    if (m_filterBits < kMaxFilterBits && kFilterBitsPerText * m_terms.size() > (std::size_t(1) << m_filterBits))
        GrowFilter();
    std::uint32_t bit = FilterIndex(t, m_filterBits);
    m_filter[bit >> 6] |= std::uint64_t(1) << (bit & 63);
}

void CHistoryMatcher::GrowFilter()
{
    ++m_filterBits;
    m_filter.assign((std::size_t(1) << m_filterBits) / 64, 0);
    const unsigned char* text = reinterpret_cast<const unsigned char*>(m_text.data());
    for (const Entry& e : m_entries) {
        if (e.length <= 3) continue;
        std::uint32_t bit = FilterIndex(text + e.offset, m_filterBits);
        m_filter[bit >> 6] |= std::uint64_t(1) << (bit & 63);
    }
}

std::uint32_t* CHistoryMatcher::Lookup(std::uint32_t nodeKind, std::uint64_t bytes, bool add)
{
    if (add && (m_nUsed + 1) * 2 > m_slots.size()) GrowTable();
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = SlotHash(nodeKind, bytes) & mask;; i = (i + 1) & mask) {
        Slot& s = m_slots[i];
        if (s.nodeKind == nodeKind && s.bytes == bytes) return &s.value;
        if (s.nodeKind == kNone) {
            if (!add) return nullptr;
            s.nodeKind = nodeKind;
            s.bytes = bytes;
            s.value = kNone;
            ++m_nUsed;
            return &s.value;
        }
    }
}

const CHistoryMatcher::Slot* CHistoryMatcher::FindSlot(std::uint32_t nodeKind, std::uint64_t bytes) const
{
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = SlotHash(nodeKind, bytes) & mask;; i = (i + 1) & mask) {
        const Slot& s = m_slots[i];
        if (s.nodeKind == nodeKind && s.bytes == bytes) return &s;
        if (s.nodeKind == kNone) return nullptr;
    }
}

void CHistoryMatcher::GrowTable()
{
    std::vector<Slot> old(m_slots.size() * 2, Slot{});
    old.swap(m_slots);
    const std::size_t mask = m_slots.size() - 1;
    for (const Slot& s : old) {
        if (s.nodeKind == kNone) continue;
        std::size_t i = SlotHash(s.nodeKind, s.bytes) & mask;
        while (m_slots[i].nodeKind != kNone) i = (i + 1) & mask;
        m_slots[i] = s;
    }
}

void CHistoryMatcher::WalkFrom(const unsigned char* p, std::size_t rest, Where where,
                               std::uint64_t& bestSeq, Where& bestWhere) const
{
    auto consider = [&](std::uint32_t term) {
        std::uint64_t seq = m_terms[term].head;
        if (seq == kNoSeq) return;
        if (seq < bestSeq || (seq == bestSeq && where < bestWhere)) {
            bestSeq = seq;
            bestWhere = where;
        }
    };
    std::uint32_t node = 0;
    for (;;) {
        const Node& nd = m_nodes[node];
        if (nd.term != kNone) consider(nd.term);
        const std::size_t avail = rest < 8 ? rest : 8;
        const std::uint64_t word = Load(p, avail);
        unsigned tails = nd.tailMask;
        if (avail < 8) tails &= (1u << avail) - 1;
        while (tails) {
            unsigned k = unsigned(std::countr_zero(tails)) + 1;
            tails &= tails - 1;
            if (const Slot* s = FindSlot(node << 3 | k, word & LowBytes(k))) consider(s->value);
        }
        if (!nd.hasChild || rest < 8) return;
        const Slot* s = FindSlot(node << 3, word);
        if (!s) return;
        node = s->value;
        p += 8;
        rest -= 8;
    }
}

bool CHistoryMatcher::Find(const CString& upperSubject, Match* match) const
{
    const std::size_t n = upperSubject.size();
    if (m_nLong == 0 || n < 4) return false;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(upperSubject.data());
    std::uint64_t bestSeq = kNoSeq;
    Where bestWhere = Where::AfterQuote;
    auto tryAt = [&](std::size_t p, Where where) {
        std::uint32_t bit = FilterIndex(b + p, m_filterBits);
        if (!(m_filter[bit >> 6] >> (bit & 63) & 1)) return;
        WalkFrom(b + p, n - p, where, bestSeq, bestWhere);
    };
    tryAt(0, Where::Start);
    // Every entry held is at least four bytes long: starts nearer the end are
    // of no use.
    for (std::size_t i = 0; i + 4 < n; ++i) {
        if (b[i] == ' ')
            tryAt(i + 1, Where::AfterBlank);
        else if (b[i] == '"')
            tryAt(i + 1, Where::AfterQuote);
    }
    if (bestSeq == kNoSeq) return false;
    if (match) {
        const Entry& e = m_entries[bestSeq - m_firstSeq];
        match->index = std::size_t(bestSeq - m_firstSeq);
        match->where = bestWhere;
        match->entry.assign(m_text, e.offset, e.length);
    }
    return true;
}

CString CHistoryMatcher::LogText(const Match& match)
{
    switch (match.where) {
    case Where::Start: return match.entry;
    case Where::AfterBlank: return " " + match.entry;
    case Where::AfterQuote: return "\"" + match.entry;
    }
    return match.entry;
}

std::size_t CHistoryMatcher::MemoryBytes() const
{
    return m_entries.size() * sizeof(Entry) + m_text.capacity() + m_terms.capacity() * sizeof(Terminal) +
           m_nodes.capacity() * sizeof(Node) + m_slots.capacity() * sizeof(Slot) +
           m_filter.capacity() * sizeof(std::uint64_t);
}
