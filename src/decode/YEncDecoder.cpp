#include "decode/YEncDecoder.h"

#include <array>
#include <cstring>

#include "decode/Crc32.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QM_YENC_X86 1
#endif

namespace {

using CState = CYEncDecoder::CKernelState;

// Why an inner loop returned before the end of its input: it stands at the
// start of a line it cannot decode itself.
enum class EStop { None, Keyword, Terminator };

struct CRun {
    std::size_t used;  // input bytes consumed
    std::size_t made;  // output bytes written
    EStop stop;
};

// Kernels decode in[0, len) into out, which has room for len bytes plus
// kSlack (the vector stores write whole registers past the last byte they
// keep). They may look at in[len, readable) to judge a line start. Body
// kernels also undo dot-stuffing and stop at "=y" lines and the closing ".".
using Kernel = CRun (*)(const unsigned char* in, std::size_t len, std::size_t readable,
                        unsigned char* out, CState& st);
constexpr std::size_t kSlack = 64;

// Below this much room the body loop writes the buffer out first rather
// than decode a sliver.
constexpr std::size_t kMinRoom = 4096;

// One byte at a time; also the vector loops' way through any block that
// holds something unusual, so every kernel gives the same bytes for the same
// input, however odd. CR and LF are never data (they are always escaped),
// and a '=' before them escapes nothing.
template <bool kBody>
inline EStop ScalarRun(const unsigned char* in, std::size_t& i, std::size_t len, std::size_t readable,
                       unsigned char*& o, CState& st)
{
    while (i < len) {
        const unsigned c = in[i];
        if constexpr (kBody) {
            if (st.lineStart) {
                st.lineStart = false;
                const int next = i + 1 < readable ? in[i + 1] : -1;
                if (c == '.') {
                    if (next == '.') {  // stuffed: the second period is data
                        ++i;
                        continue;
                    }
                    if (next == '\r' || next == '\n' || next < 0) {
                        st.lineStart = true;
                        return EStop::Terminator;
                    }
                } else if (c == '=' && next == 'y') {
                    st.lineStart = true;
                    return EStop::Keyword;
                }
            }
        }
        ++i;
        if (c == '\n') {
            st.escape = false;
            st.lineStart = kBody;
            ++st.lines;
        } else if (c == '\r') {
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
    return EStop::None;
}

template <bool kBody>
CRun DecodeScalar(const unsigned char* in, std::size_t len, std::size_t readable, unsigned char* out,
                  CState& st)
{
    std::size_t i = 0;
    unsigned char* o = out;
    EStop stop = ScalarRun<kBody>(in, i, len, readable, o, st);
    return {i, std::size_t(o - out), stop};
}

#ifdef QM_YENC_X86

// The vector loops decode a block at once when it holds nothing odd: each
// '=' escapes the byte after it (never another '='), and in a body no line
// in it begins with '.' or '='. Everything else (a line start that might be
// "=yend" or the closing ".", a stuffed period, "==") goes through
// ScalarRun. Then: subtract 42 everywhere and 64 more after each '=', and
// squeeze out the '=', CR and LF bytes.

// For 16 bytes, SSE2 alone (no byte shuffle): each byte to drop is closed
// over by shifting the bytes above it down one, highest first.
alignas(16) constexpr std::array<std::array<unsigned char, 16>, 16> kBelow = [] {
    std::array<std::array<unsigned char, 16>, 16> t{};
    for (int r = 0; r < 16; ++r)
        for (int j = 0; j < r; ++j) t[r][j] = 0xFF;
    return t;
}();

inline unsigned Popcount(unsigned v) { return unsigned(__builtin_popcount(v)); }

// One 16-byte block at p; false (nothing done) when it needs ScalarRun.
// carry holds the previous block's '=' bytes, for an escape across blocks.
template <bool kBody>
inline bool Block16(const unsigned char* p, __m128i& carry, unsigned char*& o, CState& st)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i eqv = _mm_cmpeq_epi8(v, _mm_set1_epi8('='));
    const unsigned eq = unsigned(_mm_movemask_epi8(eqv));
    const unsigned cr = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    const unsigned lf = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    unsigned odd = eq & ((eq << 1) | unsigned(st.escape));
    if constexpr (kBody) {
        const unsigned dot = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
        odd |= ((lf << 1) | unsigned(st.lineStart)) & (dot | eq) & 0xFFFF;
    }
    if (odd) return false;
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
    if constexpr (kBody) {
        st.lineStart = (lf >> 15) & 1;
        st.lines += Popcount(lf);
    }
    return true;
}

inline __m128i Carry16(const CState& st)
{
    return st.escape ? _mm_slli_si128(_mm_set1_epi8(-1), 15) : _mm_setzero_si128();
}

// The 16-byte blocks, then the rest byte by byte.
template <bool kBody>
inline CRun Finish16(const unsigned char* in, std::size_t i, std::size_t len, std::size_t readable,
                     unsigned char* out, unsigned char* o, CState& st)
{
    __m128i carry = Carry16(st);
    while (i + 16 <= len) {
        if (Block16<kBody>(in + i, carry, o, st)) {
            i += 16;
            continue;
        }
        EStop stop = ScalarRun<kBody>(in, i, i + 16, readable, o, st);
        if (stop != EStop::None) return {i, std::size_t(o - out), stop};
        carry = Carry16(st);
    }
    EStop stop = ScalarRun<kBody>(in, i, len, readable, o, st);
    return {i, std::size_t(o - out), stop};
}

template <bool kBody>
CRun DecodeSse2(const unsigned char* in, std::size_t len, std::size_t readable, unsigned char* out,
                CState& st)
{
    return Finish16<kBody>(in, 0, len, readable, out, out, st);
}

// For 32 bytes, a byte shuffle per 8-byte quarter: for each 8-bit mask of
// bytes to keep, the shuffle that packs them to the front of their quarter
// (the odd quarters' indices point into the upper half of their lane).
constexpr std::array<std::uint64_t, 256> MakePack(unsigned base)
{
    std::array<std::uint64_t, 256> t{};
    for (unsigned m = 0; m < 256; ++m) {
        std::uint64_t s = 0;
        unsigned k = 0;
        for (unsigned b = 0; b < 8; ++b)
            if (m & (1u << b)) s |= std::uint64_t(base + b) << (8 * k++);
        for (; k < 8; ++k) s |= std::uint64_t(0x80) << (8 * k);
        t[m] = s;
    }
    return t;
}
alignas(64) constexpr std::array<std::uint64_t, 256> kPackLow = MakePack(0);
alignas(64) constexpr std::array<std::uint64_t, 256> kPackHigh = MakePack(8);

template <bool kBody>
__attribute__((target("avx2,popcnt"))) CRun DecodeAvx2(const unsigned char* in, std::size_t len,
                                                        std::size_t readable, unsigned char* out,
                                                        CState& st)
{
    const __m256i kEq = _mm256_set1_epi8('='), kCr = _mm256_set1_epi8('\r'),
                  kLf = _mm256_set1_epi8('\n'), kDot = _mm256_set1_epi8('.');
    const __m256i kTop = _mm256_setr_epi64x(0, 0, 0, std::int64_t(0xFF00000000000000ull));
    std::size_t i = 0;
    unsigned char* o = out;
    __m256i carry = st.escape ? kTop : _mm256_setzero_si256();
    while (i + 32 <= len) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i eqv = _mm256_cmpeq_epi8(v, kEq);
        const std::uint32_t eq = std::uint32_t(_mm256_movemask_epi8(eqv));
        const std::uint32_t cr = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, kCr)));
        const std::uint32_t lf = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, kLf)));
        std::uint32_t odd = eq & ((eq << 1) | std::uint32_t(st.escape));
        if constexpr (kBody) {
            const std::uint32_t dot = std::uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, kDot)));
            odd |= ((lf << 1) | std::uint32_t(st.lineStart)) & (dot | eq);
        }
        if (odd) {
            EStop stop = ScalarRun<kBody>(in, i, i + 32, readable, o, st);
            if (stop != EStop::None) return {i, std::size_t(o - out), stop};
            carry = st.escape ? kTop : _mm256_setzero_si256();
            continue;
        }
        // Each byte's escape flag is the '=' test of the byte before it.
        const __m256i escv = _mm256_alignr_epi8(eqv, _mm256_permute2x128_si256(carry, eqv, 0x21), 15);
        const __m256i d = _mm256_sub_epi8(_mm256_sub_epi8(v, _mm256_set1_epi8(42)),
                                          _mm256_and_si256(escv, _mm256_set1_epi8(64)));
        const std::uint32_t keep = ~(eq | cr | lf);
        if (keep == 0xFFFFFFFFu) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), d);
            o += 32;
        } else {
            const __m256i pack = _mm256_setr_epi64x(
                std::int64_t(kPackLow[keep & 0xFF]), std::int64_t(kPackHigh[(keep >> 8) & 0xFF]),
                std::int64_t(kPackLow[(keep >> 16) & 0xFF]), std::int64_t(kPackHigh[keep >> 24]));
            const __m256i c = _mm256_shuffle_epi8(d, pack);
            const __m128i lo = _mm256_castsi256_si128(c), hi = _mm256_extracti128_si256(c, 1);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), lo);
            o += Popcount(keep & 0xFF);
            _mm_storeh_pd(reinterpret_cast<double*>(o), _mm_castsi128_pd(lo));
            o += Popcount((keep >> 8) & 0xFF);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), hi);
            o += Popcount((keep >> 16) & 0xFF);
            _mm_storeh_pd(reinterpret_cast<double*>(o), _mm_castsi128_pd(hi));
            o += Popcount(keep >> 24);
        }
        carry = eqv;
        st.escape = eq >> 31;
        if constexpr (kBody) {
            st.lineStart = lf >> 31;
            st.lines += Popcount(lf);
        }
        i += 32;
    }
    return Finish16<kBody>(in, i, len, readable, out, o, st);
}

#endif  // QM_YENC_X86

// [simd][body]
const Kernel kKernels[3][2] = {
    {DecodeScalar<false>, DecodeScalar<true>},
#ifdef QM_YENC_X86
    {DecodeSse2<false>, DecodeSse2<true>},
    {DecodeAvx2<false>, DecodeAvx2<true>},
#else
    {DecodeScalar<false>, DecodeScalar<true>},
    {DecodeScalar<false>, DecodeScalar<true>},
#endif
};

Kernel KernelFor(CYEncDecoder::Simd simd, bool body) { return kKernels[int(simd)][body ? 1 : 0]; }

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
    f.name.assign(name);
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
    const Kernel kernel = KernelFor(m_simd, false);
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    m_kernel.escape = false;  // an escape never reaches into the next line
    while (len > 0) {
        const std::size_t piece = len < kBufferSize ? len : kBufferSize;
        if (kBufferSize - m_nFill < piece && !Flush()) return;
        m_nFill += kernel(in, piece, piece, m_pBuffer.get() + m_nFill, m_kernel).made;
        in += piece;
        len -= piece;
    }
    m_kernel.escape = false;
    m_kernel.lineStart = true;
}

// Decodes body data up to a line it must hand to ProcessLine (keyword set,
// the line starts at the returned offset) or to the end of the body (at the
// closing "." or when len is used up).
std::size_t CYEncDecoder::DecodeRun(const char* data, std::size_t len, bool& keyword)
{
    const Kernel kernel = KernelFor(m_simd, true);
    const auto* in = reinterpret_cast<const unsigned char*>(data);
    std::size_t used = 0;
    keyword = false;
    while (used < len) {
        if (kBufferSize - m_nFill < kMinRoom && !Flush()) return len;
        std::size_t room = kBufferSize - m_nFill;
        std::size_t piece = len - used < room ? len - used : room;
        CRun r = kernel(in + used, piece, len - used, m_pBuffer.get() + m_nFill, m_kernel);
        m_nFill += r.made;
        used += r.used;
        m_nLines += m_kernel.lines;
        m_kernel.lines = 0;
        if (r.stop == EStop::Keyword) {
            keyword = true;
            return used;
        }
        if (r.stop == EStop::Terminator) return len;
    }
    return used;
}

CYEncDecoder::Result CYEncDecoder::DecodeBody(const char* data, std::size_t len)
{
    std::size_t pos = 0;
    while (pos < len && m_state != State::Finished) {
        if (m_state == State::Decoding) {
            bool keyword = false;
            pos += DecodeRun(data + pos, len - pos, keyword);
            if (!keyword) break;
        }
        // One whole line: before the file starts, its "=ypart" line, or a
        // "=y" line among the data.
        const char* line = data + pos;
        const void* lf = std::memchr(line, '\n', len - pos);
        std::size_t n = lf ? std::size_t(static_cast<const char*>(lf) - line) + 1 : len - pos;
        pos += n;
        if (line[0] == '.') {
            if (n == 1 || line[1] == '\r' || line[1] == '\n') break;  // the closing line
            if (line[1] == '.') {
                ++line;
                --n;
            }
        }
        ProcessLine(line, n);
    }
    return Finish();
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
