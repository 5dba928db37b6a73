// Decoding a large uuencoded file through CUUDecoder::ProcessLine into a new
// file, against GNU uudecode on the same input in the same run.
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "BenchReport.h"
#include "decode/UUDecoder.h"
#include "platform/TextFile.h"
#include "support/TempDir.h"

int main(int argc, char** argv)
{
    long megabytes = argc > 1 ? std::atol(argv[1]) : 200;
    CWorkDir dir;
    {
        // 45 raw bytes become 62 encoded ones.
        std::size_t raw = std::size_t(megabytes) * (1 << 20) / 62 * 45;
        std::string data(raw, '\0');
        std::mt19937_64 rng(42);
        for (std::size_t i = 0; i + 8 <= raw; i += 8) {
            std::uint64_t v = rng();
            std::memcpy(&data[i], &v, 8);
        }
        WriteFileBytes(dir.File("in.bin"), data);
    }
    if (std::system(("cd '" + dir.Path() + "' && uuencode in.bin pic.bin > enc").c_str()) != 0)
        return 2;
    std::filesystem::create_directories(dir.File("dl"));
    const std::string dl = dir.File("dl") + "/";

    double best = 1e9, bestGnu = 1e9;
    for (int round = 0; round < 3; ++round) {
        std::filesystem::remove(dir.File("dl/pic.bin"));  // a taken name would get a number
        auto t0 = std::chrono::steady_clock::now();
        {
            CUUDecoder d(dl);
            CTextFileReader r;
            r.Open(dir.File("enc"));
            CString line;
            while (r.ReadLine(line)) d.ProcessLine(line.c_str());
            if (!d.Commit()) {
                std::fprintf(stderr, "the decoded file was not saved\n");
                return 1;
            }
        }
        best = std::min(best, SecondsSince(t0));
        t0 = std::chrono::steady_clock::now();
        if (std::system(("uudecode -o '" + dir.File("ref.bin") + "' '" + dir.File("enc") + "'").c_str()) != 0)
            return 2;
        bestGnu = std::min(bestGnu, SecondsSince(t0));
    }
    if (ReadFileBytes(dir.File("dl/pic.bin")) != ReadFileBytes(dir.File("ref.bin"))) {
        std::fprintf(stderr, "decoded files differ\n");
        return 1;
    }
    ReportRatio("uudecode_" + std::to_string(megabytes) + "MB", best, bestGnu, 0.8);
    return 0;
}
