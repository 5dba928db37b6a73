// The progress display as lines of text, for the console front end: every
// status text on a line of its own exactly as the status line shows it, the
// current article's subject and saved path as they change, a message box as
// a line. The window's texts are kept so the counters can be shown at the end.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>

#include "display/WindowCalls.h"

class CConsoleWindow : public IWindowCalls {
public:
    explicit CConsoleWindow(std::FILE* out) : m_pOut(out) {}

    void SetDlgItemText(int id, const CString& text) override;
    CString GetDlgItemText(int id) override;
    void SetProgressRange(int, std::uint32_t) override {}
    void SetProgressStep(int, int) override {}
    void SetProgressPos(int, int) override {}
    void PostMessage(unsigned msg, WPARAM wParam, LPARAM lParam) override;
    void MessageBox(const CString& text) override;

    // Waits until msg has been posted.
    void WaitFor(unsigned msg);
    // The counters, then the status line once more, so that the last line
    // tells how the pass ended.
    void PrintSummary();
    void PrintLine(const CString& text);

private:
    std::FILE* m_pOut;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::map<int, CString> m_texts;
    std::map<unsigned, int> m_posted;
};
