// CYEncDecoder over any body, line by line as the connection hands it over:
// every inner loop gives the same verdict, bytes, CRC and line count, and
// no more bytes come out than went in.
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "decode/DecodedFile.h"
#include "decode/YEncDecoder.h"
#include "support/YEncEncoder.h"

namespace {

struct CDecoded {
    CYEncDecoder::Result result;
    std::string bytes;
    std::uint32_t crc;
    std::int64_t lines;
};

CDecoded Decode(const std::vector<std::string>& lines, CYEncDecoder::Simd simd)
{
    CMemorySink sink;
    CYEncDecoder d(&sink, simd);
    for (const std::string& line : lines) d.ProcessLine(line.data(), line.size());
    d.Finish();
    return {d.GetResult(), sink.Bytes(), d.Crc(), d.LinesDecoded()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CFuzzInput in(data, size);
    const std::string body = in.Take(size);
    const std::vector<std::string> lines = ReceivedLines(body);
    const CDecoded first = Decode(lines, CYEncDecoder::Simd::Scalar);
    FUZZ_CHECK(first.bytes.size() <= body.size());
    for (CYEncDecoder::Simd simd : {CYEncDecoder::Simd::Sse2, CYEncDecoder::Simd::Avx2}) {
        const CDecoded d = Decode(lines, simd);
        FUZZ_CHECK(d.result == first.result);
        FUZZ_CHECK(d.bytes == first.bytes);
        FUZZ_CHECK(d.crc == first.crc);
        FUZZ_CHECK(d.lines == first.lines);
    }
    return 0;
}
