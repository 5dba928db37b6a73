// The history test of the header selection: subject headers against a full
// history of 20,000 saved names, against the same headers with a history of
// 20, in one run. The headers are those of a picture group: names in the
// styles cameras and posters use, one in ten a repost of a recent picture
// (held in both histories, so both find the same matches), the rest new. The
// old loop (a find per entry per header) is timed beside it for reference.
//   bench_history [headers] [entries]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "BenchReport.h"
#include "history/HistoryMatcher.h"

namespace {

// Subject headers are matched against whole names, so these words need only give varied names.
// They are lower case and hold no space, which keeps a name in one piece behind the space or quote
// that NaiveMatch looks for.
const char* const kWords[] = {"beach", "sunset", "cat", "holiday", "garden", "party", "snow",
                              "mountain", "lake", "city", "night", "flower", "dog", "bird",
                              "forest", "river", "bridge", "car", "train", "castle", "harbour",
                              "autumn", "spring", "summer", "winter", "portrait", "street",
                              "museum", "island", "desert", "wedding", "family", "kitchen",
                              "sky", "cloud", "storm", "old_town", "market", "festival", "zoo"};
// Name draws each entry equally often, so the repeats are weights: three of six make half of the
// drawn endings ".jpg".
const char* const kExts[] = {".jpg", ".jpg", ".jpg", ".jpeg", ".gif", ".png"};

std::string Name(std::mt19937& rng)
{
    char buf[96];
    // Takes the array by reference so that sizeof sees the whole array. Passed by value it would
    // decay to a pointer and the count would be wrong.
    auto pick = [&](auto& arr) { return arr[rng() % (sizeof arr / sizeof arr[0])]; };
    switch (rng() % 5) {
    case 0: std::snprintf(buf, sizeof buf, "img_%04u.jpg", unsigned(rng() % 10000)); break;
    case 1: std::snprintf(buf, sizeof buf, "dsc%05u.jpg", unsigned(rng() % 100000)); break;
    case 2:
        std::snprintf(buf, sizeof buf, "pxl_2023%02u%02u_%02u%02u%02u%03u.jpg", unsigned(1 + rng() % 12),
                      unsigned(1 + rng() % 28), unsigned(rng() % 24), unsigned(rng() % 60),
                      unsigned(rng() % 60), unsigned(rng() % 1000));
        break;
    case 3:
        std::snprintf(buf, sizeof buf, "%s_%s_%03u%s", pick(kWords), pick(kWords), unsigned(rng() % 1000),
                      pick(kExts));
        break;
    default: std::snprintf(buf, sizeof buf, "%s%u%s", pick(kWords), unsigned(rng() % 10000), pick(kExts)); break;
    }
    return buf;
}

// Each of the six styles puts the name at the very start, after a space or after a quote, the
// three places NaiveMatch accepts. A repost is therefore found whichever style is drawn.
std::string Subject(std::mt19937& rng, const std::string& name)
{
    // As posted, before the selection upper-cases it; the line end is kept.
    std::string shown = name;
    if (rng() % 3 == 0) std::transform(shown.begin(), shown.end(), shown.begin(), AsciiUpper);
    unsigned n = 1 + rng() % 9;
    switch (rng() % 6) {
    case 0: return shown + " (1/1)\r\n";
    case 1: return "pics: " + shown + " (1/1)\r\n";
    case 2:
        return "[" + std::to_string(n) + "/9] - \"" + shown + "\" yEnc (1/" + std::to_string(n) + ")\r\n";
    case 3: return "nice one - " + shown + "\r\n";
    case 4: return "Re: " + shown + " [01/01]\r\n";
    default: return "\"" + shown + "\" yEnc (1/1) 123456 bytes\r\n";
    }
}

// The header selection's loop as it stands, with the quote rule.
bool NaiveMatch(const std::deque<std::string>& upper, const std::string& subject)
{
    // The first find is a cheap filter, since the two prefixed strings are built only for an entry
    // that occurs somewhere. They are searched over the whole subject, because the first
    // occurrence may be inside a word: for CAT7.JPG in "XCAT7.JPG CAT7.JPG", at is 1, yet the
    // second occurrence follows a space and matches. "XCAT7.JPG" alone does not.
    for (const std::string& e : upper) {
        if (e.size() <= 3) continue;
        std::size_t at = subject.find(e);
        if (at == std::string::npos) continue;
        if (at == 0 || subject.find(" " + e) != std::string::npos ||
            subject.find("\"" + e) != std::string::npos)
            return true;
    }
    return false;
}

struct Timing {
    // Starts far above a real measurement, so that the first one replaces it.
    double seconds = 1e9;
    std::size_t hits = 0;
};

// Keeps the fastest round, the one least disturbed by other work on the machine. Summing the
// results also gives the calls a visible use, so they can't be optimised away.
Timing TimeMatcher(const CHistoryMatcher& m, const std::vector<std::string>& subjects, int rounds)
{
    Timing t;
    for (int r = 0; r < rounds; ++r) {
        std::size_t hits = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (const std::string& s : subjects) hits += m.Find(s);
        t.seconds = std::min(t.seconds, SecondsSince(t0));
        t.hits = hits;
    }
    return t;
}

// Times only the first count subjects, so count must not exceed their number.
Timing TimeNaive(const std::deque<std::string>& upper, const std::vector<std::string>& subjects,
                 std::size_t count, int rounds)
{
    Timing t;
    for (int r = 0; r < rounds; ++r) {
        std::size_t hits = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < count; ++i) hits += NaiveMatch(upper, subjects[i]);
        t.seconds = std::min(t.seconds, SecondsSince(t0));
        t.hits = hits;
    }
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::size_t headers = argc > 1 ? std::size_t(std::atol(argv[1])) : 100000;
    // Must be at least small, because recent is cut from the last 20 names of full. headers must
    // be at least 1, as the figures are divided by it.
    const std::size_t entries = argc > 2 ? std::size_t(std::atol(argv[2])) : 20000;
    const std::size_t small = 20;
    // A fixed seed, so that repeated runs of one build with the same arguments time the same data.
    std::mt19937 rng(1729);

    // The saved names, oldest first, each once.
    std::deque<std::string> full;
    // Keeps full free of duplicates here, and later keeps the new names of the subjects out of
    // both histories.
    std::unordered_set<std::string> held;
    while (full.size() < entries) {
        std::string n = Name(rng);
        if (held.insert(n).second) full.push_back(n);
    }
    // Reposts are drawn from these newest names only. Being the tail of full, they are in both
    // histories.
    std::deque<std::string> recent(full.end() - std::ptrdiff_t(small), full.end());

    std::vector<std::string> subjects;
    subjects.reserve(headers);
    for (std::size_t i = 0; i < headers; ++i) {
        std::string n;
        if (rng() % 10 == 0) {
            n = recent[rng() % small];
        } else {
            do n = Name(rng);
            while (held.count(n));
        }
        subjects.push_back(MakeUpper(Subject(rng, n)));
    }

    CHistoryMatcher bigMatcher, smallMatcher;
    auto t0 = std::chrono::steady_clock::now();
    for (const std::string& n : full) bigMatcher.Add(n);
    const double build = SecondsSince(t0);
    // Read before the sliding below changes the matcher, so that the two memory figures can be
    // compared.
    const std::size_t builtBytes = bigMatcher.MemoryBytes();
    for (const std::string& n : recent) smallMatcher.Add(n);
    std::deque<std::string> fullUpper, recentUpper;
    for (const std::string& n : full) fullUpper.push_back(MakeUpper(n));
    for (const std::string& n : recent) recentUpper.push_back(MakeUpper(n));

    // Both histories must judge as the loop does on what is timed.
    const std::size_t naiveCount = std::min<std::size_t>(headers, 1000);
    for (std::size_t i = 0; i < headers; ++i) {
        // The index test comes first so that the slow loop is skipped past naiveCount. The small
        // history is compared on every header. A difference ends the run before any figure is
        // reported.
        bool bigWrong = i < naiveCount && bigMatcher.Find(subjects[i]) != NaiveMatch(fullUpper, subjects[i]);
        if (bigWrong || smallMatcher.Find(subjects[i]) != NaiveMatch(recentUpper, subjects[i])) {
            std::fprintf(stderr, "matcher and loop differ on '%s'\n", subjects[i].c_str());
            return 1;
        }
    }

    Timing big, little;
    for (int pass = 0; pass < 3; ++pass) {  // alternated, best of each
        // Three passes of three rounds give each matcher nine tries. Taking turns spreads a slow
        // spell of the machine over both instead of charging it to one.
        Timing b = TimeMatcher(bigMatcher, subjects, 3);
        Timing s = TimeMatcher(smallMatcher, subjects, 3);
        if (b.seconds < big.seconds) big = b;
        if (s.seconds < little.seconds) little = s;
    }
    Timing naiveBig = TimeNaive(fullUpper, subjects, naiveCount, 2);
    Timing naiveSmall = TimeNaive(recentUpper, subjects, headers, 2);
    // The loop ran over different numbers of headers for the two histories, so only the times per
    // header can be compared.
    const double naiveBigPer = naiveBig.seconds / double(naiveCount);
    const double naiveSmallPer = naiveSmall.seconds / double(headers);

    // The pass's window sliding: one name in, the oldest out.
    const std::size_t slides = 200000;
    std::vector<std::string> newNames;
    newNames.reserve(slides);
    // Made before the clock starts, so that only the matcher is timed. Unlike the names in full,
    // these aren't checked for duplicates, so Add may be given a name it already has.
    for (std::size_t i = 0; i < slides; ++i) newNames.push_back(Name(rng));
    t0 = std::chrono::steady_clock::now();
    for (const std::string& n : newNames) {
        // Adding first means the history never falls below its starting length between the two
        // calls. This loop changes bigMatcher, so the comparison with fullUpper and the Find
        // timings have to come before it.
        bigMatcher.Add(n);
        bigMatcher.RemoveOldest();
    }
    const double slide = SecondsSince(t0);

    std::printf("history: %zu headers, %zu of them matched against %zu entries, %zu against %zu\n", headers,
                big.hits, entries, little.hits, small);
    // Both times cover the same subjects, so they are compared without dividing by headers.
    ReportRatio("history_" + std::to_string(entries) + "_vs_" + std::to_string(small) + "_entries",
                big.seconds, little.seconds, 1.5);
    ReportFigure("history_ns_per_header_" + std::to_string(entries), big.seconds / double(headers) * 1e9, "ns");
    ReportFigure("history_ns_per_header_" + std::to_string(small), little.seconds / double(headers) * 1e9, "ns");
    ReportFigure("history_old_loop_ratio_" + std::to_string(entries) + "_vs_" + std::to_string(small),
                 naiveBigPer / naiveSmallPer, "x");
    ReportFigure("history_old_loop_ns_per_header_" + std::to_string(entries), naiveBigPer * 1e9, "ns");
    ReportFigure("history_matcher_kb_" + std::to_string(entries), double(builtBytes) / 1024, "KB");
    // Asks the matcher again after the slides, so that memory kept from dropped names would show
    // beside the figure above.
    ReportFigure("history_matcher_kb_" + std::to_string(entries) + "_after_sliding",
                 double(bigMatcher.MemoryBytes()) / 1024, "KB");
    ReportFigure("history_build_ms_" + std::to_string(entries), build * 1e3, "ms");
    // One slide is an Add and a RemoveOldest together, so this is the cost of the pair.
    ReportFigure("history_add_and_drop_oldest_ns", slide / double(slides) * 1e9, "ns");
    return 0;
}
