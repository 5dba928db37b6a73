/*
 * Records what code under test does to a window, for the test to look at later. Setting a text or
 * bar, posting and showing a box each update a store of their own and add a line to one common
 * log, which keeps the order between different kinds of call. Tests read copies of these stores,
 * or block in WaitForPosted until a post wakes them. One mutex guards everything.
 */
#include "support/TestWindow.h"

void CTestWindow::SetDlgItemText(int id, const CString& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_texts[id] = text;
    m_log.push_back("text " + std::to_string(id) + " " + text);
}

CString CTestWindow::GetDlgItemText(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A control that was never given a text reads as empty, since operator[] adds an empty entry.
    // Reading leaves no line in the log.
    return m_texts[id];
}

void CTestWindow::SetProgressRange(int id, std::uint32_t packedRange)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bars[id].range = packedRange;
    m_log.push_back("range " + std::to_string(id) + " " + std::to_string(packedRange));
}

void CTestWindow::SetProgressStep(int id, int step)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bars[id].step = step;
    m_log.push_back("step " + std::to_string(id) + " " + std::to_string(step));
}

void CTestWindow::SetProgressPos(int id, int pos)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bars[id].pos = pos;
    m_log.push_back("pos " + std::to_string(id) + " " + std::to_string(pos));
}

void CTestWindow::PostMessage(unsigned msg, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_posted.push_back({msg, wParam, lParam});
    m_log.push_back("post " + std::to_string(msg));
    m_cond.notify_all();
}

void CTestWindow::PostText(unsigned msg, const CString& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A text post is also recorded as a plain message with zero parameters, so CountPosted and
    // WaitForPosted count both kinds.
    m_posted.push_back({msg, 0, 0});
    m_postedTexts.emplace_back(msg, text);
    m_log.push_back("post " + std::to_string(msg) + " " + text);
    m_cond.notify_all();
}

std::vector<std::string> CTestWindow::PostedTexts(unsigned msg)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> texts;
    for (const auto& [m, text] : m_postedTexts)
        if (m == msg) texts.push_back(text);
    return texts;
}

void CTestWindow::MessageBox(const CString& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_boxes.push_back(text);
    m_log.push_back("box " + text);
}

// Must not lock here: GetDlgItemText takes m_mutex, which is not recursive.
std::string CTestWindow::Text(int id) { return GetDlgItemText(id); }

CTestWindow::Bar CTestWindow::BarOf(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bars[id];
}

std::vector<CTestWindow::Posted> CTestWindow::PostedMessages()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_posted;
}

std::vector<std::string> CTestWindow::MessageBoxes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_boxes;
}

std::vector<std::string> CTestWindow::Log()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

std::vector<std::string> CTestWindow::TextsOf(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The space after the number keeps control 1 from matching control 12: "text 1 " is no prefix
    // of "text 12 abc". An empty text still counts, as an empty string.
    std::string prefix = "text " + std::to_string(id) + " ";
    std::vector<std::string> out;
    for (const std::string& l : m_log)
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l.substr(prefix.size()));
    return out;
}

std::size_t CTestWindow::CountPosted(unsigned msg)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t n = 0;
    for (const Posted& p : m_posted) n += p.msg == msg;
    return n;
}

bool CTestWindow::WaitForPosted(unsigned msg, std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts everything posted since the last Clear, including posts made before this call: with
    // count 2 and one already recorded, one more is enough. It counts for itself because
    // CountPosted would lock the mutex a second time.
    return m_cond.wait_for(lock, timeout, [&] {
        std::size_t n = 0;
        for (const Posted& p : m_posted) n += p.msg == msg;
        return n >= count;
    });
}

void CTestWindow::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // All the stores go under one lock, so another thread's call falls wholly before or after the
    // clearing.
    m_texts.clear();
    m_bars.clear();
    m_posted.clear();
    m_postedTexts.clear();
    m_boxes.clear();
    m_log.clear();
}
