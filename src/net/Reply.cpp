#include "net/Reply.h"

#include <climits>
#include <cstdlib>

namespace nntp {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::int64_t ReplyNumber(const CString& text)
{
    std::size_t at = 0;
    while (at < text.size() && IsBlank(text[at])) ++at;
    if (at == text.size() || text[at] < '0' || text[at] > '9') return kNotANumber;
    std::int64_t n = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const int digit = text[at] - '0';
        if (n > (INT64_MAX - digit) / 10) return kNotANumber;
        n = n * 10 + digit;
    }
    return n;
}

CString ReplyMessageId(const CString& statusLine)
{
    // The third word: after the code and the number.
    std::size_t at = 0;
    for (int word = 0; word < 2; ++word) {
        while (at < statusLine.size() && IsBlank(statusLine[at])) ++at;
        while (at < statusLine.size() && !IsBlank(statusLine[at])) ++at;
    }
    while (at < statusLine.size() && IsBlank(statusLine[at])) ++at;
    std::size_t end = at;
    while (end < statusLine.size() && !IsBlank(statusLine[end]) && statusLine[end] != '\r' &&
           statusLine[end] != '\n')
        ++end;
    const CString id = statusLine.substr(at, end - at);
    return id.size() > 2 && id.front() == '<' && id.back() == '>' ? id : CString();
}

int ReplyCode(const CString& statusLine)
{
    // A number too large for an int must not wrap around onto a real code;
    // a sign is taken, as strtol takes it.
    std::int64_t n = std::strtoll(statusLine.c_str(), nullptr, 10);
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

}  // namespace nntp
