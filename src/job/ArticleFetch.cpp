// Downloads the chosen article and feeds it line by line to a fresh decoder;
// counts bytes and rates, and records the saved file's name in the history.
#include <cstdlib>

#include "decode/UUDecoder.h"
#include "job/ProcessGroups.h"
#include "net/Socket.h"
#include "resources/ResourceIds.h"

int CProcessGroups::FetchArticle()
{
    CProgressDisplay display = Display();
    int result = 1;
    m_pSocket->SendLine("ARTICLE\r\n");
    if (std::strtoll(m_pSocket->ReadLine().c_str(), nullptr, 10) == 220) {
        CDisplayTarget target(m_pMainDlg, res::IDC_SAVING_TO);
        display.SetSubjectText(m_strSubject);
        CUUDecoder decoder(&target);
        const CTime bodyStart = CTime::GetCurrentTime();
        std::int64_t lineCount = 0;
        for (;;) {
            CString line = m_pSocket->ReadLine();
            if (line == ".\r\n") break;
            if (!IsConnected()) m_bStop = 1;
            if (m_bStop) {
                result = 0;
                break;
            }
            const std::size_t received = line.size();
            // The server doubles a period that begins a line; only the
            // terminating line begins with a single one.
            decoder.ProcessLine(line.c_str() + (line.compare(0, 2, "..") == 0 ? 1 : 0));
            ++lineCount;
            m_nBytes += std::int64_t(received);
            if (lineCount % 10 == 0) display.SetProgress(2, lineCount, m_nLines, false);
            DrainMessageQueue();
        }

        display.SetBytesTransferred(m_nBytes);
        const CTime now = CTime::GetCurrentTime();
        display.SetByteRate(0, m_timeStart, now, m_nBytes);
        m_nBinarySeconds += now - bodyStart;
        display.SetByteRate(1, m_nBinarySeconds, m_nBytes);

        CString path = target.GetWindowText();
        std::size_t slash = path.find_last_of("/\\");
        CString name = MakeLower(slash == CString::npos ? path : path.substr(slash + 1));
        if (result == 1 && name.find("index") == CString::npos && name.find('.') != CString::npos)
            m_HistList.AddTail(name);
        target.SetWindowText("");
    }
    display.SetProgress(2, 0, 0, true);
    return result;
}
