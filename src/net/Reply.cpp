#include "net/Reply.h"

#include <climits>
#include <cstdlib>

namespace nntp {

std::int64_t ReplyNumber(const CString& text) { return std::strtoll(text.c_str(), nullptr, 10); }

int ReplyCode(const CString& statusLine)
{
    // A number too large for an int must not wrap around onto a real code.
    std::int64_t n = ReplyNumber(statusLine);
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

}  // namespace nntp
