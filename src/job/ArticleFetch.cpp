// Downloads the chosen article and feeds it line by line to a fresh decoder;
// counts bytes and rates, and records the saved file's name in the history.
// A picture is saved only when the article ended with the whole of it
// written; a failed write ends the pass.
#include "decode/UUDecoder.h"
#include "display/ResourceIds.h"
#include "job/ProcessGroups.h"
#include "net/Reply.h"
#include "net/Socket.h"

int CProcessGroups::FetchArticle()
{
    CProgressDisplay display = Display();
    int result = 1;
    m_bPictureLost = false;
    m_pSocket->SendLine("ARTICLE\r\n");
    const CString status = m_pSocket->ReadLine();
    // No reply at all (the connection ended, a stop, a time-out): the
    // article was not fetched, and is not done.
    if (!m_pSocket->IsConnected() && status.empty()) result = 0;
    if (nntp::ReplyCode(status) == nntp::kArticleFollows) {
        display.SetSubjectText(m_strSubject);
        CUUDecoder decoder(m_settings.downloadDirectory);
        bool pathShown = false;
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
            if (decoder.WriteFailed()) {
                NoteWriteFailure(decoder.GetPath(), decoder.FailureText());
                result = 0;
                break;
            }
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

        // Only a file under its final name is saved, and the history
        // records the name it really got.
        if (result == 1 && decoder.IsComplete() && !decoder.Commit() && decoder.WriteFailed()) {
            NoteWriteFailure(decoder.GetPath(), decoder.FailureText());
            result = 0;
        }
        m_bPictureLost = !decoder.GetFileName().empty() && !decoder.IsCommitted();
        CString name = MakeLower(decoder.FinalName());
        if (decoder.IsCommitted() && name.find("index") == CString::npos &&
            name.find('.') != CString::npos)
            m_HistList.AddTail(name);
        display.SetSavingTo("");
    }
    display.SetProgress(2, 0, 0, true);
    return result;
}
