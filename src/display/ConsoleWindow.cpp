#include "display/ConsoleWindow.h"

#include <cinttypes>
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>

#include "display/ProgressDisplay.h"
#include "display/ResourceIds.h"

namespace {

// Header values keep their CR LF; a line of output shows them without it,
// and without any other line break a server might have slipped in.
// Any other control character (ESC, BEL, ...) from a subject or a name is
// shown escaped: a poster must not drive the user's terminal.
CString OneLine(CString text)
{
    text = WithoutLineEnd(std::move(text));
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return ShowableText(text);
}

// A bar's text, "done of total (p%)", back into its figures; false when the
// bar was reset (no text).
bool ParseBarText(const CString& text, std::int64_t& done, std::int64_t& total)
{
    long long d = 0, t = 0;
    if (std::sscanf(text.c_str(), "%lld of %lld", &d, &t) != 2) return false;
    done = d;
    total = t;
    return true;
}

CString Duration(std::int64_t seconds)
{
    char buf[32];
    if (seconds >= 3600)
        std::snprintf(buf, sizeof buf, "%" PRId64 ":%02d:%02d", seconds / 3600, int(seconds / 60 % 60),
                      int(seconds % 60));
    else
        std::snprintf(buf, sizeof buf, "%d:%02d", int(seconds / 60), int(seconds % 60));
    return buf;
}

// The rewritten line is drawn at most this often: a fast pass changes its
// figures thousands of times a second, more than a terminal can show.
constexpr std::chrono::milliseconds kRedrawEvery{100};

}  // namespace

CString CConsoleWindow::ProgressLine(const Progress& p, std::size_t width)
{
    CString line = "Group " + std::to_string(p.group) + " of " + std::to_string(p.groups);
    if (p.range > 0)
        line += ": " + CProgressDisplay::WithThousandsSeparators(p.judged) + " of " +
                CProgressDisplay::WithThousandsSeparators(p.range) + " articles (" +
                std::to_string(CProgressDisplay::Percentage(p.judged, p.range)) + "%)";
    line += ", " + (p.saved.empty() ? CString("0") : p.saved) + " saved";
    if (!p.bytesPerSec.empty())
        line += ", " + CProgressDisplay::WithThousandsSeparators(std::atoll(p.bytesPerSec.c_str())) +
                " bytes/s";
    if (p.secondsLeft >= 0) line += ", " + Duration(p.secondsLeft) + " left";
    if (width > 0 && line.size() > width) line.resize(width);
    return line;
}

void CConsoleWindow::Emit(const CString& text)
{
    if (m_mode == Mode::Terminal) {
        // The line goes above the progress line, which is drawn again below it.
        const bool shown = m_bProgressShown;
        ClearProgress();
        std::fprintf(m_pOut, "%s\n", text.c_str());
        if (shown) DrawProgress(true);
    } else {
        std::fprintf(m_pOut, "%s\n", text.c_str());
    }
    std::fflush(m_pOut);
}

void CConsoleWindow::PrintLine(const CString& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Emit(text);
}

void CConsoleWindow::SetDlgItemText(int id, const CString& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_texts[id] = text;
    switch (m_mode) {
    case Mode::Quiet:
        return;
    case Mode::Terminal:
        if (id == res::IDC_STATUS)
            Emit(OneLine(text));
        else
            TrackProgress(id, text);
        return;
    case Mode::Lines:
        break;
    }
    if (id == res::IDC_STATUS) {
        Emit(OneLine(text));
    } else if (id == res::IDC_SUBJECT && !text.empty()) {
        Emit("Subject: " + OneLine(text));
    } else if (id == res::IDC_SAVING_TO && !text.empty()) {
        Emit("Saving To: " + OneLine(text));
    }
}

void CConsoleWindow::TrackProgress(int id, const CString& text)
{
    Progress& p = m_progress;
    bool now = false;
    if (id == res::IDC_GROUP_BAR_TEXT) {
        std::int64_t group = 0, groups = 0;
        if (!ParseBarText(text, group, groups)) return;  // reset between groups
        now = group != p.group;
        p.group = group;
        p.groups = groups;
        p.judged = p.range = 0;
        p.secondsLeft = -1;
        m_nJudgedAtStart = -1;
        m_bProgressKnown = true;
    } else if (id == res::IDC_ARTICLE_BAR_TEXT) {
        if (!ParseBarText(text, p.judged, p.range)) return;
        const Clock::time_point t = Clock::now();
        if (m_nJudgedAtStart < 0 || p.judged < m_nJudgedAtStart) {
            m_nJudgedAtStart = p.judged;
            m_groupStart = t;
            p.secondsLeft = -1;
        } else {
            // The walk's pace so far in this group, at least a second of it.
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(t - m_groupStart).count();
            const std::int64_t done = p.judged - m_nJudgedAtStart;
            if (elapsed >= 1000 && done > 0)
                p.secondsLeft = (p.range - p.judged) * elapsed / done / 1000;
        }
    } else if (id == res::IDC_ARTICLES_SAVED) {
        p.saved = text;
    } else if (id == res::IDC_BYTES_PER_SEC) {
        p.bytesPerSec = text;
    } else {
        return;
    }
    if (m_bProgressKnown) DrawProgress(now);
}

std::size_t CConsoleWindow::Columns() const
{
    winsize size{};
    if (::ioctl(::fileno(m_pOut), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void CConsoleWindow::DrawProgress(bool now)
{
    const Clock::time_point t = Clock::now();
    if (!now && m_bProgressShown && t - m_lastDrawn < kRedrawEvery) return;
    m_lastDrawn = t;
    // One column short of the width: a line that fills the last column
    // makes some terminals wrap, and the next rewrite would miss it.
    std::fprintf(m_pOut, "\r%s\x1b[K", ProgressLine(m_progress, Columns() - 1).c_str());
    std::fflush(m_pOut);
    m_bProgressShown = true;
}

void CConsoleWindow::ClearProgress()
{
    if (!m_bProgressShown) return;
    std::fputs("\r\x1b[K", m_pOut);
    m_bProgressShown = false;
}

CString CConsoleWindow::GetDlgItemText(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts[id];
}

void CConsoleWindow::PostMessage(unsigned msg, WPARAM, LPARAM)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_posted[msg];
    m_cond.notify_all();
}

void CConsoleWindow::MessageBox(const CString& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Emit(OneLine(text));
}

void CConsoleWindow::WaitFor(unsigned msg)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [&] { return m_posted[msg] > 0; });
}

void CConsoleWindow::PrintSummary()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ClearProgress();
    m_bProgressKnown = false;
    auto figure = [&](int id) { return m_texts.count(id) ? m_texts[id] : CString("0"); };
    Emit("Articles Scanned: " + figure(res::IDC_ARTICLES_SCANNED));
    Emit("Articles Saved: " + figure(res::IDC_ARTICLES_SAVED));
    Emit("History Files Skipped: " + figure(res::IDC_HISTORY_SKIPPED));
    Emit("Bytes Transferred: " + figure(res::IDC_BYTES_TRANSFERRED));
    Emit("Bytes/Sec: " + figure(res::IDC_BYTES_PER_SEC));
    Emit("Binary Bytes/Sec: " + figure(res::IDC_BINARY_BYTES_PER_SEC));
    Emit(m_texts.count(res::IDC_STATUS) ? OneLine(m_texts[res::IDC_STATUS]) : CString("  Ready..."));
}
