#include "filter/PartMarker.h"

namespace {

// Digits at text[at], as a number below a million; false when there are
// none or too many.
bool Number(const CString& text, std::size_t& at, int& value)
{
    std::size_t start = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        if (value >= 100000) return false;
        value = value * 10 + (text[at++] - '0');
    }
    return at > start;
}

}  // namespace

bool FindPartMarker(const CString& subject, CPartMarker& marker)
{
    const CString text = WithoutLineEnd(subject);
    for (std::size_t open = text.find_last_of("(["); open != CString::npos;
         open = open ? text.find_last_of("([", open - 1) : CString::npos) {
        const char close = text[open] == '(' ? ')' : ']';
        std::size_t at = open + 1;
        int k = 0, n = 0;
        if (!Number(text, at, k) || at >= text.size() || text[at++] != '/') continue;
        if (!Number(text, at, n) || at >= text.size() || text[at] != close) continue;
        // Only the last marker counts: "[1/3] - "a.jpg" yEnc (1/1)" is the
        // first file of a collection, posted whole.
        if (n < 2 || k < 1 || k > n) return false;
        marker.part = k;
        marker.total = n;
        marker.rest = text.substr(0, open) + text.substr(at + 1);
        return true;
    }
    return false;
}
