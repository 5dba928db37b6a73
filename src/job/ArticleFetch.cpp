// Downloads the chosen article and feeds it line by line to a fresh decoder;
// counts bytes and rates, and records the saved file's name in the history.
// A part of a set is stored until its set is complete. A picture is saved
// only when the article ended with the whole of it written; a failed write
// ends the pass.
#include <cerrno>
#include <cstring>
#include <ctime>

#include "decode/ArticleDecoder.h"
#include "decode/PartSets.h"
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

CString WithoutTrailingSpace(CString text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}

}  // namespace

// The poster is part of the key: two posters' "pic.jpg (1/2)" are two sets.
CString CProcessGroups::PartKey() const { return m_part.rest + "\t" + WithoutLineEnd(m_strFrom); }

CString CProcessGroups::SavingTo(const CString& path) const
{
    if (!m_bPart) return path;
    return path + " (part " + std::to_string(m_part.part) + " of " + std::to_string(m_part.total) + ")";
}

int CProcessGroups::FetchArticle() { return ReceiveArticle(Command("ARTICLE\r\n")); }

// A refusal counts as done, but a reply that never came (the connection
// gone, or given up waiting) does not: the article is fetched again in the
// next run.
int CProcessGroups::ReceiveArticle(const CString& status)
{
    CProgressDisplay display = Display();
    int result = 1;
    m_bPictureLost = false;
    // No reply at all (the connection ended, a stop, a time-out, or a
    // session that failed before sending): the article was not fetched.
    if (status.empty()) {
        result = 0;
    } else if (nntp::ReplyCode(status) == nntp::kArticleFollows) {
        display.SetSubjectText(m_strSubject);
        CArticleDecoder decoder(m_settings.downloadDirectory, m_bPart);
        bool pathShown = false;
        if (m_bPart) {
            // Later uuencoded parts do not name the file; the first one did.
            const CString known = CPartSets().Name(PartKey());
            if (!known.empty()) {
                display.SetSavingTo(SavingTo(m_settings.downloadDirectory + known));
                pathShown = true;
            }
        }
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
            if (decoder.WriteFailed()) {
                NoteWriteFailure(decoder.UUFile().FailurePath(), decoder.UUFile().FailureText());
                result = 0;
                break;
            }
            if (!pathShown && !decoder.GetPath().empty()) {
                display.SetSavingTo(SavingTo(decoder.GetPath()));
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

        CString saved;  // the path of the picture this article completed
        if (result == 1) {
            CString name;
            if (m_bPart) {
                name = SavePart(decoder, saved);
            } else if (decoder.GetKind() == CArticleDecoder::Kind::YEnc) {
                name = SaveYEnc(decoder, saved);
            } else {
                // Only a file under its final name is saved, and the
                // history records the name it really got.
                CUUDecoder& uu = decoder.UUFile();
                if (uu.IsComplete() && !uu.Commit() && uu.WriteFailed()) {
                    NoteWriteFailure(uu.FailurePath(), uu.FailureText());
                    result = 0;
                }
                if (uu.IsCommitted()) {
                    name = MakeLower(uu.FinalName());
                    saved = uu.FinalPath();
                }
            }
            if (!m_strFailure.empty()) result = 0;  // a write failed: not done, fetched again
            // A part stored counts; SavePart says when a part, or the set
            // it completed, came to nothing.
            if (!m_bPart) m_bPictureLost = !decoder.GetFileName().empty() && name.empty();
            if (Recordable(name)) m_HistList.AddTail(name);
        } else {
            m_bPictureLost = !decoder.GetFileName().empty();
        }
        // The window shows each picture as soon as it is on disk.
        if (!saved.empty()) m_pMainDlg->PostText(WM_PICTURE_SAVED, saved);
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

// A yEnc file is saved only when its sizes and CRCs vouch for every byte;
// otherwise the status line says why and nothing reaches the history, so a
// good repost is fetched later. Gives the name to record, or "", and the
// path saved to.
CString CProcessGroups::SaveYEnc(CArticleDecoder& decoder, CString& saved)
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
    int error = 0;
    if (!SaveDecodedFile(m_settings.downloadDirectory, name, decoder.YEncBytes(), path, &error)) {
        if (error != 0) {
            NoteWriteFailure(path, std::strerror(error));  // the disk's fault: the pass ends
        } else {
            Display().SetStatusText("Unable to save " + path);
        }
        return "";
    }
    saved = path;
    return MakeLower(path.substr(m_settings.downloadDirectory.size()));
}

// A part is stored once its own checks pass; the set's picture is saved
// when its last part arrives. Gives the name to record, or "", and the
// path the set's picture was saved to.
CString CProcessGroups::SavePart(CArticleDecoder& decoder, CString& saved)
{
    CPartData part;
    part.name = decoder.GetFileName();
    if (decoder.GetKind() == CArticleDecoder::Kind::YEnc) {
        const CArticleDecoder::Result verdict = decoder.Finish();
        if (verdict == CArticleDecoder::Result::CrcError) {
            Display().SetStatusText("CRC error in " + part.name);
            m_bPictureLost = true;
            return "";
        }
        if (verdict != CArticleDecoder::Result::Complete) {
            Display().SetStatusText("Incomplete " + part.name);
            m_bPictureLost = true;
            return "";
        }
        const CYEncInfo& info = decoder.YEncInfo();
        part.yenc = true;
        part.bytes = std::move(decoder.YEncBytes());
        part.begin = info.hasPart ? info.begin : 1;
        part.fileSize = info.hasPart ? info.size : std::int64_t(part.bytes.size());
        part.hasFileCrc = info.hasFileCrc;
        part.fileCrc = info.fileCrc;
    } else {
        part.bytes = std::move(decoder.BodyLines());
    }
    const CString key = PartKey();
    CPartSets sets;
    CString refused;
    if (!sets.Store(key, m_part.part, m_part.total, part, std::time(nullptr), &refused)) {
        // A part lost here would leave its set short for good: the pass
        // ends, and the part comes again. The store's file alone would not
        // tell the user which picture is held up.
        const int error = errno;
        CString picture = part.name.empty() ? sets.Name(key) : part.name;
        if (picture.empty()) picture = WithoutTrailingSpace(m_part.rest);
        NoteWriteFailure(refused + " (part " + std::to_string(m_part.part) + " of " +
                             std::to_string(m_part.total) + " of " + picture + ")",
                         std::strerror(error ? error : EIO));
        return "";
    }
    CString name, failedPath;
    int error = 0;
    const CPartSets::Outcome outcome =
        sets.Assemble(key, m_settings.downloadDirectory, name, &error, &failedPath);
    if (name.empty()) name = m_part.rest;  // a uuencoded set whose first part had no begin line
    m_bPictureLost = outcome == CPartSets::Outcome::CrcError || outcome == CPartSets::Outcome::Incomplete ||
                     outcome == CPartSets::Outcome::NotSaved;
    switch (outcome) {
    case CPartSets::Outcome::Saved:
        saved = m_settings.downloadDirectory + name;
        return MakeLower(name);
    case CPartSets::Outcome::CrcError: Display().SetStatusText("CRC error in " + name); break;
    case CPartSets::Outcome::Incomplete: Display().SetStatusText("Incomplete " + name); break;
    case CPartSets::Outcome::NotSaved: Display().SetStatusText("Unable to save " + name); break;
    case CPartSets::Outcome::WriteFailed:
        // The pass ends; the set stays, and this last part comes again.
        NoteWriteFailure(failedPath, std::strerror(error));
        break;
    case CPartSets::Outcome::Waiting: break;
    }
    return "";
}

// Sets whose last parts never came are given up after a while: the server
// has expired the rest by then.
void CProcessGroups::DropOldSets()
{
    CPartSets sets;
    for (const CString& name : sets.DropOlderThan(std::time(nullptr), CPartSets::kMaxAge))
        Display().SetStatusText("Dropped incomplete " + name);
}
