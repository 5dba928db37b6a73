/*
 * Finds the oldest saved name that begins at one of a subject's possible starts, by hashing
 * prefixes instead of walking the list. Add numbers the entries and passes those longer than three
 * characters to Insert, which enters the text in the text table, the length table and both
 * filters. Find gathers starts through the start filter, and TryFrom narrows each by lengths,
 * Bloom filter and text table, in that order. Numbers stay fixed while the list moves, so a number
 * less m_firstSeq is a position in m_entries. Removal leaves the tables alone until Rebuild, so
 * they may hold texts with no entry left.
 */
#include "history/HistoryMatcher.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace {

constexpr std::size_t kMinSlots = 64;
constexpr unsigned kMinStartBits = 10;  // 128 bytes
constexpr unsigned kMaxStartBits = 22;  // 512 KB
constexpr std::size_t kBitsPerKey = 16;
constexpr unsigned kLongBit = 31;                 // of an 8-byte prefix's lengths
constexpr std::uint32_t kFirstLong = 8 + kLongBit;  // the lengths that bit stands for

// The first n (at most 8) bytes at p as a number, byte i in bits 8i to 8i+7
// on any machine.
inline std::uint64_t Load(const unsigned char* p, std::size_t n)
{
    // Starting from zero keeps the bytes past n at zero. Find relies on this at the subject's end,
    // as a zero byte is neither a blank nor a quote.
    std::uint64_t v = 0;
    std::memcpy(&v, p, n);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

inline std::uint64_t Mix(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

inline std::uint64_t Step(std::uint64_t h, std::uint64_t word)
{
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 31);
}

// The hashes of one text's prefixes, asked for in increasing length, so
// that the whole words of a longer one are not hashed again. avail is how
// many bytes may be read at p: a last part word is read whole and masked
// where that stays inside them, which is much cheaper than a short copy.
class CPrefixHash {
public:
    CPrefixHash(const unsigned char* p, std::size_t avail) : m_p(p), m_avail(avail) {}
    // Lengths must not decrease between calls on one object, since m_state already covers m_words
    // whole words. For length 13 one word is stepped in and the other five bytes are kept by the
    // mask (1 << 40) - 1.
    std::uint64_t Of(std::size_t length)
    {
        for (; m_words < length / 8; ++m_words) m_state = Step(m_state, Load(m_p + 8 * m_words, 8));
        std::uint64_t h = m_state;
        if (std::size_t r = length % 8) {
            const std::size_t at = 8 * m_words;
            // Both ways must give the same number, because a held text and a subject have
            // different bytes behind the same prefix.
            const std::uint64_t part = at + 8 <= m_avail
                                           ? Load(m_p + at, 8) & ((std::uint64_t(1) << (8 * r)) - 1)
                                           : Load(m_p + at, r);
            h = Step(h, part);
        }
        // The length goes in too, so that a zero byte at the end does not hash like the zero
        // filling of a shorter prefix.
        return Mix(h ^ (std::uint64_t(length) * 0xC2B2AE3D27D4EB4Full));
    }

private:
    const unsigned char* m_p;
    std::size_t m_avail;
    std::uint64_t m_state = 0x243F6A8885A308D3ull;
    std::size_t m_words = 0;
};

inline std::uint32_t Print(std::uint64_t bytes)
{
    std::uint32_t f = std::uint32_t(Mix(bytes) >> 32);
    // 0 marks an empty PrefixSlot, so no fingerprint may be 0.
    return f ? f : 1;
}
inline std::uint32_t Print8(const unsigned char* p) { return Print(Load(p, 8)); }
// Load(p, 4) leaves the upper half zero; the constant there moves four-byte keys away from the
// eight-byte keys in the same table, whose length bits count from 8 instead of 4.
inline std::uint32_t Print4(const unsigned char* p) { return Print(Load(p, 4) ^ 0x5BD1E99500000000ull); }

inline std::uint32_t StartIndex(const unsigned char* p, unsigned bits)
{
    std::uint32_t f;
    std::memcpy(&f, p, 4);
    return std::uint32_t(f * 0x9E3779B1u) >> (32 - bits);
}

inline std::uint64_t BloomBits(std::uint64_t hash)
{
    // The three six-bit fields may coincide, which leaves fewer bits set. They come from the low
    // 18 bits of the hash, while the word is chosen by its upper half.
    return (std::uint64_t(1) << (hash & 63)) | (std::uint64_t(1) << (hash >> 6 & 63)) |
           (std::uint64_t(1) << (hash >> 12 & 63));
}

// 0x80 in each byte of x that is zero, nothing elsewhere.
inline std::uint64_t ZeroBytes(std::uint64_t x)
{
    const std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    // No sum carries into the next byte, since 0x7F + 0x7F is only 0xFE. A byte 0x00 gives 0x7F,
    // whose complement is 0x80; 0x01 sums to 0x80 and 0x80 brings its own top bit, so both end as
    // 0.
    return ~(((x & low7) + low7) | x | low7);
}

std::size_t PowerOfTwoAtLeast(std::size_t n)
{
    std::size_t c = 1;
    while (c < n) c <<= 1;
    return c;
}

}  // namespace

// The tables need their smallest sizes from the outset, since lookups mask with size() - 1 and
// must find an empty slot.
CHistoryMatcher::CHistoryMatcher() { Reset(); }

void CHistoryMatcher::Add(const CString& name)
{
    // This stays right if Rebuild runs below, which changes neither m_firstSeq nor the number of
    // entries.
    const std::uint64_t seq = m_firstSeq + m_entries.size();
    if (name.size() > 0xFFFFFFFFu) throw std::length_error("history entry too long");
    Entry e{0, std::uint32_t(name.size()), kNone, kNoSeq};
    if (name.size() <= 3) {
        m_entries.push_back(e);
        return;
    }
    // Offsets are 32 bits: texts no longer held go first.
    if (m_text.size() + name.size() > 0xFFFFFFFFu && m_nRemoved > 0) Rebuild();
    if (m_text.size() + name.size() > 0xFFFFFFFFu) throw std::length_error("history too large");
    e.offset = std::uint32_t(m_text.size());
    for (char c : name) m_text += AsciiUpper(c);
    // Text and entry must both be in place before Insert, which hashes from m_text and writes the
    // links into m_entries[seq - m_firstSeq].
    m_entries.push_back(e);
    ++m_nLong;
    Insert(seq, e.offset, e.length);
}

void CHistoryMatcher::RemoveOldest()
{
    if (m_entries.empty()) return;
    const Entry& e = m_entries.front();
    // The front entry is the head of its text's queue, so unlinking is one step: for a name held
    // as numbers 0 and 5, removing 0 makes 5 the head. When none is left the Text stays with
    // kNoSeq, and adding the name again before a rebuild revives it.
    if (e.text != kNone) {
        Text& t = m_texts[e.text];
        t.head = e.nextSame;
        if (t.head == kNoSeq) t.tail = kNoSeq;
        --m_nLong;
    }
    m_entries.pop_front();
    // The other entries keep their numbers, so heads, tails and nextSame stay valid. With 10
    // entries left the rebuild below waits for 64 removals, with 20,000 for 20,000.
    ++m_firstSeq;
    // The tables keep what the removed texts put in them until built anew.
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
    // Sized for the live entries, so that a rebuild also gives memory back.
    const std::size_t slots = std::max(kMinSlots, PowerOfTwoAtLeast(2 * m_nLong + 1));
    m_nRemoved = 0;
    m_texts = {};
    m_texts.reserve(m_nLong);
    // With 100 long entries, 201 is rounded up to 256 slots, so a rebuild that inserts them again
    // stays within the half-full limit and needs no GrowTexts.
    m_textSlots.assign(slots, TextSlot{});
    m_prefixes.assign(kMinSlots, PrefixSlot{});  // names share prefixes: grown as needed
    m_nPrefixes = 0;
    m_bShortTexts = false;
    m_maxLength = 0;
    m_startBits = kMinStartBits;
    m_startFilter.assign((std::size_t(1) << m_startBits) / 64, 0);
    m_nStartSet = 0;
    m_bloom.assign(std::max<std::size_t>(8, PowerOfTwoAtLeast(m_nLong * kBitsPerKey / 64)), 0);
}

// Copies the live texts together, then enters them again in list order, which keeps each queue
// oldest first. The offsets must be rewritten and the buffers swapped before Insert reads m_text;
// Insert then overwrites the old text and nextSame links.
void CHistoryMatcher::Rebuild()
{
    CString text;
    for (Entry& e : m_entries) {
        if (e.length <= 3) continue;
        const std::uint32_t offset = std::uint32_t(text.size());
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

// Needed when a table grows, because a slot keeps only the hash's high half and the position comes
// from the low bits.
std::uint64_t CHistoryMatcher::HashOf(const Text& t) const
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m_text.data()) + t.offset;
    return CPrefixHash(p, m_text.size() - t.offset).Of(t.length);
}

void CHistoryMatcher::Insert(std::uint64_t seq, std::uint32_t offset, std::uint32_t length)
{
    const unsigned char* t = reinterpret_cast<const unsigned char*>(m_text.data()) + offset;
    const std::uint64_t hash = CPrefixHash(t, m_text.size() - offset).Of(length);
    std::uint32_t id = FindText(hash, t, length);
    if (id == kNone) {
        if (m_texts.size() >= kNone) throw std::length_error("history too large");
        // At least half of the slots stay empty, so that probing here and in FindText is sure to
        // reach an empty one.
        if ((m_texts.size() + 1) * 2 > m_textSlots.size()) GrowTexts();
        id = std::uint32_t(m_texts.size());
        m_texts.push_back({kNoSeq, kNoSeq, offset, length});
        const std::size_t mask = m_textSlots.size() - 1;
        std::size_t i = hash & mask;
        while (m_textSlots[i].text != kNone) i = (i + 1) & mask;
        m_textSlots[i] = {std::uint32_t(hash >> 32), id};
    }
    // Filters and lengths are set again for a text whose entries had all
    // gone, since a filter that grew since then holds live texts only.
    if (length < 8) {
        // HOLIDAY.JPG has 11 characters and sets bit 3 under its first eight; a name of 6 sets bit
        // 2 under its first four, and one of 50 sets bit 31.
        AddLength(Print4(t), length - 4);
        m_bShortTexts = true;
    } else {
        AddLength(Print8(t), std::min<std::uint32_t>(length - 8, kLongBit));
    }
    m_maxLength = std::max(m_maxLength, length);
    // A filter that grows here is refilled without this text if its head is still kNoSeq, so both
    // setters grow first and set the bits afterwards.
    SetStartBit(t);
    SetBloomBits(hash);

    Text& tx = m_texts[id];
    if (tx.head == kNoSeq) {
        tx.head = seq;
    } else {
        m_entries[tx.tail - m_firstSeq].nextSame = seq;
    }
    tx.tail = seq;
    Entry& e = m_entries[seq - m_firstSeq];
    e.text = id;
    e.nextSame = kNoSeq;
}

// A text returned is equal byte for byte, but may have no entries left: TryFrom has to look at
// head.
std::uint32_t CHistoryMatcher::FindText(std::uint64_t hash, const unsigned char* p, std::size_t length) const
{
    const std::size_t mask = m_textSlots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const TextSlot& s = m_textSlots[i];
        if (s.text == kNone) return kNone;
        if (s.tag != std::uint32_t(hash >> 32)) continue;
        const Text& t = m_texts[s.text];
        if (t.length == length && std::memcmp(m_text.data() + t.offset, p, length) == 0) return s.text;
    }
}

void CHistoryMatcher::GrowTexts()
{
    std::vector<TextSlot> slots(m_textSlots.size() * 2, TextSlot{});
    const std::size_t mask = slots.size() - 1;
    for (const TextSlot& s : m_textSlots) {
        if (s.text == kNone) continue;
        std::size_t i = HashOf(m_texts[s.text]) & mask;
        while (slots[i].text != kNone) i = (i + 1) & mask;
        slots[i] = s;
    }
    m_textSlots.swap(slots);
}

void CHistoryMatcher::AddLength(std::uint32_t print, std::uint32_t bit)
{
    if ((m_nPrefixes + 1) * 2 > m_prefixes.size()) GrowPrefixes();
    const std::size_t mask = m_prefixes.size() - 1;
    for (std::size_t i = print & mask;; i = (i + 1) & mask) {
        PrefixSlot& s = m_prefixes[i];
        if (s.print == print) {
            s.lengths |= std::uint32_t(1) << bit;
            return;
        }
        if (s.print == 0) {
            s = {print, std::uint32_t(1) << bit};
            ++m_nPrefixes;
            return;
        }
    }
}

std::uint32_t CHistoryMatcher::Lengths(std::uint32_t print) const
{
    const std::size_t mask = m_prefixes.size() - 1;
    for (std::size_t i = print & mask;; i = (i + 1) & mask) {
        const PrefixSlot& s = m_prefixes[i];
        if (s.print == print) return s.lengths;
        if (s.print == 0) return 0;
    }
}

void CHistoryMatcher::GrowPrefixes()
{
    std::vector<PrefixSlot> slots(m_prefixes.size() * 2, PrefixSlot{});
    const std::size_t mask = slots.size() - 1;
    for (const PrefixSlot& s : m_prefixes) {
        if (s.print == 0) continue;
        std::size_t i = s.print & mask;
        while (slots[i].print != 0) i = (i + 1) & mask;
        slots[i] = s;
    }
    m_prefixes.swap(slots);
}

void CHistoryMatcher::SetStartBit(const unsigned char* p)
{
    // 1024 bits take 64 set ones before the next call doubles the filter. At kMaxStartBits it only
    // fills up, which lets more starts through but loses none.
    if (m_startBits < kMaxStartBits && (m_nStartSet + 1) * kBitsPerKey > (std::size_t(1) << m_startBits))
        GrowStartFilter();
    const std::uint32_t i = StartIndex(p, m_startBits);
    std::uint64_t& word = m_startFilter[i >> 6];
    const std::uint64_t bit = std::uint64_t(1) << (i & 63);
    if (!(word & bit)) {
        word |= bit;
        ++m_nStartSet;
    }
}

void CHistoryMatcher::GrowStartFilter()
{
    ++m_startBits;
    m_startFilter.assign((std::size_t(1) << m_startBits) / 64, 0);
    m_nStartSet = 0;
    for (const Text& t : m_texts) {
        if (t.head == kNoSeq) continue;
        const std::uint32_t i = StartIndex(reinterpret_cast<const unsigned char*>(m_text.data()) + t.offset,
                                           m_startBits);
        std::uint64_t& word = m_startFilter[i >> 6];
        const std::uint64_t bit = std::uint64_t(1) << (i & 63);
        if (!(word & bit)) {
            word |= bit;
            ++m_nStartSet;
        }
    }
}

void CHistoryMatcher::SetBloomBits(std::uint64_t hash)
{
    // m_texts already counts the text being inserted: the smallest filter, 8 words or 512 bits,
    // serves 32 texts and doubles at the 33rd.
    if (m_texts.size() * kBitsPerKey > m_bloom.size() * 64) GrowBloom();
    m_bloom[(hash >> 32) & (m_bloom.size() - 1)] |= BloomBits(hash);
}

bool CHistoryMatcher::BloomHas(std::uint64_t hash) const
{
    const std::uint64_t bits = BloomBits(hash);
    return (m_bloom[(hash >> 32) & (m_bloom.size() - 1)] & bits) == bits;
}

void CHistoryMatcher::GrowBloom()
{
    m_bloom.assign(m_bloom.size() * 2, 0);
    for (const Text& t : m_texts) {
        if (t.head == kNoSeq) continue;
        const std::uint64_t hash = HashOf(t);
        m_bloom[(hash >> 32) & (m_bloom.size() - 1)] |= BloomBits(hash);
    }
}

// Needs at least four readable bytes at p. Lengths are tried in rising order, 4 to 7, 8 to 38,
// then 39 and up, because CPrefixHash cannot go back.
void CHistoryMatcher::TryFrom(const unsigned char* p, std::size_t rest, Where where, std::uint64_t& bestSeq,
                              Where& bestWhere) const
{
    CPrefixHash hash(p, rest);
    auto tryLength = [&](std::size_t length) {
        const std::uint64_t h = hash.Of(length);
        if (!BloomHas(h)) return;
        const std::uint32_t id = FindText(h, p, length);
        if (id == kNone) return;
        const std::uint64_t seq = m_texts[id].head;
        if (seq == kNoSeq) return;
        // Equal numbers mean one entry found at two places, where the lower Where wins. This makes
        // the order in which starts are tried irrelevant.
        if (seq < bestSeq || (seq == bestSeq && where < bestWhere)) {
            bestSeq = seq;
            bestWhere = where;
        }
    };
    if (m_bShortTexts) {
        const std::uint32_t lengths = Lengths(Print4(p));
        for (std::size_t length = 4; length < 8 && length <= rest; ++length)
            if (lengths >> (length - 4) & 1) tryLength(length);
    }
    if (rest < 8) return;
    const std::uint32_t lengths = Lengths(Print8(p));
    for (std::uint32_t bits = lengths & ~(std::uint32_t(1) << kLongBit); bits; bits &= bits - 1) {
        const std::size_t length = 8 + std::size_t(std::countr_zero(bits));
        // Bits come lowest first, so the remaining lengths, those of 39 and more too, would also
        // run past the subject.
        if (length > rest) return;
        tryLength(length);
    }
    if (lengths >> kLongBit & 1) {
        // Bit 31 tells no exact length, so each one up to the longest held is tried; the hash
        // state takes in each whole word just once.
        const std::size_t last = std::min<std::size_t>(rest, m_maxLength);
        for (std::size_t length = kFirstLong; length <= last; ++length) tryLength(length);
    }
}

bool CHistoryMatcher::Find(const CString& upperSubject, Match* match) const
{
    const std::size_t n = upperSubject.size();
    if (m_nLong == 0 || n < 4) return false;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(upperSubject.data());
    std::uint64_t bestSeq = kNoSeq;
    Where bestWhere = Where::AfterQuote;
    // The starts the filter lets through are gathered first, their length
    // table slots asked for ahead, so that a large table's cache misses
    // overlap instead of coming one after another.
    struct Start {
        std::uint32_t at;
        Where where;
    };
    Start starts[32];
    std::size_t nStarts = 0;
    auto tryAt = [&](std::size_t p, Where where) {
        const std::uint32_t i = StartIndex(b + p, m_startBits);
        if (!(m_startFilter[i >> 6] >> (i & 63) & 1)) return;
        // When the array is full, the start is tried at once; only the overlap of cache misses is
        // lost.
        if (nStarts == std::size(starts) || p > 0xFFFFFFFFu) {
            TryFrom(b + p, n - p, where, bestSeq, bestWhere);
            return;
        }
        if (n - p >= 8) __builtin_prefetch(&m_prefixes[Print8(b + p) & (m_prefixes.size() - 1)]);
        starts[nStarts++] = {std::uint32_t(p), where};
    };
    tryAt(0, Where::Start);
    // Eight bytes at a time for the blanks and quotes; every text held is at
    // least four bytes long, so the last four bytes start nothing.
    if (n >= 5) {
        const std::size_t last = n - 5;  // the last byte a start can follow
        for (std::size_t base = 0; base <= last; base += 8) {
            const std::uint64_t w = Load(b + base, std::min<std::size_t>(8, n - base));
            std::uint64_t found = ZeroBytes(w ^ 0x2020202020202020ull) | ZeroBytes(w ^ 0x2222222222222222ull);
            for (; found; found &= found - 1) {
                // The mark for byte i is bit 8i + 7, so dividing by 8 gives i. In RE: "ABCD.ZIP"
                // bytes 3 and 4 are found, which gives starts 4 and 5; the second matches an entry
                // ABCD.ZIP, as AfterQuote.
                const std::size_t i = base + std::size_t(std::countr_zero(found)) / 8;
                if (i > last) break;
                tryAt(i + 1, b[i] == ' ' ? Where::AfterBlank : Where::AfterQuote);
            }
        }
    }
    for (std::size_t k = 0; k < nStarts; ++k)
        TryFrom(b + starts[k].at, n - starts[k].at, starts[k].where, bestSeq, bestWhere);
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
    // A deque has no capacity(), so the entries count by size.
    return m_entries.size() * sizeof(Entry) + m_text.capacity() + m_texts.capacity() * sizeof(Text) +
           m_textSlots.capacity() * sizeof(TextSlot) + m_prefixes.capacity() * sizeof(PrefixSlot) +
           m_startFilter.capacity() * sizeof(std::uint64_t) + m_bloom.capacity() * sizeof(std::uint64_t);
}
