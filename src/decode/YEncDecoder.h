// Decodes the yEnc file an article carries: skips everything before the
// first "=ybegin" line, takes an optional "=ypart" line right after it,
// decodes data lines until "=yend", and then judges the result by the sizes
// and CRCs the poster declared. At most one file per article; once finished
// it ignores the rest (signatures, a second file).
//
// Decoded bytes go to a sink in blocks of up to kBufferSize; where they end
// up (a temporary file, a part store) is the caller's business, as is what
// to do with a result other than Complete.
//
// The article comes in one line at a time, as the connection hands it over
// (ProcessLine: still ending in CR LF or LF, the doubled leading period
// already reduced), then Finish() at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class IDecodeSink {
public:
    virtual ~IDecodeSink() = default;
    // False when the bytes could not be kept (a full disk); decoding stops.
    virtual bool Write(const unsigned char* data, std::size_t len) = 0;
};

// What the header and trailer lines declared. Numbers are 0 (or false) when
// the line or keyword was absent or not a number.
struct CYEncInfo {
    std::string name;         // the bytes after "name=" to the end of the line
    int part = 0;             // =ybegin part=
    int total = 0;            // =ybegin total=
    int line = 0;             // =ybegin line=
    std::int64_t size = 0;    // =ybegin size=: the whole file
    bool hasPart = false;     // a "=ypart" line followed the header
    std::int64_t begin = 0;   // =ypart begin=: first byte of this part, from 1
    std::int64_t end = 0;     // =ypart end=: last byte of this part
    bool hasEnd = false;      // the "=yend" line was seen
    bool hasEndSize = false;
    std::int64_t endSize = 0; // =yend size=: the bytes in this article
    int endPart = 0;          // =yend part=
    bool hasPartCrc = false;
    std::uint32_t partCrc = 0;  // =yend pcrc32=
    bool hasFileCrc = false;
    std::uint32_t fileCrc = 0;  // =yend crc32=: the whole file
    bool badCrcText = false;    // a pcrc32= or crc32= that is not hexadecimal
};

class CYEncDecoder {
public:
    enum class Result {
        Pending,      // still decoding, or still looking for "=ybegin"
        Complete,     // every declared size and CRC matched
        CrcError,     // pcrc32 (or, for a whole file, crc32) did not match
        Incomplete,   // no "=yend", or the bytes do not match the sizes
        WriteFailed,  // the sink refused bytes
        NoYEnc,       // the article ended without a "=ybegin" line
    };
    // The inner loop's instruction set: the best the processor has unless a
    // test asks for another.
    enum class Simd { Scalar, Sse2, Avx2 };

    static constexpr std::size_t kBufferSize = 128 * 1024;

    // Without a sink the bytes are only counted and checked. A Simd the
    // processor lacks falls back to the best it has.
    explicit CYEncDecoder(IDecodeSink* pSink, Simd simd = BestSimd());
    ~CYEncDecoder();
    CYEncDecoder(const CYEncDecoder&) = delete;
    CYEncDecoder& operator=(const CYEncDecoder&) = delete;

    // One line of the article; Pending while more lines are welcome.
    Result ProcessLine(const char* data, std::size_t len);
    // The article has ended: a file without "=yend" is Incomplete.
    Result Finish();

    Result GetResult() const { return m_result; }
    const CYEncInfo& Info() const { return m_info; }
    // CRC-32 of the bytes decoded so far (all of them once finished).
    std::uint32_t Crc() const;
    std::int64_t BytesDecoded() const { return m_nFlushed + std::int64_t(m_nFill); }
    // Data lines decoded so far, for the progress bar.
    std::int64_t LinesDecoded() const { return m_nLines; }

    // True for a line that starts a yEnc file: how an article's first marker
    // line tells yEnc from uuencode.
    static bool IsBeginLine(const char* data, std::size_t len);
    // The file name without any folders or drive the poster gave it.
    static std::string BareName(std::string_view name);
    static Simd BestSimd();

    // The inner loop's state between calls (for the kernels in the .cpp):
    // a line longer than the buffer goes through in pieces.
    struct CKernelState {
        bool escape = false;  // the last byte was an escaping '='
    };

private:
    enum class State { LookingForBegin, ExpectingPart, Decoding, Finished };

    bool BeginLine(std::string_view line);
    void PartLine(std::string_view line);
    Result EndLine(std::string_view line);
    void DecodeData(const char* data, std::size_t len);
    bool Flush();
    Result Judge() const;
    Result Stop(Result result);

    IDecodeSink* m_pSink;
    Simd m_simd;
    State m_state = State::LookingForBegin;
    Result m_result = Result::Pending;
    CYEncInfo m_info;
    CKernelState m_kernel;
    std::unique_ptr<unsigned char[]> m_pBuffer;
    std::size_t m_nFill = 0;
    std::int64_t m_nFlushed = 0;
    std::uint32_t m_nCrc = 0;
    std::int64_t m_nLines = 0;
};
