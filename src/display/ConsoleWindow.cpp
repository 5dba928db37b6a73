#include "display/ConsoleWindow.h"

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

}  // namespace

void CConsoleWindow::PrintLine(const CString& text)
{
    std::fprintf(m_pOut, "%s\n", text.c_str());
    std::fflush(m_pOut);
}

void CConsoleWindow::SetDlgItemText(int id, const CString& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_texts[id] = text;
    if (id == res::IDC_STATUS) {
        PrintLine(OneLine(text));
    } else if (id == res::IDC_SUBJECT && !text.empty()) {
        PrintLine("Subject: " + OneLine(text));
    } else if (id == res::IDC_SAVING_TO && !text.empty()) {
        PrintLine("Saving To: " + OneLine(text));
    }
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
    PrintLine(OneLine(text));
}

void CConsoleWindow::WaitFor(unsigned msg)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [&] { return m_posted[msg] > 0; });
}

void CConsoleWindow::PrintSummary()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto figure = [&](int id) { return m_texts.count(id) ? m_texts[id] : CString("0"); };
    PrintLine("Articles Scanned: " + figure(res::IDC_ARTICLES_SCANNED));
    PrintLine("Articles Saved: " + figure(res::IDC_ARTICLES_SAVED));
    PrintLine("History Files Skipped: " + figure(res::IDC_HISTORY_SKIPPED));
    PrintLine("Bytes Transferred: " + figure(res::IDC_BYTES_TRANSFERRED));
    PrintLine("Bytes/Sec: " + figure(res::IDC_BYTES_PER_SEC));
    PrintLine("Binary Bytes/Sec: " + figure(res::IDC_BINARY_BYTES_PER_SEC));
    PrintLine(m_texts.count(res::IDC_STATUS) ? OneLine(m_texts[res::IDC_STATUS]) : CString("  Ready..."));
}
