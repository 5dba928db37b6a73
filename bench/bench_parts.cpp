// A multi-part yEnc set of N parts, each stored and the set assembled as the
// job does it (the set's name asked before each part, then the part stored
// and the set tried), against N single pictures of the same size saved in
// the same run. Storing a part and assembling its set must cost about what
// saving a picture does, however many parts the set has. Timed twice: the
// parts handed over in memory, as the job hands them over now, and already
// written to a file in the store (BeginPart). Also the memory the assembly
// of the whole picture takes, which must not grow with the picture.
//   bench_parts [parts] [bytes per part] [rounds]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "BenchReport.h"
#include "decode/Crc32.h"
#include "decode/DecodedFile.h"
#include "decode/OutputFile.h"
#include "decode/PartSets.h"
#include "platform/TextFile.h"
#include "support/TempDir.h"

namespace {

// Part k's bytes (from 1): different in every part, the same in every round.
std::string PartBytes(int k, std::size_t size)
{
    std::mt19937_64 rng(std::uint64_t(k) * 7919);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(&bytes[i], &v, std::min<std::size_t>(8, size - i));
    }
    return bytes;
}

long StatusKb(const char* field)
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    long kb = 0;
    const std::size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, len) == 0) kb = std::atol(line + len);
    std::fclose(f);
    return kb;
}

// The peak from here on is measured afresh.
void ResetPeak()
{
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

double SavePictures(int n, std::size_t size, const std::string& dir)
{
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 1; i <= n; ++i) {
        CString path;
        if (!SaveDecodedFile(dir, "pic" + std::to_string(i) + ".jpg", PartBytes(i, size), path)) {
            std::fprintf(stderr, "picture %d was not saved\n", i);
            std::exit(1);
        }
    }
    return SecondsSince(t0);
}

struct CSetRun {
    double seconds = 0;
    long assemblyPeakKb = 0;  // above what the process held before the last part
};

CSetRun StoreSet(int n, std::size_t size, std::uint32_t fileCrc, const std::string& dir, bool fromFile)
{
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Each run a set of its own: an assembled set's parts are not stored again.
    static int run = 0;
    const CString key = "holiday " + std::to_string(++run) + ".jpg \tposter@example.invalid";
    const std::time_t now = std::time(nullptr);
    CSetRun result;
    long before = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 1; k <= n; ++k) {
        if (k == n) {
            before = StatusKb("VmRSS:");
            ResetPeak();
        }
        CPartSets().Name(key);  // what the job shows while the part comes
        CPartSets sets;
        CPartData part;
        part.yenc = true;
        part.name = "holiday.jpg";
        part.begin = std::int64_t(k - 1) * std::int64_t(size) + 1;
        part.fileSize = std::int64_t(n) * std::int64_t(size);
        part.hasFileCrc = true;
        part.fileCrc = fileCrc;
        COutputFile file;
        if (fromFile) {
            const std::string bytes = PartBytes(k, size);
            if (!sets.BeginPart(file) || !file.Write(bytes.data(), bytes.size())) {
                std::fprintf(stderr, "part %d could not be written\n", k);
                std::exit(1);
            }
            part.pFile = &file;
            part.size = std::int64_t(bytes.size());
            part.crc = Crc32(0, bytes.data(), bytes.size());
        } else {
            part.bytes = PartBytes(k, size);
        }
        if (!sets.Store(key, k, n, part, now)) {
            std::fprintf(stderr, "part %d was not stored\n", k);
            std::exit(1);
        }
        CString name;
        const CPartSets::Outcome outcome = sets.Assemble(key, dir, name);
        if (outcome != (k == n ? CPartSets::Outcome::Saved : CPartSets::Outcome::Waiting)) {
            std::fprintf(stderr, "part %d of %d: outcome %d\n", k, n, int(outcome));
            std::exit(1);
        }
    }
    result.seconds = SecondsSince(t0);
    result.assemblyPeakKb = StatusKb("VmHWM:") - before;
    CString whole;
    if (!ReadWholeFile(dir + "holiday.jpg", whole) || whole.size() != std::size_t(n) * size ||
        Crc32(0, whole.data(), whole.size()) != fileCrc) {
        std::fprintf(stderr, "the assembled picture is wrong\n");
        std::exit(1);
    }
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 8000;
    const std::size_t size = argc > 2 ? std::size_t(std::atol(argv[2])) : 4096;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    CWorkDir dir;  // the store is the current directory, as in a pass

    std::uint32_t fileCrc = 0;
    for (int k = 1; k <= n; ++k) {
        const std::string bytes = PartBytes(k, size);
        fileCrc = Crc32(fileCrc, bytes.data(), bytes.size());
    }

    double pictures = 1e9, inMemory = 1e9, fromFile = 1e9;
    long peakKb = 0;
    for (int round = 0; round < rounds; ++round) {  // alternated, best of each
        pictures = std::min(pictures, SavePictures(n, size, dir.File("pics/")));
        const CSetRun a = StoreSet(n, size, fileCrc, dir.File("set/"), false);
        inMemory = std::min(inMemory, a.seconds);
        const CSetRun b = StoreSet(n, size, fileCrc, dir.File("set/"), true);
        fromFile = std::min(fromFile, b.seconds);
        peakKb = std::max({peakKb, a.assemblyPeakKb, b.assemblyPeakKb});
    }
    std::printf("parts: a set of %d parts of %zu bytes against %d pictures of that size\n", n, size, n);
    const std::string tag = std::to_string(n);
    ReportRatio("parts_" + tag + "_stored_and_assembled_vs_pictures", inMemory, pictures, 2.0);
    ReportRatio("parts_" + tag + "_from_files_vs_pictures", fromFile, pictures, 2.0);
    ReportFigure("parts_us_per_part", inMemory / n * 1e6, "us");
    ReportFigure("parts_us_per_picture", pictures / n * 1e6, "us");
    ReportFigure("parts_assembly_peak_mb_for_" + std::to_string(std::size_t(n) * size >> 20) + "MB",
                 double(peakKb) / 1024, "MB");
    return 0;
}
