// The peak memory of one download pass of quillmoor-batch against what a
// server may send: pictures of 30 KB, 3 MB and 150 MB, yEnc and uuencoded,
// each alone and as a part of a two-part set; an overview range of 400
// lines with 500 KB subjects; and an article that says it has 700 lines and
// sends 1 GB. A pass must stay within 32 MB whatever comes, so each peak is
// given against that bound; the pass over an empty group is shown beside
// them, for what the program costs before any article.
//
// Every pass must end as complete and have saved exactly the bytes posted
// (nothing, where nothing was chosen): a pass that went wrong gives no
// figure, and the benchmark fails.
//
// usage: bench_memory BATCH [largest picture in MB] [flood in MB]
//   (150 and 1024 by default; scripts/bench --quick gives smaller ones)
//
// The server streams each article from pieces made before the pass, never
// holding it whole: a picture is one block of random bytes over and over,
// so that its encoded lines are made once and only sent many times.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include <zlib.h>

#include "BenchReport.h"
#include "SpawnPass.h"
#include "platform/Profile.h"
#include "support/Helpers.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"
#include "support/YEncEncoder.h"

namespace {

constexpr double kBoundMB = 32.0;
constexpr const char* kHost = "127.0.0.1";
constexpr const char* kPoster = "bench@example.invalid";

// A picture's byte i is Block()[i % kPeriod]. A whole number of uuencoded
// lines, so that the block's lines repeat too; about 1 MB and no power of
// two, so that a buffer lost or written twice changes what is saved.
constexpr std::uint64_t kPeriod = 45 * 23311;

const std::string& Block()
{
    static const std::string block = [] {
        std::string b(kPeriod, '\0');
        std::uint64_t x = 0x9e3779b97f4a7c15ull;
        for (char& c : b) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = char(x >> 24);
        }
        return b;
    }();
    return block;
}

// Bytes [from, to) of a picture.
std::string PictureBytes(std::uint64_t from, std::uint64_t to)
{
    std::string out;
    out.reserve(to - from);
    while (from < to) {
        const std::uint64_t at = from % kPeriod, n = std::min(to - from, kPeriod - at);
        out.append(Block(), at, n);
        from += n;
    }
    return out;
}

std::uint32_t PictureCrc(std::uint64_t from, std::uint64_t to)
{
    uLong crc = crc32(0, nullptr, 0);
    while (from < to) {
        const std::uint64_t at = from % kPeriod, n = std::min(to - from, kPeriod - at);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(Block().data() + at), uInt(n));
        from += n;
    }
    return std::uint32_t(crc);
}

std::string Hex(std::uint32_t v)
{
    char b[9];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

enum class Encoding { YEnc, UU };

// The data lines of bytes, each ending in CR LF, without a begin or an end line.
std::string DataLines(Encoding e, const std::string& bytes)
{
    if (e == Encoding::YEnc) return YEncLines(bytes);
    const std::string uu = UuencodeBody("x", bytes);
    const std::size_t first = uu.find("\r\n") + 2;
    return uu.substr(first, uu.size() - first - std::strlen("`\r\nend\r\n"));
}

// The block's data lines, dot-stuffed, made once for each encoding.
const std::string& BlockLines(Encoding e)
{
    static const std::string lines[] = {DotStuff(DataLines(Encoding::YEnc, Block()), false),
                                        DotStuff(DataLines(Encoding::UU, Block()), false)};
    return lines[e == Encoding::YEnc ? 0 : 1];
}

std::int64_t LineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// An article's body as sent (dot-stuffed, without the closing line): what
// comes before the block's lines, how many times they come, and what comes
// after.
struct CBody {
    std::string before;
    const std::string* block = nullptr;
    std::int64_t blocks = 0;
    std::string after;

    std::int64_t Bytes() const
    {
        return std::int64_t(before.size() + after.size()) + (block ? blocks * std::int64_t(block->size()) : 0);
    }
    std::int64_t Lines() const
    {
        return LineCount(before) + LineCount(after) + (block ? blocks * LineCount(*block) : 0);
    }
};

// The body carrying picture bytes [from, to) between opening and closing
// lines. For uuencode from is a whole number of lines.
CBody BodyOf(Encoding e, std::uint64_t from, std::uint64_t to, const std::string& opening,
             const std::string& closing)
{
    CBody b;
    b.block = &BlockLines(e);
    const std::uint64_t firstBlock = std::min(to, (from + kPeriod - 1) / kPeriod * kPeriod);
    b.blocks = std::int64_t((to - firstBlock) / kPeriod);
    const std::uint64_t tail = firstBlock + std::uint64_t(b.blocks) * kPeriod;
    b.before = DotStuff(opening + DataLines(e, PictureBytes(from, firstBlock)), false);
    b.after = DotStuff(DataLines(e, PictureBytes(tail, to)) + closing, false);
    return b;
}

struct CPost {
    std::int64_t number = 0;
    std::string subject;
    std::string lines;  // the Lines: header as the server gives it
    CBody body;

    std::string Head() const
    {
        return "From: " + std::string(kPoster) + "\r\nSubject: " + subject + "\r\nMessage-ID: <" +
               std::to_string(number) + "@bench>\r\nLines: " + lines + "\r\n";
    }
};

// One pass's group, and what it must leave in the download folder: a
// picture of the first size bytes of the posted data, or nothing.
struct CCase {
    std::string label;
    std::string group;
    std::vector<CPost> posts;
    std::string picture;  // "" when nothing is to be saved
    std::uint64_t size = 0;
    bool chooseNothing = false;
};

CPost Post(std::int64_t number, const std::string& subject, CBody body, std::int64_t announcedLines = 0)
{
    CPost p;
    p.number = number;
    p.subject = subject;
    p.body = std::move(body);
    p.lines = std::to_string(announcedLines ? announcedLines : p.body.Lines());
    return p;
}

CCase SinglePicture(const std::string& label, Encoding e, std::uint64_t size)
{
    CCase c{label, "alt.bench.memory." + label, {}, label + ".jpg", size};
    const std::string& name = c.picture;
    if (e == Encoding::YEnc) {
        c.posts.push_back(Post(1, name + " (1/1)",
                               BodyOf(e, 0, size, "=ybegin line=128 size=" + std::to_string(size) + " name=" + name + "\r\n",
                                      "=yend size=" + std::to_string(size) + " crc32=" + Hex(PictureCrc(0, size)) + "\r\n")));
    } else {
        c.posts.push_back(Post(1, name + " (1/1)", BodyOf(e, 0, size, "begin 644 " + name + "\r\n", "`\r\nend\r\n")));
    }
    return c;
}

// Two parts of partSize bytes each (rounded down to whole uuencoded lines,
// where the uuencoded set is split): yEnc with its "=ypart" lines, uuencode
// as the lines of the whole file cut in two.
CCase TwoPartSet(const std::string& label, Encoding e, std::uint64_t partSize)
{
    partSize -= partSize % 45;
    const std::uint64_t size = 2 * partSize;
    CCase c{label, "alt.bench.memory." + label, {}, label + ".jpg", size};
    const std::string& name = c.picture;
    const std::string fileCrc = Hex(PictureCrc(0, size));
    for (int k = 1; k <= 2; ++k) {
        const std::uint64_t from = (k - 1) * partSize, to = k * partSize;
        std::string opening, closing;
        if (e == Encoding::YEnc) {
            opening = "=ybegin part=" + std::to_string(k) + " total=2 line=128 size=" + std::to_string(size) +
                      " name=" + name + "\r\n=ypart begin=" + std::to_string(from + 1) + " end=" + std::to_string(to) +
                      "\r\n";
            closing = "=yend size=" + std::to_string(partSize) + " part=" + std::to_string(k) +
                      " pcrc32=" + Hex(PictureCrc(from, to)) + " crc32=" + fileCrc + "\r\n";
        } else {
            opening = k == 1 ? "begin 644 " + name + "\r\n" : "";
            closing = k == 2 ? "`\r\nend\r\n" : "";
        }
        c.posts.push_back(Post(k, name + " (" + std::to_string(k) + "/2)", BodyOf(e, from, to, opening, closing)));
    }
    return c;
}

// A server that says an article has 700 lines and sends mb megabytes of
// valid data lines, all one picture.
CCase Flood(const std::string& label, Encoding e, std::uint64_t mb)
{
    const std::uint64_t blocks = std::max<std::uint64_t>(1, (mb << 20) / BlockLines(e).size());
    const std::uint64_t size = blocks * kPeriod;
    CCase c{label, "alt.bench.memory." + label, {}, label + ".jpg", size};
    const std::string& name = c.picture;
    CBody body = e == Encoding::YEnc
                     ? BodyOf(e, 0, size, "=ybegin line=128 size=" + std::to_string(size) + " name=" + name + "\r\n",
                              "=yend size=" + std::to_string(size) + " crc32=" + Hex(PictureCrc(0, size)) + "\r\n")
                     : BodyOf(e, 0, size, "begin 644 " + name + "\r\n", "`\r\nend\r\n");
    c.posts.push_back(Post(1, name + " (1/1)", std::move(body), 700));
    return c;
}

// An overview range of count articles whose subjects are bytes long,
// none of them chosen.
CCase LongSubjects(const std::string& label, int count, std::size_t bytes)
{
    CCase c{label, "alt.bench.memory." + label, {}, "", 0, true};
    std::string words;
    while (words.size() < bytes) words += "a very long subject of a picture nobody wants ";
    words.resize(bytes);
    for (int n = 1; n <= count; ++n) {
        CBody body;
        body.before = "begin 644 small.jpg\r\n`\r\nend\r\n";
        CPost p = Post(n, std::to_string(n) + " " + words, std::move(body), 1000);
        c.posts.push_back(std::move(p));
    }
    return c;
}

std::string Upper(std::string s)
{
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
    return s;
}

// Answers the overview and the articles of the cases' groups from their
// pieces; everything else (the greeting, GROUP, LIST OVERVIEW.FMT, QUIT)
// is the scripted server's.
class CStreamingHook {
public:
    explicit CStreamingHook(const std::vector<CCase>& cases)
    {
        for (const CCase& c : cases)
            for (const CPost& p : c.posts) m_posts[c.group][p.number] = &p;
    }

    bool operator()(CScriptedServer::Conn& c, const std::string& command) const
    {
        const std::string word = Upper(command.substr(0, command.find(' ')));
        const std::string arg = command.find(' ') == std::string::npos ? "" : command.substr(command.find(' ') + 1);
        auto g = m_posts.find(c.currentGroup);
        if (g == m_posts.end()) return false;
        if (word == "XOVER" || word == "OVER") {
            SendOverview(c, g->second, arg);
            return true;
        }
        if (word != "ARTICLE" && word != "BODY" && word != "HEAD") return false;
        const std::int64_t n = arg.empty() ? c.currentArticle : std::atoll(arg.c_str());
        auto p = g->second.find(n);
        if (p == g->second.end()) return false;  // the model's refusal
        c.currentArticle = n;
        const CPost& post = *p->second;
        const char* code = word == "HEAD" ? "221 " : word == "BODY" ? "222 " : "220 ";
        std::string text = code + std::to_string(n) + " <" + std::to_string(n) + "@bench> " +
                           (word == "HEAD" ? "head" : word == "BODY" ? "body" : "article") + "\r\n";
        if (word != "BODY") text += DotStuff(post.Head(), false);
        if (word == "ARTICLE") text += "\r\n";
        if (word != "HEAD") {
            text += post.body.before;
            c.SendRaw(text);
            for (std::int64_t k = 0; k < post.body.blocks; ++k) c.SendRaw(*post.body.block);
            text = post.body.after;
        }
        c.SendRaw(text + ".\r\n");
        return true;
    }

private:
    static void SendOverview(CScriptedServer::Conn& c, const std::map<std::int64_t, const CPost*>& posts,
                             const std::string& range)
    {
        const std::int64_t from = std::atoll(range.c_str());
        const std::size_t dash = range.find('-');
        const std::int64_t to = dash == std::string::npos ? from
                                : dash + 1 < range.size() ? std::atoll(range.c_str() + dash + 1)
                                                          : INT64_MAX;
        c.SendRaw("224 Overview information follows\r\n");
        for (auto it = posts.lower_bound(from); it != posts.end() && it->first <= to; ++it) {
            const CPost& p = *it->second;
            const std::string n = std::to_string(p.number);
            c.SendRaw(n + "\t" + p.subject + "\t" + kPoster + "\tSat, 1 Jan 2028 00:00:00 +0000\t<" + n +
                      "@bench>\t\t" + std::to_string(p.Head().size() + 2 + std::size_t(p.body.Bytes())) + "\t" +
                      p.lines + "\tXref: bench " + c.currentGroup + ":" + n + "\r\n");
        }
        c.SendRaw(".\r\n");
    }

    std::map<std::string, std::map<std::int64_t, const CPost*>> m_posts;
};

// Whether the file at path holds exactly the first size bytes posted.
bool SavedAsPosted(const std::string& path, std::uint64_t size)
{
    std::error_code ec;
    if (std::filesystem::file_size(path, ec) != size || ec) return false;
    std::ifstream in(path, std::ios::binary);
    std::string chunk(kPeriod, '\0');
    for (std::uint64_t at = 0; at < size; at += kPeriod) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(kPeriod, size - at));
        if (!in.read(chunk.data(), std::streamsize(n)) || std::memcmp(chunk.data(), Block().data(), n) != 0)
            return false;
    }
    return true;
}

// The profile of a first visit to group, with every article's size in range.
void Setup(CWorkDir& dir, unsigned port, const CCase& c)
{
    std::filesystem::remove_all(dir.File("dl"));
    std::filesystem::create_directories(dir.File("dl"));
    WriteProfileString("Quillmoor", "NNTPHost", kHost);
    WriteProfileString("Quillmoor", "NNTPPort", std::to_string(port));
    WriteProfileString("Quillmoor", "DownloadDirectory", dir.File("dl") + "/");
    WriteProfileString("Quillmoor", "MinLines", "0");
    WriteProfileString("Quillmoor", "MaxLines", "100000000");
    WriteProfileString("Quillmoor", "SubjectIncl", c.chooseNothing ? "no article says this" : "");
    WriteFileBytes(std::string("Groups.") + kHost, c.group + "\r\n");
    std::remove("HistList");
}

// What is wrong with the pass's outcome; "" when it did what it should.
std::string Verify(CWorkDir& dir, const CCase& c, const PassResult& pass)
{
    const std::string log = ReadFileBytes(dir.File("pass.log"));
    if (!pass.Succeeded()) return "the pass failed: " + LastLine(log);
    const std::vector<std::string> saved = DirectoryNames(dir.File("dl"));
    if (c.picture.empty()) {
        if (!saved.empty()) return "saved " + saved.front() + " where nothing was chosen";
        if (!c.posts.empty() && GetProfileInt(kHost, c.group, 0) < c.posts.back().number)
            return "the bookmark stayed at " + std::to_string(GetProfileInt(kHost, c.group, 0));
        return "";
    }
    if (saved.size() != 1 || saved.front() != c.picture)
        return "saved " + std::to_string(saved.size()) + " files, not " + c.picture + ": " + LastLine(log);
    if (!SavedAsPosted(dir.File("dl/" + c.picture), c.size)) return c.picture + " is not as posted";
    return "";
}

std::string SizeLabel(std::uint64_t bytes)
{
    return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + "MB" : std::to_string(bytes >> 10) + "KB";
}

}  // namespace

int main(int argc, char** argv)
{
    CPassSpawner spawner;  // before this process grows
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_memory BATCH [largest picture in MB] [flood in MB]\n");
        return 2;
    }
    const std::string batch = std::filesystem::absolute(argv[1]).string();
    const std::uint64_t largest = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 150;
    const std::uint64_t flood = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1024;
    CWorkDir dir;

    std::vector<CCase> cases;
    cases.push_back({"empty_group", "alt.bench.memory.empty", {}, "", 0, false});
    for (std::uint64_t size : {std::uint64_t(30) << 10, std::uint64_t(3) << 20, largest << 20}) {
        for (Encoding e : {Encoding::YEnc, Encoding::UU}) {
            const std::string kind = e == Encoding::YEnc ? "yenc" : "uu";
            cases.push_back(SinglePicture(kind + "_picture_" + SizeLabel(size), e, size));
            cases.push_back(TwoPartSet(kind + "_part_" + SizeLabel(size), e, size));
        }
    }
    cases.push_back(LongSubjects("xover_400_subjects_of_500KB", 400, 500 << 10));
    cases.push_back(Flood("uu_700_lines_sending_" + SizeLabel(flood << 20), Encoding::UU, flood));
    cases.push_back(Flood("yenc_700_lines_sending_" + SizeLabel(flood << 20), Encoding::YEnc, flood));

    CScriptedServer::Options o;
    o.overview = true;
    CScriptedServer server(o);
    for (const CCase& c : cases) {
        const std::int64_t last = c.posts.empty() ? 0 : c.posts.back().number;
        server.SetGroupReply(c.group, std::int64_t(c.posts.size()), 1, last);
    }
    server.SetHook(CStreamingHook(cases));
    server.Start();

    bool allRight = true;
    for (const CCase& c : cases) {
        Setup(dir, server.Port(), c);
        const PassResult pass = SpawnPass(batch, dir.File("pass.log"));
        const std::string wrong = Verify(dir, c, pass);
        std::fprintf(stderr, "%-40s %7.2f s  %s\n", c.label.c_str(), pass.seconds, wrong.c_str());
        if (!wrong.empty()) {
            allRight = false;
            continue;
        }
        const double peakMB = double(pass.peakKb) / 1024.0;
        if (c.label == "empty_group") {
            ReportFigure("peak_memory_empty_group", peakMB, "MB");
        } else {
            ReportRatio("peak_memory_" + c.label, peakMB, kBoundMB, 1.0, "MB");
        }
    }
    std::filesystem::remove_all(dir.File("dl"));
    return allRight ? 0 : 1;
}
