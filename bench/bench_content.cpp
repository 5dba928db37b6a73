// The content index: hashing a download directory that holds a collection
// already, against sha256sum of the same files; and a picture looked up in
// an index of a million pictures against one of a thousand (the picture's
// bytes hashed, as a decoded picture is while it is written, then the
// table asked), with the bare lookups, the load of the big index and its
// memory beside.
//   bench_content [pictures] [kilobytes] [entries]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <openssl/sha.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchReport.h"
#include "history/ContentIndex.h"

namespace {

std::string RandomBytes(std::mt19937_64& rng, std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(&s[i], &v, 8);
    }
    return s;
}

history::CDigest Sha(const std::string& bytes)
{
    history::CDigest d;
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
    return d;
}

double Best(int runs, const std::function<void()>& f)
{
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, SecondsSince(t0));
    }
    return best;
}

// An index of n pictures, saved and loaded as a pass loads it; names in
// the styles cameras give.
void MakeIndex(const std::string& path, std::size_t n, std::mt19937_64& rng)
{
    std::filesystem::remove(path);
    std::filesystem::remove(path + history::kContentJournalSuffix);
    history::CContentIndex index(path);
    for (std::size_t i = 0; i < n; ++i) {
        history::CDigest d;
        for (std::size_t k = 0; k < d.size(); k += 8) {
            const std::uint64_t v = rng();
            std::memcpy(d.data() + k, &v, 8);
        }
        char name[32];
        std::snprintf(name, sizeof name, "img_%07zu.jpg", i);
        index.Add(std::int64_t(200000 + rng() % 200000), d, name, /*journal=*/false);
    }
    index.Save();
}

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t pictures = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
    const std::size_t kb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 300;
    const std::size_t entries = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1000000;
    std::mt19937_64 rng(26);
    char tmpl[] = "/tmp/quillmoor-bench-content-XXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    const std::string dir = root + "/pics/";
    std::filesystem::create_directories(dir);

    // ---- A collection of pictures, hashed ----
    for (std::size_t i = 0; i < pictures; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "pic%05zu.jpg", i);
        std::FILE* f = std::fopen((dir + name).c_str(), "wb");
        const std::string bytes = RandomBytes(rng, kb * 1024);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // Both read the files from the page cache: what is timed is the hashing.
    const std::string sums = "cd '" + dir + "' && sha256sum -- * > /dev/null";
    if (std::system(sums.c_str()) != 0) {
        std::fprintf(stderr, "sha256sum failed\n");
        return 1;
    }
    const double theirs = Best(3, [&] { (void)!std::system(sums.c_str()); });
    const double ours = Best(3, [&] {
        history::CContentIndex index(root + "/HistContent");
        index.AddDirectory(dir);
    });
    ReportRatio("content: hash " + std::to_string(pictures) + " pictures of " + std::to_string(kb) +
                    " KB (vs sha256sum)",
                ours, theirs, 1.1);

    // ---- A picture looked up, in a big index and a small one ----
    const std::string small = root + "/Small", big = root + "/Big";
    MakeIndex(small, 1000, rng);
    MakeIndex(big, entries, rng);
    history::CContentIndex smallIndex(small), bigIndex(big);
    smallIndex.Load();
    double load = Best(3, [&] { bigIndex.Load(); });
    ReportFigure("content: load an index of " + std::to_string(entries) + " pictures", load * 1000, "ms");
    ReportFigure("content: memory of an index of " + std::to_string(entries) + " pictures",
                 double(bigIndex.MemoryBytes()) / (1024 * 1024), "MB");

    // New pictures mostly, a repost now and then (one held under its name).
    std::vector<std::string> incoming;
    for (int i = 0; i < 64; ++i) incoming.push_back(RandomBytes(rng, kb * 1024));
    const std::string repost = incoming[7];
    smallIndex.Add(std::int64_t(repost.size()), Sha(repost), "repost.jpg", false);
    bigIndex.Add(std::int64_t(repost.size()), Sha(repost), "repost.jpg", false);
    auto check = [&](const history::CContentIndex& index) {
        return Best(5, [&] {
            CString name;
            for (const std::string& picture : incoming)
                index.Find(std::int64_t(picture.size()), Sha(picture), name);
        }) / double(incoming.size());
    };
    const double inSmall = check(smallIndex), inBig = check(bigIndex);
    ReportRatio("content: a picture looked up among " + std::to_string(entries) + " (vs 1000)", inBig, inSmall,
                1.2);

    // The table alone: many different keys, none of them held.
    std::vector<std::pair<std::int64_t, history::CDigest>> keys;
    for (int i = 0; i < 200000; ++i) {
        history::CDigest d;
        for (std::size_t k = 0; k < d.size(); k += 8) {
            const std::uint64_t v = rng();
            std::memcpy(d.data() + k, &v, 8);
        }
        keys.emplace_back(std::int64_t(200000 + rng() % 200000), d);
    }
    auto bare = [&](const history::CContentIndex& index) {
        return Best(3, [&] {
            CString name;
            for (const auto& k : keys) index.Find(k.first, k.second, name);
        }) / double(keys.size());
    };
    const double bareSmall = bare(smallIndex), bareBig = bare(bigIndex);
    ReportFigure("content: bare lookup among 1000", bareSmall * 1e9, "ns");
    ReportFigure("content: bare lookup among " + std::to_string(entries), bareBig * 1e9, "ns");

    std::filesystem::remove_all(root);
    return 0;
}
