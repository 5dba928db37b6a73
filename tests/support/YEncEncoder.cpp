/*
 * Makes yEnc article bodies from file bytes and models their way over the connection.
 * YEncSetBodies cuts a file into parts and fills a CYEncArticle for each, whose Build puts header
 * and trailer lines with sizes and CRCs around the output of YEncLines. DotStuff applies the
 * escaping of periods used in transit, and ReceivedLines undoes it line by line.
 */
#include "support/YEncEncoder.h"

#include <algorithm>

#include <cstdio>
#include <zlib.h>

std::string YEncLines(const std::string& bytes, const CYEncOptions& options)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 32 + 64);
    const std::size_t line = std::size_t(options.line);
    std::size_t column = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The sum wraps at 256: 'A' (65) becomes 107, and 214 becomes 0, which has to be escaped.
        const auto c = static_cast<unsigned char>(bytes[i] + 42);
        const bool first = column == 0;
        const bool last = column + 1 >= line || i + 1 == bytes.size();
        bool escape = c == 0 || c == '\n' || c == '\r' || c == '=';
        if (options.escapeLeadingDot && first && c == '.') escape = true;
        if (options.escapeEdgeBlanks && (first || last) && (c == '\t' || c == ' ')) escape = true;
        if (escape) {
            out += '=';
            out += char(c + 64);
            column += 2;
        } else {
            out += char(c);
            ++column;
        }
        if (column >= line) {
            out += "\r\n";
            column = 0;
        }
    }
    // A line filled exactly was ended in the loop and leaves column at 0, so no empty line
    // follows. Empty input gives no lines at all.
    if (column) out += "\r\n";
    return out;
}

std::uint32_t ZlibCrc(const std::string& bytes)
{
    return std::uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

namespace {

std::string Hex(std::uint32_t v)
{
    // Eight digits and the terminating null; leading zeros stay, so 0x1a gives "0000001a".
    char b[9];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

}  // namespace

std::string CYEncArticle::Build() const
{
    const bool isPart = part != 0;
    const std::string bytes = isPart ? file.substr(begin, end - begin) : file;
    std::string t = "=ybegin";
    if (isPart) t += " part=" + std::to_string(part);
    if (total) t += " total=" + std::to_string(total);
    t += " line=" + std::to_string(options.line) + " size=" + std::to_string(file.size()) +
         " name=" + name + "\r\n";
    // begin and end are a half-open range from 0, while the text counts from 1 and includes the
    // end: [0, 100) is written as begin=1 end=100.
    if (isPart) t += "=ypart begin=" + std::to_string(begin + 1) + " end=" + std::to_string(end) + "\r\n";
    t += YEncLines(bytes, options);
    // This size and pcrc32 cover the part's bytes only; the size in "=ybegin" and crc32 cover the
    // whole file.
    t += "=yend size=" + std::to_string(bytes.size());
    if (isPart) t += " part=" + std::to_string(part) + " pcrc32=" + Hex(ZlibCrc(bytes));
    t += " crc32=" + Hex(ZlibCrc(file)) + "\r\n";
    return t;
}

std::string DotStuff(const std::string& text, bool closing)
{
    std::string out;
    out.reserve(text.size() + text.size() / 64 + 8);
    bool lineStart = true;
    for (char c : text) {
        if (lineStart && c == '.') out += '.';
        out += c;
        lineStart = c == '\n';
    }
    // The text must end in a line end, or the closing period would join its last line.
    if (closing) out += ".\r\n";
    return out;
}

std::vector<std::string> ReceivedLines(const std::string& body)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t lf = body.find('\n', pos);
        std::size_t next = lf == std::string::npos ? body.size() : lf + 1;
        std::string line = body.substr(pos, next - pos);
        pos = next;
        // Tested before the doubling is undone; otherwise a data line "..\r\n" would shrink to
        // ".\r\n" and end the body early.
        if (line == ".\r\n") break;
        if (line.compare(0, 2, "..") == 0) line.erase(0, 1);
        lines.push_back(line);
    }
    return lines;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    // Goes on behind the inserted text, so "to" may contain "from": "a" to "aa" turns "aba" into
    // "aabaa". "from" must not be empty.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::vector<std::string> YEncSetBodies(const std::string& file, const std::string& name, std::size_t partSize)
{
    std::vector<std::string> bodies;
    // Rounds up: 250 bytes in parts of 100 give (250 + 99) / 100 = 3, the last being [200, 250).
    // An empty file gives no bodies; partSize must not be 0.
    const int total = int((file.size() + partSize - 1) / partSize);
    for (int part = 1; part <= total; ++part) {
        CYEncArticle y;
        y.file = file;
        y.name = name;
        y.part = part;
        y.total = total;
        y.begin = std::size_t(part - 1) * partSize;
        y.end = std::min(std::size_t(part) * partSize, file.size());
        bodies.push_back(y.Build());
    }
    return bodies;
}
