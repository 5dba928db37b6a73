// Downloads the chosen article and feeds it line by line to a fresh decoder;
// counts bytes and rates, and records the saved file's name in the history.
#include <memory>

#include "decode/UUDecoder.h"
#include "display/ResourceIds.h"
#include "job/ProcessGroups.h"
#include "net/Reply.h"
#include "net/Socket.h"

int CProcessGroups::FetchArticle() { return FetchArticle("ARTICLE\r\n"); }

int CProcessGroups::FetchArticle(const CString& request)
{
    m_pSocket->SendLine(request);
    int result = ReceiveArticle(m_pSocket->ReadLine());
    m_decodeWorker.Drain();  // run on its own, the step leaves the file whole
    return result;
}

// A refusal counts as done, but a reply that never came (the connection
// gone, or given up waiting) does not: the article is fetched again in the
// next run.
int CProcessGroups::ReceiveArticle(const CString& status)
{
    CProgressDisplay display = Display();
    int result = 1;
    if (status.empty()) {
        m_bStop = 1;
        result = 0;
    } else if (nntp::ReplyCode(status) == nntp::kArticleFollows) {
        display.SetSubjectText(m_strSubject);
        auto decoder = std::make_unique<CUUDecoder>(m_settings.downloadDirectory);
        CString fileName;  // the decoder's, once it has gone to the worker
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
            // Up to its begin line the article is looked at here, so that
            // the file's path shows at once; the rest is decoded on the
            // worker while the next lines arrive.
            if (pathShown) {
                m_decodeWorker.Add(line);
            } else {
                // An earlier article still being written may have named
                // the same file: it is finished before this one opens it.
                if (line.compare(0, 6, "begin ") == 0) m_decodeWorker.Drain();
                decoder->ProcessLine(line.c_str());
                if (!decoder->GetPath().empty()) {
                    display.SetSavingTo(decoder->GetPath());
                    pathShown = true;
                    fileName = decoder->GetFileName();
                    m_decodeWorker.Start(std::move(decoder));
                }
            }
            ++lineCount;
            m_nBytes += std::int64_t(received);
            if (lineCount % 10 == 0) display.SetProgress(2, lineCount, m_nLines, false);
            DrainMessageQueue();
        }
        if (pathShown) m_decodeWorker.End();

        display.SetBytesTransferred(m_nBytes);
        const CTime now = CTime::GetCurrentTime();
        display.SetByteRate(0, m_timeStart, now, m_nBytes);
        m_nBinarySeconds += now - bodyStart;
        display.SetByteRate(1, m_nBinarySeconds, m_nBytes);

        CString name = MakeLower(pathShown ? fileName : decoder->GetFileName());
        if (result == 1 && name.find("index") == CString::npos && name.find('.') != CString::npos)
            m_HistList.AddTail(name);
        display.SetSavingTo("");
    }
    display.SetProgress(2, 0, 0, true);
    return result;
}

bool CProcessGroups::SkipReply(const CString& status)
{
    if (status.empty()) {
        m_bStop = 1;
        return false;
    }
    if (nntp::ReplyCode(status) != nntp::kArticleFollows) return true;
    CString line;
    for (;;) {
        std::size_t received = 0;
        CNntpSocket::TextLine got = m_pSocket->ReadTextLine(line, &received);
        if (got == CNntpSocket::TextEnd) return true;
        if (got == CNntpSocket::TextLost) m_bStop = 1;
        if (m_bStop) return false;
        m_nBytes += std::int64_t(received);
        DrainMessageQueue();
    }
}
