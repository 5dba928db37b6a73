// yEnc decoding of article bodies of 750 KB (line=128, as posters write
// them) through CYEncDecoder, line by line as the connection hands them
// over, against sabyenc3.decode_usenet_chunks on the same bodies in the same
// run; and the CRC-32 we chose (ISA-L) against zlib's on the decoded bytes.
//
// usage: bench_yenc [megabytes of decoded data, default 200]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include "BenchReport.h"
#include "decode/Crc32.h"
#include "decode/YEncDecoder.h"
#include "support/TempDir.h"
#include "support/YEncEncoder.h"

namespace {

constexpr std::size_t kBodyBytes = 750 * 1024;

// Copies into one buffer, as the bytes would be copied into a file.
class CCopySink : public IDecodeSink {
public:
    CCopySink() : m_bytes(kBodyBytes + CYEncDecoder::kBufferSize) {}
    bool Write(const unsigned char* data, std::size_t len) override
    {
        if (m_used + len > m_bytes.size()) m_used = 0;
        std::memcpy(m_bytes.data() + m_used, data, len);
        m_used += len;
        return true;
    }
    void Reset() { m_used = 0; }

private:
    std::vector<unsigned char> m_bytes;
    std::size_t m_used = 0;
};

struct CLine {
    const char* data;
    std::size_t len;
};

// What the connection hands over, without copying: lines of the body with
// the doubled period undone, the closing line left out.
std::vector<CLine> Lines(const std::string& body)
{
    std::vector<CLine> lines;
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t lf = body.find('\n', pos);
        std::size_t next = lf == std::string::npos ? body.size() : lf + 1;
        const char* p = body.data() + pos;
        std::size_t n = next - pos;
        pos = next;
        if (n == 3 && std::memcmp(p, ".\r\n", 3) == 0) break;
        if (n >= 2 && p[0] == '.' && p[1] == '.') ++p, --n;
        lines.push_back({p, n});
    }
    return lines;
}

bool Check(CYEncDecoder& d, std::uint32_t crc)
{
    if (d.GetResult() == CYEncDecoder::Result::Complete && d.Crc() == crc) return true;
    std::fprintf(stderr, "decoding failed: result %d\n", int(d.GetResult()));
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 200;
    const std::size_t count = std::max<std::size_t>(1, std::size_t(megabytes) * (1 << 20) / kBodyBytes);
    CTempDir dir;

    std::vector<std::string> bodies;
    std::vector<std::uint32_t> crcs;
    std::string decoded;  // every body's data, for the CRC figures
    std::string all, sizes;
    {
        std::mt19937_64 rng(19);
        std::string file(kBodyBytes, '\0');
        for (std::size_t k = 0; k < count; ++k) {
            for (std::size_t i = 0; i + 8 <= file.size(); i += 8) {
                std::uint64_t v = rng();
                std::memcpy(&file[i], &v, 8);
            }
            CYEncArticle a;
            a.file = file;
            a.name = "pic" + std::to_string(k) + ".jpg";
            bodies.push_back(DotStuff(a.Build()));
            crcs.push_back(ZlibCrc(file));
            decoded += file;
            all += bodies.back();
            sizes += std::to_string(bodies.back().size()) + "\n";
        }
    }
    WriteFileBytes(dir.File("bodies"), all);
    WriteFileBytes(dir.File("sizes"), sizes);
    all.clear();
    all.shrink_to_fit();
    std::vector<std::vector<CLine>> lines;
    for (const std::string& b : bodies) lines.push_back(Lines(b));

    CCopySink sink;
    double bestLines = 1e9;
    auto ours = [&] {
        for (int round = 0; round < 3; ++round) {
            const auto t0 = std::chrono::steady_clock::now();
            for (std::size_t k = 0; k < count; ++k) {
                sink.Reset();
                CYEncDecoder d(&sink);
                for (const CLine& l : lines[k]) d.ProcessLine(l.data, l.len);
                d.Finish();
                Check(d, crcs[k]);
            }
            bestLines = std::min(bestLines, SecondsSince(t0));
        }
    };

    // sabyenc3 times itself, best of three rounds, with each body given as
    // one chunk and as the 16 KB chunks a socket might deliver; the faster
    // is the baseline. Its bool says whether the CRC matched.
    const std::string script =
        "import sabyenc3, time\n"
        "data = open('bodies', 'rb').read()\n"
        "bodies, at = [], 0\n"
        "for n in map(int, open('sizes').read().split()):\n"
        "    bodies.append(data[at:at + n]); at += n\n"
        "del data\n"
        "best = 1e9\n"
        "for chunked in (False, True):\n"
        "    lists = [[b[i:i + 16384] for i in range(0, len(b), 16384)] if chunked else [b]\n"
        "             for b in bodies]\n"
        "    for r in range(3):\n"
        "        t = time.perf_counter()\n"
        "        for c in lists:\n"
        "            out, name, ok = sabyenc3.decode_usenet_chunks(c)\n"
        "            if not ok: raise SystemExit('sabyenc3: CRC mismatch')\n"
        "        best = min(best, time.perf_counter() - t)\n"
        "    del lists\n"
        "print(best)\n";
    WriteFileBytes(dir.File("bench.py"), script);

    ours();
    const std::string cmd = "cd '" + dir.Path() + "' && /usr/bin/python3 bench.py > seconds";
    if (std::system(cmd.c_str()) != 0) return 2;
    const double sab = std::atof(ReadFileBytes(dir.File("seconds")).c_str());
    ours();

    const std::string mb = std::to_string(decoded.size() >> 20) + "MB";
    ReportRatio("yenc_lines_" + mb + "_vs_sabyenc", bestLines, sab, 1.0);
    const double gb = double(decoded.size()) / 1e9;
    ReportFigure("yenc_lines_output_GBps", gb / bestLines, "GB/s");
    ReportFigure("sabyenc_output_GBps", gb / sab, "GB/s");

    // The CRC on the decoded bytes in 128 KB pieces, as the decoder does.
    double bestIsal = 1e9, bestZlib = 1e9;
    std::uint32_t a = 0, b = 0;
    for (int round = 0; round < 3; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        a = 0;
        for (std::size_t i = 0; i < decoded.size(); i += CYEncDecoder::kBufferSize)
            a = Crc32(a, decoded.data() + i, std::min(CYEncDecoder::kBufferSize, decoded.size() - i));
        bestIsal = std::min(bestIsal, SecondsSince(t0));
        t0 = std::chrono::steady_clock::now();
        b = 0;
        for (std::size_t i = 0; i < decoded.size(); i += CYEncDecoder::kBufferSize)
            b = std::uint32_t(crc32(b, reinterpret_cast<const Bytef*>(decoded.data() + i),
                                    uInt(std::min(CYEncDecoder::kBufferSize, decoded.size() - i))));
        bestZlib = std::min(bestZlib, SecondsSince(t0));
    }
    if (a != b) {
        std::fprintf(stderr, "CRCs differ\n");
        return 1;
    }
    ReportRatio("crc32_isal_vs_zlib_" + mb, bestIsal, bestZlib, 0.5);
    return 0;
}
