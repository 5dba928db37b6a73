// Downloads the chosen article and feeds it line by line to a fresh decoder;
// counts bytes and rates, and records the saved file's name in the history.
#include "decode/UUDecoder.h"
#include "display/ResourceIds.h"
#include "job/ProcessGroups.h"
#include "net/Reply.h"
#include "net/Socket.h"

int CProcessGroups::FetchArticle()
{
    CProgressDisplay display = Display();
    int result = 1;
    m_pSocket->SendLine("ARTICLE\r\n");
    if (nntp::ReplyCode(m_pSocket->ReadLine()) == nntp::kArticleFollows) {
        display.SetSubjectText(m_strSubject);
        CUUDecoder decoder(m_settings.downloadDirectory);
        bool pathShown = false;
        bool written = false;  // the decoded data reached its end and the file is closed
        const CTime bodyStart = CTime::GetCurrentTime();
        std::int64_t lineCount = 0;
        CString line;
        for (;;) {
            std::size_t received = 0;
            CNntpSocket::TextLine got = m_pSocket->ReadTextLine(line, &received);
            if (got == CNntpSocket::TextEnd) break;
            if (got == CNntpSocket::TextLost) m_bStop = 1;
            if (m_bStop) {
                result = 0;
                break;
            }
            decoder.ProcessLine(line.c_str());
            if (decoder.State() == CUUDecoder::ExpectingEnd) written = true;
            if (!pathShown && !decoder.GetPath().empty()) {
                display.SetSavingTo(decoder.GetPath());
                pathShown = true;
            }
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

        // The window shows each picture as soon as it is on disk.
        if (written) m_pMainDlg->PostText(WM_PICTURE_SAVED, decoder.GetPath());

        CString name = MakeLower(decoder.GetFileName());
        if (result == 1 && name.find("index") == CString::npos && name.find('.') != CString::npos)
            m_HistList.AddTail(name);
        display.SetSavingTo("");
    }
    display.SetProgress(2, 0, 0, true);
    return result;
}
