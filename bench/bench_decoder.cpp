// Decoding a large uuencoded file through CUUDecoder::ProcessLine into a new
// file, against GNU uudecode on the same input in the same run.
//
// Given quillmoor-batch as well, also pictures of 20 MB, five of them
// uuencoded by GNU uuencode: our decoder over each file, and a whole pass
// that fetches the same pictures from a private INN2 on loopback and
// decodes them with the settings a user starts with, each against GNU
// uudecode decoding the five files one after the other. The pass is where
// several connections would decode side by side.
//
// usage: bench_decoder [megabytes] [BATCH [pictures] [megabytes each]]
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "SpawnPass.h"
#include "decode/UUDecoder.h"
#include "platform/Profile.h"
#include "platform/TextFile.h"
#include "support/Helpers.h"
#include "support/InnServer.h"
#include "support/TempDir.h"

namespace {

// raw random bytes, the same for the same seed.
std::string RandomBytes(std::size_t raw, std::uint64_t seed)
{
    std::string data(raw, '\0');
    std::mt19937_64 rng(seed);
    for (std::size_t i = 0; i + 8 <= raw; i += 8) {
        std::uint64_t v = rng();
        std::memcpy(&data[i], &v, 8);
    }
    return data;
}

// Decodes the uuencoded file at path into dl (ending in "/"); false when
// nothing was saved.
bool DecodeFile(const std::string& path, const std::string& dl)
{
    CUUDecoder d(dl);
    CTextFileReader r;
    r.Open(path);
    CString line;
    while (r.ReadLine(line)) d.ProcessLine(line.c_str());
    return d.Commit();
}

// GNU uudecode over each of the encoded files into ref/, one after the
// other as a user would run it; its time, or a negative one on failure.
double GnuDecode(const CWorkDir& dir, const std::vector<std::string>& names)
{
    std::string command = "cd '" + dir.Path() + "' && mkdir -p ref";
    for (const std::string& n : names) command += " && uudecode -o 'ref/" + n + "' '" + n + ".uu'";
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return SecondsSince(t0);
}

int OnePicture(CWorkDir& dir, long megabytes)
{
    // 45 raw bytes become 62 encoded ones.
    WriteFileBytes(dir.File("in.bin"), RandomBytes(std::size_t(megabytes) * (1 << 20) / 62 * 45, 42));
    if (std::system(("cd '" + dir.Path() + "' && uuencode in.bin pic.bin > enc").c_str()) != 0) return 2;
    std::filesystem::create_directories(dir.File("dl"));
    const std::string dl = dir.File("dl") + "/";

    double best = 1e9, bestGnu = 1e9;
    for (int round = 0; round < 3; ++round) {
        std::filesystem::remove(dir.File("dl/pic.bin"));  // a taken name would get a number
        auto t0 = std::chrono::steady_clock::now();
        if (!DecodeFile(dir.File("enc"), dl)) {
            std::fprintf(stderr, "the decoded file was not saved\n");
            return 1;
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
    std::filesystem::remove_all(dir.File("dl"));
    ReportRatio("uudecode_" + std::to_string(megabytes) + "MB", best, bestGnu, 0.8);
    return 0;
}

// Whether dl holds exactly the pictures posted, each as its reference.
bool SavedAsPosted(const CWorkDir& dir, const std::string& dl, const std::vector<std::string>& names)
{
    if (DirectoryNames(dl).size() != names.size()) return false;
    for (const std::string& n : names)
        if (ReadFileBytes(dl + "/" + n) != ReadFileBytes(dir.File("ref/" + n))) return false;
    return true;
}

int Pictures(CWorkDir& dir, const std::string& batch, long count, long megabytes)
{
    CInnServer inn({.nodelay = true});
    if (!inn.Running()) return 2;
    const std::string group = "alt.binaries.pictures.uu";
    inn.Group(group);
    std::vector<std::string> names;
    for (long n = 1; n <= count; ++n) {
        names.push_back("pic" + std::to_string(n) + ".jpg");
        const std::string data = RandomBytes(std::size_t(megabytes) << 20, std::uint64_t(n));
        WriteFileBytes(dir.File(names.back()), data);
        if (inn.PostFile(group, names.back(), data).empty()) return 2;
        const std::string encode = "cd '" + dir.Path() + "' && uuencode '" + names.back() + "' '" + names.back() +
                                   "' > '" + names.back() + ".uu' && rm '" + names.back() + "'";
        if (std::system(encode.c_str()) != 0) return 2;
    }
    WriteProfileString("Quillmoor", "NNTPHost", "127.0.0.1");
    WriteProfileString("Quillmoor", "NNTPPort", std::to_string(inn.Port()));
    WriteProfileString("Quillmoor", "DownloadDirectory", dir.File("dl") + "/");
    WriteProfileString("Quillmoor", "MinLines", "0");
    WriteProfileString("Quillmoor", "MaxLines", "100000000");
    WriteFileBytes("Groups.127.0.0.1", group + "\r\n");

    // Best of three of each.
    double gnu = 1e9, decoder = 1e9, pass = 1e9;
    for (int round = 0; round < 3; ++round) {
        const double g = GnuDecode(dir, names);
        if (g < 0) return 2;
        gnu = std::min(gnu, g);

        std::filesystem::remove_all(dir.File("dl"));
        std::filesystem::create_directories(dir.File("dl"));
        auto t0 = std::chrono::steady_clock::now();
        for (const std::string& n : names)
            if (!DecodeFile(dir.File(n + ".uu"), dir.File("dl") + "/")) return 1;
        decoder = std::min(decoder, SecondsSince(t0));
        if (!SavedAsPosted(dir, dir.File("dl"), names)) {
            std::fprintf(stderr, "our decoder's pictures are not as posted\n");
            return 1;
        }

        std::filesystem::remove_all(dir.File("dl"));
        std::filesystem::create_directories(dir.File("dl"));
        std::remove("HistList");
        WriteProfileString("127.0.0.1", group, "1");  // the whole group again
        const PassResult r = SpawnPass(batch, dir.File("pass.log"));
        if (!r.Succeeded() || !SavedAsPosted(dir, dir.File("dl"), names)) {
            std::fprintf(stderr, "the pass's pictures are not as posted: %s\n",
                         LastLine(ReadFileBytes(dir.File("pass.log"))).c_str());
            return 1;
        }
        pass = std::min(pass, r.seconds);
    }
    std::filesystem::remove_all(dir.File("dl"));
    const std::string label = std::to_string(count) + "_pictures_of_" + std::to_string(megabytes) + "MB";
    ReportRatio("uudecode_" + label, decoder, gnu, 0.8);
    ReportRatio("pass_" + label + "_uuencoded_against_uudecode", pass, gnu, 0.8);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    CPassSpawner spawner;  // before this process grows
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 200;
    const std::string batch = argc > 2 ? std::filesystem::absolute(argv[2]).string() : "";
    CWorkDir dir;
    int status = OnePicture(dir, megabytes);
    if (status == 0 && !batch.empty()) {
        status = Pictures(dir, batch, argc > 3 ? std::atol(argv[3]) : 5, argc > 4 ? std::atol(argv[4]) : 20);
    }
    return status;
}
