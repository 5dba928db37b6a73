// The progress display the download job writes to: the status line, the
// current article's subject, sender and saved file, the cumulative counters, two byte
// rates and three progress bars with their "done of total" texts. It holds
// no state: every figure is passed in; rates and percentages are computed
// here. It reaches the window only through the window calls, so it needs no
// toolkit and every text it shows can be checked without a display.
#pragma once

#include <cstdint>

#include "platform/String.h"
#include "platform/Time.h"
#include "display/WindowCalls.h"

class CProgressDisplay {
public:
    explicit CProgressDisplay(IWindowCalls* window) : m_pWindow(window) {}

    void SetStatusText(const CString& text);
    void SetSubjectText(const CString& text);
    void SetFromText(const CString& text);
    // "Saving To": the path of the file the current article is saved to.
    void SetSavingTo(const CString& path);
    void SetBytesTransferred(std::int64_t count);
    void SetArticlesScanned(std::int64_t count);
    void SetArticlesSaved(std::int64_t count);
    void SetHistorySkipped(std::int64_t count);
    // Selector 0: "Bytes/Sec"; 1: "Binary Bytes/Sec".
    void SetByteRate(int selector, CTime start, CTime end, std::int64_t bytes);
    void SetByteRate(int selector, std::int64_t seconds, std::int64_t bytes);
    // Bar 0: group progress; 1: article progress; any other: lines decoded.
    void SetProgress(int bar, std::int64_t done, std::int64_t total, bool reset);

    IWindowCalls* Window() const { return m_pWindow; }

    // The formats, for anyone who shows the same figures elsewhere.
    static CString WithThousandsSeparators(std::int64_t count);
    static std::int64_t Rate(std::int64_t bytes, std::int64_t seconds);
    static std::int64_t Percentage(std::int64_t done, std::int64_t total);

private:
    IWindowCalls* m_pWindow;
};

// A text from a server or a poster as it may be shown: every control
// character (below 0x20, and 0x7F) written as "\xNN", so that none reaches
// a terminal or a window raw.
CString ShowableText(const CString& text);
