#include "decode/YEncDecoder.h"

#include <array>
#include <memory>

#include "decode/Crc32.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QM_YENC_X86 1
#endif

namespace {

using CState = CYEncDecoder::CKernelState;

// Kernels decode in[0, len) into out, which has room for len bytes plus
// kSlack (the vector stores write whole registers past the last byte they
// keep), and return how many bytes they wrote.
using Kernel = std::size_t (*)(const unsigned char* in, std::size_t len, unsigned char* out, CState& st);
constexpr std::size_t kSlack = 64;

// One byte at a time; also the vector loops' way through any block that
// holds something unusual, so every kernel gives the same bytes for the same
// input, however odd. CR and LF are never data (they are always escaped),
// and a '=' before them escapes nothing.
#define QM_INLINE inline __attribute__((always_inline))

QM_INLINE void ScalarRun(const unsigned char* in, std::size_t& i, std::size_t len, unsigned char*& o, CState& st)
{
    while (i < len) {
        const unsigned c = in[i];
        ++i;
        if (c == '\n' || c == '\r') {
            st.escape = false;
        } else if (st.escape) {
            *o++ = static_cast<unsigned char>(c - 106);
            st.escape = false;
        } else if (c == '=') {
            st.escape = true;
        } else {
            *o++ = static_cast<unsigned char>(c - 42);
        }
    }
}

// The kernels keep the state in a copy of their own: the caller's could be
// changed by any store to the output, as far as the compiler knows, which
// would keep it in memory through the whole loop.
std::size_t DecodeScalar(const unsigned char* in, std::size_t len, unsigned char* out, CState& state)
{
    CState st = state;
    std::size_t i = 0;
    unsigned char* o = out;
    ScalarRun(in, i, len, o, st);
    state = st;
    return std::size_t(o - out);
}

#ifdef QM_YENC_X86

// The vector loops decode a block at once when it holds nothing odd: each
// '=' escapes the byte after it (never another '='). Everything else ("==")
// goes through ScalarRun. Then: subtract 42 everywhere and 64 more after
// each '=', and squeeze out the '=', CR and LF bytes.

// For 16 bytes, SSE2 alone (no byte shuffle): each byte to drop is closed
// over by shifting the bytes above it down one, highest first.
alignas(16) constexpr std::array<std::array<unsigned char, 16>, 16> kBelow = [] {
    std::array<std::array<unsigned char, 16>, 16> t{};
    for (int r = 0; r < 16; ++r)
        for (int j = 0; j < r; ++j) t[r][j] = 0xFF;
    return t;
}();

QM_INLINE unsigned Popcount(unsigned v) { return unsigned(__builtin_popcount(v)); }

// One 16-byte block at p; false (nothing done) when it needs ScalarRun.
// carry holds the previous block's '=' bytes, for an escape across blocks.
QM_INLINE bool Block16(const unsigned char* p, __m128i& carry, unsigned char*& o, CState& st)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i eqv = _mm_cmpeq_epi8(v, _mm_set1_epi8('='));
    const unsigned eq = unsigned(_mm_movemask_epi8(eqv));
    const unsigned cr = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    const unsigned lf = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    if (eq & ((eq << 1) | unsigned(st.escape))) return false;
    const __m128i escv = _mm_or_si128(_mm_slli_si128(eqv, 1), _mm_srli_si128(carry, 15));
    __m128i d = _mm_sub_epi8(_mm_sub_epi8(v, _mm_set1_epi8(42)),
                             _mm_and_si128(escv, _mm_set1_epi8(64)));
    const unsigned drop = eq | cr | lf;
    for (unsigned left = drop; left;) {
        const int r = 31 - __builtin_clz(left);
        const __m128i below = _mm_load_si128(reinterpret_cast<const __m128i*>(kBelow[r].data()));
        d = _mm_or_si128(_mm_and_si128(below, d), _mm_andnot_si128(below, _mm_srli_si128(d, 1)));
        left &= ~(1u << r);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), d);
    o += 16 - Popcount(drop);
    carry = eqv;
    st.escape = (eq >> 15) & 1;
    return true;
}

QM_INLINE __m128i Carry16(const CState& st)
{
    return st.escape ? _mm_slli_si128(_mm_set1_epi8(-1), 15) : _mm_setzero_si128();
}

// The 16-byte blocks, then the rest byte by byte.
QM_INLINE std::size_t Finish16(const unsigned char* in, std::size_t i, std::size_t len, unsigned char* out,
                               unsigned char* o, CState& st)
{
    __m128i carry = Carry16(st);
    while (i + 16 <= len) {
        if (Block16(in + i, carry, o, st)) {
            i += 16;
            continue;
        }
        ScalarRun(in, i, i + 16, o, st);
        carry = Carry16(st);
    }
    ScalarRun(in, i, len, o, st);
    return std::size_t(o - out);
}

std::size_t DecodeSse2(const unsigned char* in, std::size_t len, unsigned char* out, CState& state)
{
    CState st = state;
    const std::size_t made = Finish16(in, 0, len, out, out, st);
    state = st;
    return made;
}

// For 32 bytes, one byte shuffle per 16-byte lane: for each 16-bit mask of
// bytes to keep, the shuffle that packs them to the front. The table is 1 MB
// but only masks with few bits clear are common (a '=' or a line end now and
// then), so few of its entries are ever in the cache. Smaller tables of 8-bit
// masks take twice the shuffles and stores, and measured a third slower.
using CPackTable = std::array<std::array<unsigned char, 16>, 65536>;

const CPackTable& PackTable()
{
    static const std::unique_ptr<CPackTable> table = [] {
        auto t = std::make_unique<CPackTable>();
        for (unsigned m = 0; m < 65536; ++m) {
            unsigned k = 0;
            for (unsigned b = 0; b < 16; ++b)
                if (m & (1u << b)) (*t)[m][k++] = static_cast<unsigned char>(b);
            for (; k < 16; ++k) (*t)[m][k] = 0x80;
        }
        return t;
    }();
    return *table;
}

// Packs the bytes of d whose bits are set in keep to o, one lane at a time.
__attribute__((target("avx2,popcnt"), always_inline)) inline void Pack32(
    const CPackTable& pack, __m256i d, std::uint32_t keep, unsigned char*& o)
{
    const unsigned low = keep & 0xFFFF, high = keep >> 16;
    const __m256i shuffle = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(pack[low].data()))),
        _mm_load_si128(reinterpret_cast<const __m128i*>(pack[high].data())), 1);
    const __m256i c = _mm256_shuffle_epi8(d, shuffle);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(c));
    o += Popcount(low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_extracti128_si256(c, 1));
    o += Popcount(high);
}

// 64 bytes a round, as two registers whose masks make one 64-bit word, so
// that the test for odd blocks costs once per 64 bytes.
__attribute__((target("avx2,popcnt"))) std::size_t DecodeAvx2(const unsigned char* in, std::size_t len,
                                                               unsigned char* out, CState& state)
{
    CState st = state;
    const CPackTable& pack = PackTable();
    const __m256i kEq = _mm256_set1_epi8('='), kCr = _mm256_set1_epi8('\r'), kLf = _mm256_set1_epi8('\n');
    const __m256i kPlain = _mm256_set1_epi8(-42), kEscaped = _mm256_set1_epi8(-42 - 64);
    const __m256i kTop = _mm256_setr_epi64x(0, 0, 0, std::int64_t(0xFF00000000000000ull));
    std::size_t i = 0;
    unsigned char* o = out;
    // The loop's state in a local of its own, so that it stays in a register.
    std::uint64_t escape = st.escape;
    __m256i carry = escape ? kTop : _mm256_setzero_si256();
    while (i + 64 <= len) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 32));
        const __m256i eqa = _mm256_cmpeq_epi8(va, kEq), eqb = _mm256_cmpeq_epi8(vb, kEq);
        const std::uint64_t eq = std::uint32_t(_mm256_movemask_epi8(eqa)) |
                                 std::uint64_t(std::uint32_t(_mm256_movemask_epi8(eqb))) << 32;
        if (__builtin_expect((eq & ((eq << 1) | escape)) != 0, 0)) {
            st.escape = escape;
            ScalarRun(in, i, i + 64, o, st);
            escape = st.escape;
            carry = escape ? kTop : _mm256_setzero_si256();
            continue;
        }
        // Each byte's escape flag is the '=' test of the byte before it.
        const __m256i esca = _mm256_alignr_epi8(eqa, _mm256_permute2x128_si256(carry, eqa, 0x21), 15);
        const __m256i escb = _mm256_alignr_epi8(eqb, _mm256_permute2x128_si256(eqa, eqb, 0x21), 15);
        const __m256i da = _mm256_add_epi8(va, _mm256_blendv_epi8(kPlain, kEscaped, esca));
        const __m256i db = _mm256_add_epi8(vb, _mm256_blendv_epi8(kPlain, kEscaped, escb));
        const __m256i dropa = _mm256_or_si256(_mm256_or_si256(eqa, _mm256_cmpeq_epi8(va, kLf)),
                                              _mm256_cmpeq_epi8(va, kCr));
        const __m256i dropb = _mm256_or_si256(_mm256_or_si256(eqb, _mm256_cmpeq_epi8(vb, kLf)),
                                              _mm256_cmpeq_epi8(vb, kCr));
        Pack32(pack, da, ~std::uint32_t(_mm256_movemask_epi8(dropa)), o);
        Pack32(pack, db, ~std::uint32_t(_mm256_movemask_epi8(dropb)), o);
        carry = eqb;
        escape = eq >> 63;
        i += 64;
    }
    st.escape = escape;
    const std::size_t made = Finish16(in, i, len, out, o, st);
    state = st;
    return made;
}

#endif  // QM_YENC_X86

const Kernel kKernels[3] = {
    DecodeScalar,
#ifdef QM_YENC_X86
    DecodeSse2,
    DecodeAvx2,
#else
    DecodeScalar,
    DecodeScalar,
#endif
};

std::string_view WithoutLineEnd(std::string_view line)
{
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// "=ybegin", "=ypart", "=yend": the word, then a blank or the end.
bool IsKeywordLine(std::string_view line, std::string_view word)
{
    return line.substr(0, word.size()) == word &&
           (line.size() == word.size() || line[word.size()] == ' ');
}

bool ParseNumber(std::string_view s, std::int64_t& value)
{
    if (s.empty() || s.size() > 18) return false;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

int ParseSmall(std::string_view s)
{
    std::int64_t v = 0;
    return ParseNumber(s, v) && v <= 0x7FFFFFFF ? int(v) : 0;
}

bool ParseHex(std::string_view s, std::uint32_t& value)
{
    if (s.empty() || s.size() > 8) return false;
    std::uint32_t v = 0;
    for (char c : s) {
        unsigned d;
        if (c >= '0' && c <= '9') d = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
        else return false;
        v = v << 4 | d;
    }
    value = v;
    return true;
}

// Calls take(key, value) for each "key=value" from offset from on. With
// name given, a "name=" field ends the walk: its value is the rest of the
// line, since names hold blanks. True when that field was found.
template <class Take>
bool ForEachField(std::string_view line, std::size_t from, Take take, std::string_view* name = nullptr)
{
    std::size_t i = from;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        if (name && line.compare(i, 5, "name=") == 0) {
            *name = line.substr(i + 5);
            return true;
        }
        std::size_t end = line.find(' ', i);
        if (end == std::string_view::npos) end = line.size();
        std::string_view field = line.substr(i, end - i);
        std::size_t eq = field.find('=');
        if (eq != std::string_view::npos) take(field.substr(0, eq), field.substr(eq + 1));
        i = end;
    }
    return false;
}

// A header line needs size= and name=; without them nothing can be checked.
bool ParseBegin(std::string_view line, CYEncInfo& info)
{
    if (!IsKeywordLine(line, "=ybegin")) return false;
    CYEncInfo f;
    bool hasSize = false;
    std::string_view name;
    bool hasName = ForEachField(
        line, 7,
        [&](std::string_view key, std::string_view value) {
            if (key == "part") f.part = ParseSmall(value);
            else if (key == "total") f.total = ParseSmall(value);
            else if (key == "line") f.line = ParseSmall(value);
            else if (key == "size") hasSize = ParseNumber(value, f.size);
        },
        &name);
    if (!hasSize || !hasName) return false;
    // Posters pad the name; the blanks around it are no part of the file's.
    const std::size_t first = name.find_first_not_of(" \t");
    const std::size_t last = name.find_last_not_of(" \t");
    f.name.assign(first == std::string_view::npos ? std::string_view() : name.substr(first, last - first + 1));
    info = std::move(f);
    return true;
}

}  // namespace

CYEncDecoder::CYEncDecoder(IDecodeSink* pSink, Simd simd)
    : m_pSink(pSink), m_simd(int(simd) > int(BestSimd()) ? BestSimd() : simd)
{
}

CYEncDecoder::~CYEncDecoder() = default;

CYEncDecoder::Simd CYEncDecoder::BestSimd()
{
#ifdef QM_YENC_X86
    static const Simd best = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") ? Simd::Avx2
                                                                                 : Simd::Sse2;
    }();
    return best;
#else
    return Simd::Scalar;
#endif
}

bool CYEncDecoder::IsBeginLine(const char* data, std::size_t len)
{
    CYEncInfo info;
    return ParseBegin(WithoutLineEnd(std::string_view(data, len)), info);
}

std::string CYEncDecoder::BareName(std::string_view name)
{
    std::size_t cut = name.find_last_of("\\/:");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

CYEncDecoder::Result CYEncDecoder::ProcessLine(const char* data, std::size_t len)
{
    // Nearly every line is data, and only a line that begins with '=' can be
    // "=yend": any other goes straight to the inner loop. A data line that
    // begins with an escape takes the way below and is decoded all the same.
    if (m_state == State::Decoding && len && data[0] != '=') {
        if (data[len - 1] == '\n') --len;
        if (len && data[len - 1] == '\r') --len;
        DecodeData(data, len);
        ++m_nLines;
        return m_result;
    }
    std::string_view line = WithoutLineEnd(std::string_view(data, len));
    switch (m_state) {
    case State::LookingForBegin:
        BeginLine(line);
        return m_result;
    case State::ExpectingPart:
        m_state = State::Decoding;
        if (IsKeywordLine(line, "=ypart")) {
            PartLine(line);
            return m_result;
        }
        [[fallthrough]];
    case State::Decoding:
        if (IsKeywordLine(line, "=yend")) return EndLine(line);
        DecodeData(line.data(), line.size());
        ++m_nLines;
        return m_result;
    case State::Finished: break;
    }
    return m_result;
}

bool CYEncDecoder::BeginLine(std::string_view line)
{
    if (!ParseBegin(line, m_info)) return false;
    if (!m_pBuffer) m_pBuffer.reset(new unsigned char[kBufferSize + kSlack]);
    m_kernel = CKernelState{};
    m_state = State::ExpectingPart;
    return true;
}

void CYEncDecoder::PartLine(std::string_view line)
{
    m_info.hasPart = true;
    ForEachField(line, 6, [&](std::string_view key, std::string_view value) {
        if (key == "begin") ParseNumber(value, m_info.begin);
        else if (key == "end") ParseNumber(value, m_info.end);
    });
}

CYEncDecoder::Result CYEncDecoder::EndLine(std::string_view line)
{
    CYEncInfo& f = m_info;
    f.hasEnd = true;
    ForEachField(line, 5, [&](std::string_view key, std::string_view value) {
        if (key == "size") {
            f.hasEndSize = ParseNumber(value, f.endSize);
        } else if (key == "part") {
            f.endPart = ParseSmall(value);
        } else if (key == "pcrc32") {
            f.hasPartCrc = true;
            f.badCrcText |= !ParseHex(value, f.partCrc);
        } else if (key == "crc32") {
            f.hasFileCrc = true;
            f.badCrcText |= !ParseHex(value, f.fileCrc);
        }
    });
    if (!Flush()) return m_result;
    return Stop(Judge());
}

// Sizes first: a short part also fails its CRC, but "incomplete" says why.
// The file's crc32 is checked only where this article holds the whole file;
// for a part it is the assembler's to check. An unreadable CRC counts as a
// wrong one, since it can vouch for nothing.
CYEncDecoder::Result CYEncDecoder::Judge() const
{
    const CYEncInfo& f = m_info;
    const std::int64_t got = BytesDecoded();
    if (f.hasEndSize && f.endSize != got) return Result::Incomplete;
    if (f.part && f.endPart && f.part != f.endPart) return Result::Incomplete;
    bool whole = true;
    if (f.hasPart) {
        if (f.begin < 1 || f.end < f.begin || f.end > f.size || f.end - f.begin + 1 != got)
            return Result::Incomplete;
        whole = f.begin == 1 && f.end == f.size;
    } else if (f.size != got) {
        return Result::Incomplete;
    }
    if (f.badCrcText) return Result::CrcError;
    const std::uint32_t crc = Crc();
    if (f.hasPartCrc && f.partCrc != crc) return Result::CrcError;
    if (whole && f.hasFileCrc && f.fileCrc != crc) return Result::CrcError;
    return Result::Complete;
}

void CYEncDecoder::DecodeData(const char* data, std::size_t len)
{
    const Kernel kernel = kKernels[int(m_simd)];
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    m_kernel.escape = false;  // an escape never reaches into the next line
    // A line nearly always fits in the room left, or in the whole buffer
    // once written out: one call of the inner loop then. A longer one goes
    // through in buffer-sized pieces, its escapes carried from piece to piece.
    if (len <= kBufferSize - m_nFill || (Flush() && len <= kBufferSize)) {
        if (len) m_nFill += kernel(in, len, m_pBuffer.get() + m_nFill, m_kernel);
        m_kernel.escape = false;
        return;
    }
    if (m_state == State::Finished) return;  // the sink refused the bytes
    while (len > 0) {
        const std::size_t piece = len < kBufferSize ? len : kBufferSize;
        if (kBufferSize - m_nFill < piece && !Flush()) return;
        m_nFill += kernel(in, piece, m_pBuffer.get() + m_nFill, m_kernel);
        in += piece;
        len -= piece;
    }
    m_kernel.escape = false;
}

CYEncDecoder::Result CYEncDecoder::Finish()
{
    switch (m_state) {
    case State::Finished: return m_result;
    case State::LookingForBegin: return Stop(Result::NoYEnc);
    default:
        if (!Flush()) return m_result;
        return Stop(Result::Incomplete);
    }
}

bool CYEncDecoder::Flush()
{
    if (m_nFill == 0) return true;
    m_nCrc = Crc32(m_nCrc, m_pBuffer.get(), m_nFill);
    m_nFlushed += std::int64_t(m_nFill);
    const bool ok = !m_pSink || m_pSink->Write(m_pBuffer.get(), m_nFill);
    m_nFill = 0;
    if (!ok) Stop(Result::WriteFailed);
    return ok;
}

std::uint32_t CYEncDecoder::Crc() const
{
    return m_nFill ? Crc32(m_nCrc, m_pBuffer.get(), m_nFill) : m_nCrc;
}

CYEncDecoder::Result CYEncDecoder::Stop(Result result)
{
    m_state = State::Finished;
    m_result = result;
    return result;
}
