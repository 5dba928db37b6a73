// CYEncDecoder over any body: whole-body and line-by-line decoding, each
// with every inner loop, give the same verdict, bytes, CRC and line count,
// and no more bytes come out than went in.
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "decode/DecodedFile.h"
#include "decode/YEncDecoder.h"

namespace {

struct CDecoded {
    CYEncDecoder::Result result;
    std::string bytes;
    std::uint32_t crc;
    std::int64_t lines;
};

CDecoded Body(const std::string& body, CYEncDecoder::Simd simd)
{
    CMemorySink sink;
    CYEncDecoder d(&sink, simd);
    d.DecodeBody(body.data(), body.size());
    return {d.GetResult(), sink.Bytes(), d.Crc(), d.LinesDecoded()};
}

// As the connection hands the body over: lines with their LF, the doubled
// period undone, up to the closing "." line.
CDecoded Lines(const std::string& body, CYEncDecoder::Simd simd)
{
    CMemorySink sink;
    CYEncDecoder d(&sink, simd);
    std::size_t at = 0;
    while (at < body.size()) {
        std::size_t lf = body.find('\n', at);
        std::size_t next = lf == std::string::npos ? body.size() : lf + 1;
        const char* p = body.data() + at;
        std::size_t n = next - at;
        at = next;
        if (p[0] == '.') {
            if (n == 1 || p[1] == '\r' || p[1] == '\n') break;
            if (p[1] == '.') ++p, --n;
        }
        d.ProcessLine(p, n);
    }
    d.Finish();
    return {d.GetResult(), sink.Bytes(), d.Crc(), d.LinesDecoded()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CFuzzInput in(data, size);
    const std::string body = in.Take(size);
    const CDecoded first = Lines(body, CYEncDecoder::Simd::Scalar);
    const bool cutOff = !body.empty() && body.back() != '\n';
    FUZZ_CHECK(first.bytes.size() <= body.size());
    for (CYEncDecoder::Simd simd : {CYEncDecoder::Simd::Scalar, CYEncDecoder::Simd::Sse2, CYEncDecoder::Simd::Avx2}) {
        const CDecoded d = Body(body, simd);
        FUZZ_CHECK(d.result == first.result);
        FUZZ_CHECK(d.bytes == first.bytes);
        FUZZ_CHECK(d.crc == first.crc);
        // A last line cut off before its line end is a line handed over, but
        // no line end passed; it only moves the progress bar.
        FUZZ_CHECK(d.lines == first.lines || (cutOff && d.lines + 1 == first.lines));
        const CDecoded l = Lines(body, simd);
        FUZZ_CHECK(l.result == first.result);
        FUZZ_CHECK(l.bytes == first.bytes);
        FUZZ_CHECK(l.crc == first.crc);
        FUZZ_CHECK(l.lines == first.lines);
    }
    return 0;
}
