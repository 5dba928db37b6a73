/*
 * Checks CYEncDecoder from three sides: against articles built by the test encoder, against
 * sabyenc3 and _yenc run through python3, and against itself with each instruction set the machine
 * offers. Bodies are dot-stuffed, cut up by ReceivedLines, fed to ProcessLine and closed with
 * Finish, while a CStringSink collects the bytes. DecodeAllWays compares each instruction set with
 * the scalar run and returns all the results for the test to judge. Random input comes from fixed
 * seeds, so a failure repeats. Tests that run Python exchange numbered files with it in a
 * temporary directory.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "decode/Crc32.h"
#include "decode/YEncDecoder.h"
#include "support/TempDir.h"
#include "support/YEncEncoder.h"

namespace {

using Result = CYEncDecoder::Result;
using Simd = CYEncDecoder::Simd;

// Keeps what it is given; refuses every write after the first okWrites.
class CStringSink : public IDecodeSink {
public:
    explicit CStringSink(std::size_t okWrites = SIZE_MAX) : m_okWrites(okWrites) {}
    bool Write(const unsigned char* data, std::size_t len) override
    {
        // The count goes up before the test, so a refused write is counted too: with okWrites 1
        // the second call makes writes 2 and returns false, leaving bytes as the first call left
        // them.
        if (++writes > m_okWrites) return false;
        bytes.append(reinterpret_cast<const char*>(data), len);
        return true;
    }
    std::string bytes;
    std::size_t writes = 0;

private:
    std::size_t m_okWrites;
};

// One way through the decoder: line by line as the connection hands lines
// over, with one instruction set.
struct Way {
    Simd simd;
    std::string Label() const
    {
        // Indexed by the value of Simd, so the names must stand in the order of its enumerators,
        // and a new instruction set needs its name here.
        static const char* names[] = {"scalar", "sse2", "avx2"};
        return names[int(simd)];
    }
};

std::vector<Way> AllWays()
{
    std::vector<Way> ways;
    for (Simd s : {Simd::Scalar, Simd::Sse2, Simd::Avx2}) {
        // Compares enumerators as numbers, which works while they rise from Scalar to Avx2. On a
        // machine whose best is Sse2 this leaves two ways, and the AVX2 code goes untested.
        if (int(s) > int(CYEncDecoder::BestSimd())) continue;
        ways.push_back({s});
    }
    return ways;
}

struct Decoded {
    Result result;
    std::string bytes;
    std::uint32_t crc;
    std::int64_t decoded, lines;
    CYEncInfo info;
};

// body is the article text as the server sends it (dot-stuffed).
Decoded Decode(const std::string& body, Way way, std::size_t okWrites = SIZE_MAX)
{
    CStringSink sink(okWrites);
    CYEncDecoder d(&sink, way.simd);
    for (const std::string& line : ReceivedLines(body)) d.ProcessLine(line.data(), line.size());
    const Result r = d.Finish();
    EXPECT_EQ(r, d.GetResult());
    EXPECT_EQ(d.BytesDecoded(), std::int64_t(sink.bytes.size()));
    return {r, sink.bytes, d.Crc(), d.BytesDecoded(), d.LinesDecoded(), d.Info()};
}

// Every way must agree with the first on everything it reports.
std::vector<Decoded> DecodeAllWays(const std::string& body)
{
    std::vector<Decoded> all;
    for (const Way& way : AllWays()) {
        SCOPED_TRACE(way.Label());
        all.push_back(Decode(body, way));
        // Taken only after push_back, which may move the vector's storage and leave earlier
        // references dangling. On the first pass both name the same element, so the scalar run is
        // compared with itself.
        const Decoded& a = all.front();
        const Decoded& b = all.back();
        EXPECT_EQ(b.result, a.result);
        EXPECT_EQ(b.bytes, a.bytes);
        EXPECT_EQ(b.crc, a.crc);
        EXPECT_EQ(b.lines, a.lines);
        EXPECT_EQ(b.info.name, a.info.name);
        EXPECT_EQ(b.info.hasEnd, a.info.hasEnd);
    }
    return all;
}

std::string RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

// Bytes that encode to the characters yEnc escapes always or at a line's
// edges: NUL, LF, CR, '=', '.', TAB, SPACE.
std::string EdgeBytes(std::size_t n, unsigned seed)
{
    // yEnc adds 42 modulo 256, so each critical character is entered with 42 taken off: 214 + 42 =
    // 256 encodes to NUL, and 10 - 42 + 256 = 224 encodes to 266 - 256 = 10, LF. The last entry is
    // an ordinary byte, 120 + 42 = 162.
    static const char kinds[] = {char(256 - 42), char(10 - 42 + 256), char(13 - 42 + 256),
                                 char('=' - 42), char('.' - 42), char(9 - 42 + 256),
                                 char(' ' - 42 + 256), 'x'};
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = kinds[rng() % sizeof kinds];
    return s;
}

std::string Single(const std::string& file, CYEncOptions options = {})
{
    CYEncArticle a;
    a.file = file;
    a.options = options;
    return a.Build();
}

// begin and end count from 0 with end left out, while =ypart counts from 1 with both ends in: 2000
// and 4000 take 2000 bytes and are declared as begin=2001 end=4000.
std::string Part(const std::string& file, int part, int total, std::size_t begin, std::size_t end)
{
    CYEncArticle a;
    a.file = file;
    a.part = part;
    a.total = total;
    a.begin = begin;
    a.end = end;
    return a.Build();
}

std::size_t DataLines(const std::string& article)
{
    std::size_t n = 0;
    // Each line that does not begin with "=y" adds one, so the article must be passed without
    // headers, whose lines would be counted as data.
    for (const std::string& l : ReceivedLines(article)) n += l.compare(0, 2, "=y") != 0;
    return n;
}

TEST(YEncDecoderTest, RoundTripsEveryWay)
{
    struct Kind {
        const char* what;
        std::string (*make)(std::size_t, unsigned);
    };
    const Kind kinds[] = {{"random", RandomBytes}, {"edges", EdgeBytes}};
    // Sizes crowd around 16 and 32, the widths in bytes of SSE2 and AVX2 registers, and their
    // multiples, where a vector loop would hand over to the code for the rest. 0 checks an article
    // without data.
    const std::size_t sizes[] = {0,  1,   2,   15,  16,  17,  31,   32,   33,    63,    64,
                                 65, 127, 128, 129, 255, 256, 1000, 4097, 65543, 300001};
    CYEncOptions plain, bare, tight;
    bare.escapeLeadingDot = bare.escapeEdgeBlanks = false;
    tight.line = 7;
    const std::pair<const char*, CYEncOptions> styles[] = {
        {"line128", plain}, {"line256", {256, true, true}}, {"bare", bare}, {"line7", tight}};
    for (const Kind& kind : kinds) {
        for (std::size_t size : sizes) {
            for (const auto& [style, options] : styles) {
                SCOPED_TRACE(std::string(kind.what) + " " + style + " " + std::to_string(size));
                const std::string file = kind.make(size, unsigned(size));
                const std::string article = Single(file, options);
                for (const Decoded& d : DecodeAllWays(DotStuff("Subject: x\r\n\r\n" + article))) {
                    ASSERT_EQ(d.result, Result::Complete);
                    ASSERT_EQ(d.bytes, file);
                    EXPECT_EQ(d.crc, ZlibCrc(file));
                    EXPECT_EQ(d.lines, std::int64_t(DataLines(article)));
                    EXPECT_EQ(d.info.name, "pic.jpg");
                    EXPECT_EQ(d.info.line, options.line);
                }
            }
        }
    }
}

TEST(YEncDecoderTest, LinesThatBeginWithPeriods)
{
    // Every line begins with an unescaped '.', so the server doubles each;
    // one holds just "." (a lone period that must not end the body) and one
    // "..".
    CYEncOptions bare;
    bare.escapeLeadingDot = false;
    bare.line = 2;
    const std::string dot(1, char('.' - 42));
    // Seven bytes at two characters a line encode to "..", ".\x8b" ('a' is 97, and 97 + 42 = 139),
    // ".." and ".". Dot-stuffing makes these "...", "..\x8b", "..." and "..", so the last line
    // differs from the "." that ends a body.
    const std::string file = dot + dot + dot + "a" + dot + dot + dot;
    const std::string article = Single(file, bare);
    ASSERT_NE(article.find("\r\n..\r\n.\r\n=yend"), std::string::npos);
    for (const Decoded& d : DecodeAllWays(DotStuff(article))) {
        EXPECT_EQ(d.result, Result::Complete);
        EXPECT_EQ(d.bytes, file);
    }
}

std::string Hex(std::uint32_t v)
{
    char b[9];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

std::string Upper(std::string s)
{
    // toupper is undefined for negative values other than EOF, and char may be signed, hence the
    // cast.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(YEncDecoderTest, ResultsFromSizesAndCrcs)
{
    const std::string file = RandomBytes(5000, 7);
    const std::string single = Single(file);
    const std::string part2 = Part(file, 2, 3, 2000, 4000);  // bytes 2001..4000
    const std::string good = file.substr(2000, 2000);
    const std::string fileCrc = Hex(ZlibCrc(file)), partCrc = Hex(ZlibCrc(good));
    // The first data line of single with one byte changed.
    const std::size_t data = single.find("\r\n") + 2;
    std::string flipped = single;
    // Picks a replacement that differs whatever stood there. The position relies on the fixed
    // seed: if other data put an '=' there, the character after it would count as a byte of its
    // own, the size would be off by one and the result would be Incomplete instead of CrcError.
    flipped[data + 5] = flipped[data + 5] == 'A' ? 'B' : 'A';

    struct Case {
        const char* what;
        std::string article;
        Result result;
        const std::string* bytes;  // what the sink holds, when checked
    };
    // A missing =yend or a wrong size, range or part number gives Incomplete, a wrong CRC alone
    // gives CrcError, and where size and CRC are both wrong, as after a lost line, Incomplete
    // wins. Decoded bytes reach the sink all the same, so the result has to be read before they
    // are kept.
    const Case cases[] = {
        {"single post", single, Result::Complete, &file},
        {"part with =ypart", part2, Result::Complete, &good},
        {"headers and text before =ybegin",
         "Path: x\r\nSubject: pic\r\n\r\nhello\r\nbegin 644 pic.jpg\r\n=ybegin size=3\r\n"
         "=ybegin line=128 name=no size\r\n=yend\r\n" +
             single,
         Result::Complete, &file},
        {"signature and a second file after =yend", single + "-- \r\nme\r\n" + Single("other"),
         Result::Complete, &file},
        {"upper-case CRC", Replaced(single, fileCrc, Upper(fileCrc)), Result::Complete, &file},
        {"crc32 of a part is the whole file's: left to assembly",
         Replaced(part2, "crc32=" + fileCrc, "crc32=00000000"), Result::Complete, &good},
        {"a changed byte", flipped, Result::CrcError, nullptr},
        {"wrong crc32", Replaced(single, fileCrc, "12345678"), Result::CrcError, &file},
        {"wrong pcrc32", Replaced(part2, partCrc, "12345678"), Result::CrcError, &good},
        {"unreadable pcrc32", Replaced(part2, partCrc, "xyz"), Result::CrcError, &good},
        {"no =yend", single.substr(0, single.find("=yend")), Result::Incomplete, &file},
        {"a lost line", single.substr(0, data) + single.substr(single.find("\r\n", data) + 2),
         Result::Incomplete, nullptr},
        {"wrong =yend size", Replaced(single, "=yend size=5000", "=yend size=5001"),
         Result::Incomplete, &file},
        {"wrong =ybegin size", Replaced(single, "size=5000 name", "size=4999 name"),
         Result::Incomplete, &file},
        {"=ypart range longer than the part", Replaced(part2, "end=4000", "end=4001"),
         Result::Incomplete, &good},
        {"=ypart range beyond the file",
         Replaced(part2, "begin=2001 end=4000", "begin=4001 end=6000"), Result::Incomplete, &good},
        {"=ypart end before begin", Replaced(part2, "begin=2001", "begin=4001"),
         Result::Incomplete, &good},
        {"=yend of another part", Replaced(part2, " part=2 pcrc32", " part=3 pcrc32"),
         Result::Incomplete, &good},
        {"no =ybegin", "Subject: x\r\n\r\nhello\r\n", Result::NoYEnc, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Decoded& d : DecodeAllWays(DotStuff(c.article))) {
            EXPECT_EQ(d.result, c.result);
            if (c.bytes) {
                EXPECT_EQ(d.bytes, *c.bytes);
            }
        }
    }
}

TEST(YEncDecoderTest, HeaderFields)
{
    struct Case {
        const char* line;
        bool begins;
        const char* name;
        int part, total, lineLength;
        std::int64_t size;
    };
    // The name takes the rest of the line, so fields written after it become part of it:
    // name=size=1 part=3 leaves part at 0. A part that is no number also reads as 0, but a missing
    // or negative size, or a missing name, rejects the whole line.
    const Case cases[] = {
        {"=ybegin line=128 size=123456 name=holiday.jpg\r\n", true, "holiday.jpg", 0, 0, 128, 123456},
        {"=ybegin part=2 total=5 line=256 size=9 name=a b  c.jpg \r\n", true, "a b  c.jpg", 2, 5, 256, 9},
        // Padding around the name is the poster's, not the file's.
        {"=ybegin line=128 size=9 name=pic.jpg  \r\n", true, "pic.jpg", 0, 0, 128, 9},
        {"=ybegin line=128 size=9 name= \t pic.jpg\t \r\n", true, "pic.jpg", 0, 0, 128, 9},
        {"=ybegin size=0 line=128 name=size=1 part=3\n", true, "size=1 part=3", 0, 0, 128, 0},
        {"=ybegin  line=128  size=10  name=x", true, "x", 0, 0, 128, 10},
        {"=ybegin part=x line=128 size=10 name=dir\\pic.jpg\r\n", true, "dir\\pic.jpg", 0, 0, 128, 10},
        {"=ybegin line=128 name=x.jpg\r\n", false, "", 0, 0, 0, 0},
        {"=ybegin line=128 size=-1 name=x.jpg\r\n", false, "", 0, 0, 0, 0},
        {"=ybegin line=128 size=10\r\n", false, "", 0, 0, 0, 0},
        {"=ybegins size=10 name=x\r\n", false, "", 0, 0, 0, 0},
        {" =ybegin size=10 name=x\r\n", false, "", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string line = c.line;
        EXPECT_EQ(CYEncDecoder::IsBeginLine(line.data(), line.size()), c.begins);
        CYEncDecoder d(nullptr);
        d.ProcessLine(line.data(), line.size());
        // An accepted =ybegin without its =yend is Incomplete. A rejected one counts as plain
        // text, and the fields checked below stay empty or 0.
        EXPECT_EQ(d.Finish(), c.begins ? Result::Incomplete : Result::NoYEnc);
        const CYEncInfo& f = d.Info();
        EXPECT_EQ(f.name, c.name);
        EXPECT_EQ(f.part, c.part);
        EXPECT_EQ(f.total, c.total);
        EXPECT_EQ(f.line, c.lineLength);
        EXPECT_EQ(f.size, c.size);
    }

    const std::string file = RandomBytes(300, 3);
    const Decoded d = Decode(DotStuff(Part(file, 2, 3, 100, 200)), {Simd::Scalar});
    EXPECT_TRUE(d.info.hasPart && d.info.hasEnd && d.info.hasEndSize && d.info.hasPartCrc);
    // Zero-based 100 becomes 101, and 200 - 101 + 1 = 100 is the size =yend declares. partCrc
    // covers those 100 bytes, fileCrc all 300.
    EXPECT_EQ(d.info.begin, 101);
    EXPECT_EQ(d.info.end, 200);
    EXPECT_EQ(d.info.endSize, 100);
    EXPECT_EQ(d.info.endPart, 2);
    EXPECT_EQ(d.info.partCrc, ZlibCrc(file.substr(100, 100)));
    EXPECT_EQ(d.info.fileCrc, ZlibCrc(file));

    // A slash, a backslash or a drive's colon ends the path. A name that ends in a slash leaves
    // nothing, so callers must expect an empty string.
    const std::pair<const char*, const char*> bare[] = {
        {"pic.jpg", "pic.jpg"}, {"a/b/pic.jpg", "pic.jpg"}, {"C:\\x\\pic.jpg", "pic.jpg"},
        {"C:pic.jpg", "pic.jpg"}, {"dir/", ""}};
    for (const auto& [name, expected] : bare) EXPECT_EQ(CYEncDecoder::BareName(name), expected);
}

// The parts of a file decode on their own, and the CRCs of the parts join
// into the file's CRC the last part declares.
TEST(YEncDecoderTest, PartsJoinIntoTheFileCrc)
{
    const std::string file = RandomBytes(3 * CYEncDecoder::kBufferSize + 17, 11);
    // The cuts ascend only if the file is longer than 250000 bytes, which needs a kBufferSize of
    // at least 83328: 3 * 83328 + 17 = 250001. With a smaller buffer the last part would end
    // before it begins.
    const std::size_t cuts[] = {0, 100000, 250000, file.size()};
    std::uint32_t joined = 0;
    std::string assembled;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const Decoded d = Decode(DotStuff(Part(file, k + 1, 3, cuts[k], cuts[k + 1])),
                                 {CYEncDecoder::BestSimd()});
        ASSERT_EQ(d.result, Result::Complete);
        EXPECT_EQ(d.info.begin, std::int64_t(cuts[k] + 1));
        // Crc32Combine needs the length of the second block, the part being appended, not of what
        // is joined so far. The first part has nothing before it and gives the starting value, so
        // parts must be joined in file order.
        joined = k == 0 ? d.crc : Crc32Combine(joined, d.crc, std::uint64_t(d.decoded));
        assembled += d.bytes;
        if (k == 2) {
            EXPECT_EQ(joined, d.info.fileCrc);
        }
    }
    EXPECT_EQ(assembled, file);
    EXPECT_EQ(Crc32(0, file.data(), file.size()), ZlibCrc(file));
}

TEST(YEncDecoderTest, StopsAtAFailedWrite)
{
    // Three buffers of data need more than one write, so either the first or the second can be the
    // one refused. The small file that follows in body must not cause another write either.
    const std::string file = RandomBytes(3 * CYEncDecoder::kBufferSize, 5);
    const std::string body = DotStuff(Single(file) + Single("x"));
    for (std::size_t ok : {std::size_t(0), std::size_t(1)}) {
        for (const Way& way : AllWays()) {
            SCOPED_TRACE(way.Label() + " after " + std::to_string(ok));
            CStringSink sink(ok);
            CYEncDecoder d(&sink, way.simd);
            for (const std::string& line : ReceivedLines(body)) d.ProcessLine(line.data(), line.size());
            EXPECT_EQ(d.Finish(), Result::WriteFailed);
            EXPECT_EQ(sink.writes, ok + 1);  // no write after the failed one
            EXPECT_EQ(sink.bytes, file.substr(0, sink.bytes.size()));
        }
    }
}

// Input no encoder writes ("==", a '=' before a line end, stray CR, "=y" and
// periods amid data, long lines) must still come out the same every way.
TEST(YEncDecoderTest, OddDataTheSameEveryWay)
{
    // Holds a NUL before its last character, so its length has to come from sizeof, less one for
    // the closing NUL; strlen would stop early. About a third of the data is drawn from here, the
    // rest is any byte.
    const char alphabet[] = "==\r\n..=yAb \t\x00\xff";
    for (unsigned seed = 0; seed < 200; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::string data;
        const std::size_t n = rng() % 3000;
        for (std::size_t i = 0; i < n; ++i)
            data += rng() % 3 ? char(rng()) : alphabet[rng() % (sizeof alphabet - 1)];
        // Lines as the server would send them, each sent line ending in LF.
        const std::string body = DotStuff("=ybegin size=1 name=x\r\n" + data + "\r\n=yend size=1\r\n");
        // The declared size is seldom the real one, so no particular result is expected.
        // DecodeAllWays checks the agreement, and hasEnd below shows that the odd data did not
        // hide the =yend line.
        std::vector<Decoded> all = DecodeAllWays(body);
        EXPECT_TRUE(all.front().info.hasEnd);
    }
}

// Runs python3 (Debian's, which has sabyenc3 and _yenc) on a script in dir.
int Python(const CTempDir& dir, const std::string& script)
{
    WriteFileBytes(dir.File("script.py"), script);
    // The script names its files without a path and finds them through the cd. The result is 0
    // only when both the cd and the script succeed; an uncaught Python exception, such as a
    // missing module, makes it nonzero.
    return std::system(("cd '" + dir.Path() + "' && /usr/bin/python3 script.py").c_str());
}

TEST(YEncDecoderTest, OurArticlesDecodeWithSabyenc)
{
    CTempDir dir;
    const std::size_t sizes[] = {1, 127, 128, 129, 1000, 65543, 300001};
    std::vector<std::string> files;
    int n = 0;
    for (int line : {128, 256}) {
        for (bool stuffDots : {false, true}) {
            for (std::size_t size : sizes) {
                CYEncArticle a;
                // Kinds alternate with n, and as there are seven sizes, each size swaps kind in
                // the next round: size 1 gets random bytes at n = 0 and 14 and edge bytes at 7 and
                // 21.
                a.file = n % 2 ? EdgeBytes(size, unsigned(n)) : RandomBytes(size, unsigned(n));
                a.name = "pic " + std::to_string(n) + ".jpg";
                a.options.line = line;
                a.options.escapeLeadingDot = !stuffDots;
                a.options.escapeEdgeBlanks = !stuffDots;
                WriteFileBytes(dir.File("body" + std::to_string(n)), DotStuff(a.Build()));
                // _yenc decodes characters, not articles, so it gets the data lines alone, without
                // doubled periods, and the script strips the line ends first.
                WriteFileBytes(dir.File("lines" + std::to_string(n)), YEncLines(a.file, a.options));
                files.push_back(a.file);
                ++n;
            }
        }
    }
    ASSERT_EQ(Python(dir, "import sabyenc3, _yenc\n"
                          "for i in range(" + std::to_string(n) + "):\n"
                          "    body = open('body%d' % i, 'rb').read()\n"
                          "    data, name, crc_ok = sabyenc3.decode_usenet_chunks([body])\n"
                          "    open('out%d' % i, 'wb').write(data)\n"
                          "    open('name%d' % i, 'wb').write(name.encode() + (b' ok' if crc_ok else b' bad'))\n"
                          "    lines = open('lines%d' % i, 'rb').read().replace(b'\\r\\n', b'')\n"
                          "    open('yenc%d' % i, 'wb').write(_yenc.decode_string(lines)[0])\n"),
              0);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const std::string k = std::to_string(i);
        EXPECT_EQ(ReadFileBytes(dir.File("out" + k)), files[i]);
        EXPECT_EQ(ReadFileBytes(dir.File("name" + k)), "pic " + k + ".jpg ok");
        EXPECT_EQ(ReadFileBytes(dir.File("yenc" + k)), files[i]);
    }
}

// Data lines of lengths no encoder writes but a poster's might: a line that
// just fills, just misses or spans several of the decoder's output blocks,
// with an escape split across the block edge, escapes first and last on
// lines, and lines that begin "=y" as escaped data. sabyenc3 must decode
// them to the bytes meant, and so must every way of ours.
TEST(YEncDecoderTest, LinesAtTheBlockEdges)
{
    const std::size_t B = CYEncDecoder::kBufferSize;
    struct Layout {
        const char* what;
        std::vector<std::size_t> lines;  // encoded characters per line
    };
    const Layout layouts[] = {
        {"one block less one", {B - 1}},
        {"one block", {B}},
        {"one block and one", {B + 1}},
        {"a short line, then a block", {5, B}},
        {"a short line, then two blocks and more", {3, 2 * B + 3}},
        {"odd lines across the edge", std::vector<std::size_t>(300, 1031)},
        {"a block, then lines of one", {B, 1, 1, 2, 1}},
    };
    // The characters an encoder puts after '=': for NUL, LF, CR, '=', '.',
    // TAB and SPACE, and 'y' (data that looks like a keyword at a line start).
    const std::string escaped = "@JM}nI`y";
    CTempDir dir;
    std::vector<std::string> bodies, files;
    int n = 0;
    for (const Layout& layout : layouts) {
        std::mt19937 rng(unsigned(n) + 7);
        std::string text, file;
        for (std::size_t k = 0; k < layout.lines.size(); ++k) {
            const std::size_t len = layout.lines[k];
            std::string line;
            while (line.size() < len) {
                // Escapes at the start of every other line, at the end of the
                // rest, across each block edge and now and then in between.
                const std::size_t at = line.size();
                const bool edge = (k % 2 == 0 && at == 0) || (k % 2 == 1 && at + 2 == len) ||
                                  (at + 1) % B == 0 || rng() % 40 == 0;
                // An escape takes two characters and must fit the line. At offset B - 1 its '='
                // ends one block's worth and its partner starts the next: on a line of B + 1
                // characters that just fits, as B - 1 + 2 = B + 1, while on a line of B a plain
                // byte fills the place.
                if (edge && at + 2 <= len) {
                    line += '=';
                    // Every fourth line, counted from the first, begins "=y" if it has room for
                    // two characters. The assertion after the loop relies on this for the first
                    // line.
                    line += at == 0 && k % 4 == 0 ? 'y' : escaped[rng() % escaped.size()];
                    // An escape adds 64 on top of the 42, 106 in all: 'y' is 121, and 121 - 106 =
                    // 15. For '@', 64 - 106 = -42, which is byte 214.
                    file += char(line.back() - 106);
                } else {
                    // Drawn again until the character may stand unescaped: a '=' would swallow the
                    // next one, and a CR or LF could break the line. A period is allowed even at
                    // the start, since DotStuff doubles it.
                    char c;
                    do c = char(rng());
                    while (c == '=' || c == '\r' || c == '\n' || c == '\0');
                    line += c;
                    file += char(c - 42);
                }
            }
            text += line + "\r\n";
        }
        ASSERT_EQ(text.compare(0, 2, "=y"), 0);
        // The size counts decoded bytes, so an escape pair counts once. The line=128 declared with
        // it does not describe these lines, and decoding must not depend on it.
        const std::string s = std::to_string(file.size());
        bodies.push_back(DotStuff("=ybegin line=128 size=" + s + " name=e.jpg\r\n" + text +
                                  "=yend size=" + s + " crc32=" + Hex(ZlibCrc(file)) + "\r\n"));
        files.push_back(file);
        WriteFileBytes(dir.File("body" + std::to_string(n)), bodies.back());
        ++n;
    }
    ASSERT_EQ(Python(dir, "import sabyenc3\n"
                          "for i in range(" + std::to_string(n) + "):\n"
                          "    body = open('body%d' % i, 'rb').read()\n"
                          "    data, name, crc_ok = sabyenc3.decode_usenet_chunks([body])\n"
                          "    open('out%d' % i, 'wb').write(data if crc_ok else b'bad crc')\n"),
              0);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(layouts[i].what);
        // Comes first and is fatal: if sabyenc3 disagrees, the bytes worked out above are in doubt
        // and our decoder cannot be judged by them. A failed CRC shows here too, as the script
        // then writes "bad crc".
        ASSERT_EQ(ReadFileBytes(dir.File("out" + std::to_string(i))), files[i]);
        for (const Decoded& d : DecodeAllWays(bodies[i])) {
            EXPECT_EQ(d.result, Result::Complete);
            EXPECT_EQ(d.bytes, files[i]);
            EXPECT_EQ(d.lines, std::int64_t(layouts[i].lines.size()));
        }
    }
}

TEST(YEncDecoderTest, DecodesSabyencArticles)
{
    CTempDir dir;
    const std::size_t sizes[] = {1, 2, 127, 128, 129, 4096, 65543, 750 * 1024};
    const int n = int(sizeof sizes / sizeof sizes[0]);
    std::string script = "import sabyenc3, random\nsizes = [";
    for (std::size_t s : sizes) script += std::to_string(s) + ",";
    script += "]\n"
              "for i, n in enumerate(sizes):\n"
              "    r = random.Random(i)\n"
              "    data = bytes(r.choice(b'\\x00\\xe0\\xe3\\x13\\x04\\xdf\\xf6') if i % 2 else r.getrandbits(8) for _ in range(n))\n"
              "    enc, crc = sabyenc3.encode(data)\n"
              "    open('data%d' % i, 'wb').write(data)\n"
              "    open('enc%d' % i, 'wb').write(enc)\n"
              "    open('crc%d' % i, 'w').write('%08x' % crc)\n";
    ASSERT_EQ(Python(dir, script), 0);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const std::string k = std::to_string(i);
        const std::string file = ReadFileBytes(dir.File("data" + k));
        ASSERT_EQ(file.size(), sizes[i]);
        const std::string crc = ReadFileBytes(dir.File("crc" + k));
        EXPECT_EQ(crc, Hex(ZlibCrc(file)));
        std::string enc = ReadFileBytes(dir.File("enc" + k));
        // Without a line end here =yend would run on as part of the last data line and not be
        // seen. The size test must come first, as enc.size() - 2 would wrap around for a shorter
        // text and compare would throw.
        if (enc.size() < 2 || enc.compare(enc.size() - 2, 2, "\r\n") != 0) enc += "\r\n";
        const std::string article = "=ybegin line=128 size=" + std::to_string(file.size()) +
                                    " name=s.jpg\r\n" + enc + "=yend size=" +
                                    std::to_string(file.size()) + " crc32=" + crc + "\r\n";
        for (const Decoded& d : DecodeAllWays(DotStuff(article))) {
            EXPECT_EQ(d.result, Result::Complete);
            EXPECT_EQ(d.bytes, file);
        }
    }
}

}  // namespace
