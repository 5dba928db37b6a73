// Downloads the chosen article and feeds it line by line to a fresh decoder;
// counts bytes and rates, and records the saved file's name in the history.
#include "decode/ArticleDecoder.h"
#include "display/ResourceIds.h"
#include "job/ProcessGroups.h"
#include "net/Reply.h"
#include "net/Socket.h"

namespace {

// Names the history leaves out: index pictures are fetched again whenever
// an article names one, and a name without a period names no picture.
bool Recordable(const CString& lowerName)
{
    return lowerName.find("index") == CString::npos && lowerName.find('.') != CString::npos;
}

}  // namespace

int CProcessGroups::FetchArticle()
{
    CProgressDisplay display = Display();
    int result = 1;
    m_pSocket->SendLine("ARTICLE\r\n");
    if (nntp::ReplyCode(m_pSocket->ReadLine()) == nntp::kArticleFollows) {
        display.SetSubjectText(m_strSubject);
        CArticleDecoder decoder(m_settings.downloadDirectory);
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
            decoder.ProcessLine(line);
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

        if (result == 1) {
            CString name;
            if (decoder.GetKind() == CArticleDecoder::Kind::YEnc)
                name = SaveYEnc(decoder);
            else
                name = MakeLower(decoder.GetFileName());
            if (Recordable(name)) m_HistList.AddTail(name);
        }
        display.SetSavingTo("");
    }
    display.SetProgress(2, 0, 0, true);
    return result;
}

// A yEnc file is saved only when its sizes and CRCs vouch for every byte;
// otherwise the status line says why and nothing reaches the history, so a
// good repost is fetched later. Gives the name to record, or "".
CString CProcessGroups::SaveYEnc(CArticleDecoder& decoder)
{
    const CYEncInfo& info = decoder.YEncInfo();
    const CString& name = decoder.GetFileName();
    CArticleDecoder::Result verdict = decoder.Finish();
    // A part alone is not the picture.
    const bool whole = !info.hasPart || (info.begin == 1 && info.end == info.size);
    if (verdict == CArticleDecoder::Result::Complete && !whole)
        verdict = CArticleDecoder::Result::Incomplete;
    if (verdict == CArticleDecoder::Result::CrcError) {
        Display().SetStatusText("CRC error in " + name);
        return "";
    }
    if (verdict != CArticleDecoder::Result::Complete) {
        Display().SetStatusText("Incomplete " + name);
        return "";
    }
    CString path;
    if (!SaveDecodedFile(m_settings.downloadDirectory, name, decoder.YEncBytes(), path)) {
        Display().SetStatusText("Unable to save " + path);
        return "";
    }
    return MakeLower(name);
}
