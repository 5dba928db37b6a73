/*
 * Turns figures into texts and bar positions and sends them through IWindowCalls under the IDs of
 * ResourceIds.h. A text or counter is one call, while SetProgress groups a bar and its text in one
 * Batch. The number formats keep no state, so the console window uses WithThousandsSeparators and
 * Percentage for its own progress line.
 */
#include "display/ProgressDisplay.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "display/ResourceIds.h"

namespace {
constexpr std::uint32_t kBarRange = 0x640000;  // 0..100, high bound in the upper half
}

void CProgressDisplay::SetStatusText(const CString& text)
{
    m_pWindow->SetDlgItemText(res::IDC_STATUS, "  " + text);
}

void CProgressDisplay::SetSubjectText(const CString& text)
{
    m_pWindow->SetDlgItemText(res::IDC_SUBJECT, text);
}

void CProgressDisplay::SetFromText(const CString& text)
{
    m_pWindow->SetDlgItemText(res::IDC_FROM, text);
}

void CProgressDisplay::SetSavingTo(const CString& path)
{
    m_pWindow->SetDlgItemText(res::IDC_SAVING_TO, path);
}

CString CProgressDisplay::WithThousandsSeparators(std::int64_t count)
{
    CString s = std::to_string(count);
    std::size_t len = s.size();
    CString result;
    // Groups of three are taken from the right, each with a comma before it: 1234567 becomes
    // ",567", then ",234,567", and the leftover "1" goes in front. With 123456 nothing is left
    // over, so the leading comma is cut instead.
    for (std::size_t k = 1; k <= len / 3; ++k) result = "," + s.substr(len - 3 * k, 3) + result;
    if (len % 3 != 0) {
        result = s.substr(0, len % 3) + result;
    } else {
        result.erase(0, 1);
    }
    return result;
}

void CProgressDisplay::SetBytesTransferred(std::int64_t count)
{
    m_pWindow->SetDlgItemText(res::IDC_BYTES_TRANSFERRED, WithThousandsSeparators(count));
}

void CProgressDisplay::SetArticlesScanned(std::int64_t count)
{
    m_pWindow->SetDlgItemText(res::IDC_ARTICLES_SCANNED, std::to_string(count));
}

void CProgressDisplay::SetArticlesSaved(std::int64_t count)
{
    m_pWindow->SetDlgItemText(res::IDC_ARTICLES_SAVED, std::to_string(count));
}

void CProgressDisplay::SetHistorySkipped(std::int64_t count)
{
    m_pWindow->SetDlgItemText(res::IDC_HISTORY_SKIPPED, std::to_string(count));
}

std::int64_t CProgressDisplay::Rate(std::int64_t bytes, std::int64_t seconds)
{
    return seconds == 0 ? 0 : bytes / seconds;
}

void CProgressDisplay::SetByteRate(int selector, CTime start, CTime end, std::int64_t bytes)
{
    SetByteRate(selector, end - start, bytes);
}

void CProgressDisplay::SetByteRate(int selector, std::int64_t seconds, std::int64_t bytes)
{
    int id = selector == 0 ? res::IDC_BYTES_PER_SEC : res::IDC_BINARY_BYTES_PER_SEC;
    // Plain digits, without separators: the console window reads this text back with atoll, which
    // would stop at a comma.
    m_pWindow->SetDlgItemText(id, std::to_string(Rate(bytes, seconds)));
}

std::int64_t CProgressDisplay::Percentage(std::int64_t done, std::int64_t total)
{
    // The product is made in 128 bits because done * 100 can overflow 64. The division truncates,
    // so 199 of 200 is 99, and total must not be 0.
    return static_cast<std::int64_t>(static_cast<__int128>(done) * 100 / total);
}

void CProgressDisplay::SetProgress(int bar, std::int64_t done, std::int64_t total, bool reset)
{
    int barId = bar == 0 ? res::IDC_GROUP_BAR : bar == 1 ? res::IDC_ARTICLE_BAR : res::IDC_LINES_BAR;
    int textId = barId + (res::IDC_GROUP_BAR_TEXT - res::IDC_GROUP_BAR);
    m_pWindow->Batch([&] {
        if (reset) {
            m_pWindow->SetProgressRange(barId, kBarRange);
            m_pWindow->SetProgressStep(barId, 1);
            m_pWindow->SetProgressPos(barId, 0);
            m_pWindow->SetDlgItemText(textId, "");
            return;
        }
        // An empty range shows as "0 of 1 (0%)", which also keeps Percentage from dividing by
        // zero.
        if (total == 0) {
            done = 0;
            total = 1;
        }
        std::int64_t pct = Percentage(done, total);
        // The bar's range is 0..100: a figure beyond it shows a full (or
        // empty) bar, while the text keeps the figure.
        m_pWindow->SetProgressPos(barId, int(pct < 0 ? 0 : pct > 100 ? 100 : pct));
        // Shown every tenth line of an article: made without printf.
        char text[96];
        // A 64-bit number takes at most 20 characters, sign included, so the whole text needs at
        // most 69 bytes. to_chars writes no terminator; the last memcpy brings it as its third
        // byte.
        char* at = std::to_chars(text, text + 24, done).ptr;
        std::memcpy(at, " of ", 4);
        at = std::to_chars(at + 4, at + 28, total).ptr;
        std::memcpy(at, " (", 2);
        at = std::to_chars(at + 2, at + 26, pct).ptr;
        std::memcpy(at, "%)", 3);
        m_pWindow->SetDlgItemText(textId, text);
    });
}

CString ShowableText(const CString& text)
{
    static const char kHex[] = "0123456789abcdef";
    CString out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Compared as unsigned: a signed char from 0x80 up would be negative and count as below
        // 0x20. Such bytes, UTF-8 among them, pass unchanged, while ESC (0x1B) becomes "\x1b".
        if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}
