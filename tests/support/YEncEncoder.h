// A small yEnc encoder for making test articles, written from the yEnc
// draft and checked against sabyenc3 in YEncDecoderTest; also the
// server's side of a body (dot-stuffing) and the connection's (lines with
// the doubled period undone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CYEncOptions {
    int line = 128;                // encoded characters per line (an escape may add one)
    bool escapeLeadingDot = true;  // '.' as the first character of a line
    bool escapeEdgeBlanks = true;  // TAB and SPACE first or last on a line
};

// The data lines for bytes, each ending in CR LF.
std::string YEncLines(const std::string& bytes, const CYEncOptions& options = {});

// One article's yEnc text: "=ybegin", "=ypart" for a part, the data lines and
// "=yend", with sizes and CRCs as a correct poster writes them.
struct CYEncArticle {
    std::string file;               // the whole file
    std::string name = "pic.jpg";
    CYEncOptions options;
    int part = 0;                   // 0: a single post without "=ypart"
    int total = 0;                  // written when not 0
    std::size_t begin = 0, end = 0; // a part's bytes: file[begin, end)

    std::string Build() const;
};

// The bodies of a set that posts file in parts of partSize bytes (the last
// one shorter), each with its "=ypart", in the order of the parts.
std::vector<std::string> YEncSetBodies(const std::string& file, const std::string& name, std::size_t partSize);

// The zlib CRC-32 of bytes, independent of the program's own.
std::uint32_t ZlibCrc(const std::string& bytes);

// A body as the server sends it: a period that begins a line doubled, and
// the closing "." line when closing.
std::string DotStuff(const std::string& text, bool closing = true);

// What the connection hands a decoder for a body as sent: each line with its
// line end, the doubled period undone, the closing line left out.
std::vector<std::string> ReceivedLines(const std::string& body);

// A new copy of text with every "from" replaced by "to".
std::string Replaced(std::string text, const std::string& from, const std::string& to);
