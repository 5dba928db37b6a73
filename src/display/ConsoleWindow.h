// The progress display as lines of text, for the console front end. As
// lines (a pipe, a file, cron, systemd): every status text on a line of its
// own exactly as the status line shows it, the current article's subject
// and saved path as they change, a message box as a line. On a terminal:
// the status texts and message boxes still each on a line, and below them
// one line rewritten in place with where the pass is (group k of n, the
// articles judged of the group's range, saved, the rate, the time left).
// Quiet: only message boxes and the summary. The window's texts are kept
// so the counters can be shown at the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>

#include "display/WindowCalls.h"

class CConsoleWindow : public IWindowCalls {
public:
    enum class Mode { Lines, Terminal, Quiet };

    explicit CConsoleWindow(std::FILE* out, Mode mode = Mode::Lines) : m_pOut(out), m_mode(mode) {}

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

    // The progress line for these figures, at most width characters (0:
    // any). secondsLeft below 0: not known yet.
    struct Progress {
        std::int64_t group = 0, groups = 0;
        std::int64_t judged = 0, range = 0;
        CString saved, bytesPerSec;
        std::int64_t secondsLeft = -1;
    };
    static CString ProgressLine(const Progress& progress, std::size_t width);

private:
    using Clock = std::chrono::steady_clock;

    // Callers hold m_mutex.
    void Emit(const CString& text);
    void TrackProgress(int id, const CString& text);
    void DrawProgress(bool now);
    void ClearProgress();
    std::size_t Columns() const;

    std::FILE* m_pOut;
    const Mode m_mode;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::map<int, CString> m_texts;
    std::map<unsigned, int> m_posted;

    // The terminal's progress line.
    Progress m_progress;
    bool m_bProgressShown = false;
    bool m_bProgressKnown = false;
    Clock::time_point m_lastDrawn{};
    // Where the group's walk was when the estimate began.
    Clock::time_point m_groupStart{};
    std::int64_t m_nJudgedAtStart = -1;
};
