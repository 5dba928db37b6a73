// Downloads the chosen article and feeds it line by line to a fresh decoder;
// counts bytes and rates, and records the saved file's name in the history.
// A part of a set is stored until its set is complete. A picture is saved
// only when the article ended with the whole of it written; a failed write
// ends the pass.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "decode/ArticleDecoder.h"
#include "decode/PartSets.h"
#include "filter/PartMarker.h"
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
CString CProcessGroups::PartKey(const CPartMarker& part, const CString& from)
{
    return part.rest + "\t" + WithoutLineEnd(from);
}
CString CProcessGroups::PartKey() const { return PartKey(m_part, m_strFrom); }

CString CProcessGroups::SavingTo(const CString& path, const CPartMarker* part)
{
    if (!part) return path;
    return path + " (part " + std::to_string(part->part) + " of " + std::to_string(part->total) + ")";
}
CString CProcessGroups::SavingTo(const CString& path) const { return SavingTo(path, m_bPart ? &m_part : nullptr); }

int CProcessGroups::FetchArticle() { return ReceiveArticle(Command("ARTICLE\r\n")); }

// Once a single picture's article has ended: the file saved under its
// final name, or nothing. A yEnc file is saved only when its sizes and CRCs
// vouch for every byte; otherwise the status line says why and nothing
// reaches the history, so a good repost is fetched later. Touches only the
// disk, so that it can run beside the job.
CProcessGroups::CSaveOutcome CProcessGroups::FinishPicture(CArticleDecoder& decoder)
{
    CSaveOutcome out;
    const CString& name = decoder.GetFileName();
    CArticleDecoder::Result verdict = decoder.Finish();
    if (decoder.WriteFailed()) {
        // The disk's fault: the pass ends.
        out.failurePath = decoder.FailurePath();
        out.failureText = decoder.FailureText();
        out.lost = true;
        return out;
    }
    if (decoder.GetKind() == CArticleDecoder::Kind::YEnc) {
        const CYEncInfo& info = decoder.YEncInfo();
        // A part alone is not the picture.
        const bool whole = !info.hasPart || (info.begin == 1 && info.end == info.size);
        if (verdict == CArticleDecoder::Result::Complete && !whole)
            verdict = CArticleDecoder::Result::Incomplete;
        if (verdict == CArticleDecoder::Result::CrcError) out.status = "CRC error in " + name;
        else if (verdict != CArticleDecoder::Result::Complete) out.status = "Incomplete " + name;
    }
    if (out.status.empty() && decoder.GetKind() != CArticleDecoder::Kind::None) {
        // Only a file under its final name is saved, and the history
        // records the name it really got; a picture that was there already
        // is recorded, not shown again.
        if (decoder.CommitPicture()) {
            out.name = MakeLower(decoder.FinalName());
            out.identical = decoder.IsIdentical();
            if (!out.identical) out.saved = decoder.FinalPath();
        } else if (decoder.WriteFailed()) {
            out.failurePath = decoder.FailurePath();
            out.failureText = decoder.FailureText();
        } else if (decoder.GetKind() == CArticleDecoder::Kind::YEnc) {
            out.status = "Unable to save " + decoder.FailurePath();
        }
    }
    out.lost = !name.empty() && out.name.empty();
    return out;
}

// A whole reply collected ahead, decoded and saved; on the saving thread.
CProcessGroups::CSaveOutcome CProcessGroups::SaveCollected(const CString& directory, const CArticleBody& body)
{
    CArticleDecoder decoder(directory);
    body.ForEachLine([&decoder](const char* data, std::size_t len) {
        decoder.ProcessLine(data, len);
        return !decoder.WriteFailed();
    });
    return FinishPicture(decoder);
}

// A picture saved goes into the history; one that was there already only
// when the history has lost its name (a pass killed before saving it), or
// every look at the same article would add it again.
void CProcessGroups::Record(const CString& name, bool identical)
{
    if (Recordable(name) && !(identical && m_HistList.Contains(name))) m_HistList.AddTail(name);
}

// Shows and records what saving a picture came to; 0 when a write failed
// (the pass ends, and the article is fetched again next time).
int CProcessGroups::ApplySave(const CSaveOutcome& out)
{
    if (!out.status.empty()) Display().SetStatusText(out.status);
    if (!out.failurePath.empty()) NoteWriteFailure(out.failurePath, out.failureText);
    m_bPictureLost = out.lost;
    Record(out.name, out.identical);
    // The window shows each picture as soon as it is on disk.
    if (!out.saved.empty()) m_pMainDlg->PostText(WM_PICTURE_SAVED, out.saved);
    return m_strFailure.empty() ? 1 : 0;  // a failed write has said so
}

bool CProcessGroups::CollectBody(const COverviewEntry& entry, CArticleBody& body)
{
    // Shown as the walk shows an article it downloads: the article asked
    // for ahead is all but always chosen.
    CProgressDisplay display = Display();
    const CString from = entry.from + "\r\n", subject = entry.subject + "\r\n";
    display.SetFromText(from);
    display.SetSubjectText(subject);
    CPartMarker marker;
    const bool part = m_settings.multiPart && FindPartMarker(subject, marker);
    const CString& dir = m_settings.downloadDirectory;
    // Later uuencoded parts do not name the file; the first one did.
    if (part) body.knownName = CPartSets().Name(PartKey(marker, from));
    CString name = body.knownName;
    if (!name.empty()) display.SetSavingTo(SavingTo(dir + name, &marker));
    const std::int64_t lines = std::strtoll(entry.lines.c_str(), nullptr, 10);
    // The server's size, bounded before any arithmetic: it may say anything.
    const std::int64_t announced = std::clamp<std::int64_t>(entry.bytes, 0, kCollectBytes);
    if (announced > 0) body.text.reserve(std::size_t(std::min<std::int64_t>(announced + announced / 32, kCollectBytes)));
    body.started = CTime::GetCurrentTime();
    bool stopped = false;
    std::int64_t count = 0;
    const CNntpSocket::TextLine got = m_pSocket->ReadText([&](const char* data, std::size_t len, std::size_t received) {
        if (m_bStop) {
            stopped = true;
            return false;
        }
        if (name.empty() && (CYEncDecoder::IsBeginLine(data, len) || (len >= 6 && std::memcmp(data, "begin ", 6) == 0))) {
            name = CArticleDecoder::NameInMarker(CString(data, len));
            if (!name.empty()) display.SetSavingTo(SavingTo(dir + name, part ? &marker : nullptr));
        }
        body.Add(data, len);
        ++count;
        m_nBytes += std::int64_t(received);
        if (count % 10 == 0) display.SetProgress(2, count, lines, false);
        return body.text.size() < kCollectBytes;
    });
    if (got == CNntpSocket::TextLost) m_bStop = 1;
    if (got == CNntpSocket::TextLost || stopped || m_bStop) return false;
    body.complete = got == CNntpSocket::TextEnd;
    return true;
}

void CProcessGroups::ShowTransfer() const
{
    CProgressDisplay display = Display();
    display.SetBytesTransferred(m_nBytes);
    display.SetByteRate(0, m_timeStart, CTime::GetCurrentTime(), m_nBytes);
    display.SetByteRate(1, m_nBinarySeconds, m_nBytes);
}

void CProcessGroups::SaveBehind(std::int64_t number, std::int64_t bookmarkBefore, CArticleBody body)
{
    CProgressDisplay display = Display();
    display.SetSavingTo("");
    display.SetProgress(2, 0, 0, true);
    m_nBinarySeconds += CTime::GetCurrentTime() - body.started;
    m_nPendingNumber = number;
    m_nPendingBookmark = bookmarkBefore;
    m_bSavePending = true;
    m_saver.Run([this, body = std::move(body)] {
        m_pendingSave = SaveCollected(m_settings.downloadDirectory, body);
    });
}

bool CProcessGroups::AwaitSave(CGroupVisit& visit)
{
    if (!m_bSavePending) return true;
    m_saver.Wait();
    m_bSavePending = false;
    const CSaveOutcome out = std::move(m_pendingSave);
    const bool done = CountSaved(ApplySave(out) != 0);
    ShowTransfer();
    if (done) {
        if (visit.toStore < m_nPendingNumber) visit.toStore = m_nPendingNumber;
    } else {
        // The article comes again next time; a catch-up still marks the rest.
        visit.toStore = m_bCatchUp ? visit.last : m_nPendingBookmark;
    }
    return done;
}

// A refusal counts as done, but a reply that never came (the connection
// gone, or given up waiting) does not: the article is fetched again in the
// next run. pBody: lines of the reply read before, and whether they were
// the whole of it.
int CProcessGroups::ReceiveArticle(const CString& status, const CArticleBody* pBody)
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
            const CString known = pBody ? pBody->knownName : CPartSets().Name(PartKey());
            if (!known.empty()) {
                display.SetSavingTo(SavingTo(m_settings.downloadDirectory + known));
                pathShown = true;
            }
        }
        const CTime bodyStart = pBody ? pBody->started : CTime::GetCurrentTime();
        std::int64_t lineCount = 0;
        // False when the line could not be written.
        auto decode = [&](const CString& line) {
            decoder.ProcessLine(line);
            if (decoder.WriteFailed()) {
                // A part's own file alone would not tell the user which
                // picture is held up.
                NoteWriteFailure(decoder.IsPart() ? PartFailure(decoder.FailurePath(), decoder.GetFileName())
                                                  : decoder.FailurePath(),
                                 decoder.FailureText());
                return false;
            }
            if (!pathShown && !decoder.GetPath().empty()) {
                display.SetSavingTo(SavingTo(decoder.GetPath()));
                pathShown = true;
            }
            ++lineCount;
            if (lineCount % 10 == 0) display.SetProgress(2, lineCount, m_nLines, false);
            return true;
        };
        bool more = !pBody || !pBody->complete;
        CString line;
        if (pBody) {
            pBody->ForEachLine([&](const char* data, std::size_t len) {
                line.assign(data, len);
                if (!decode(line)) result = 0;
                return result == 1;
            });
        }
        while (more && result == 1) {
            std::size_t received = 0;
            CNntpSocket::TextLine got = m_pSocket->ReadTextLine(line, &received);
            if (got == CNntpSocket::TextEnd) break;
            if (got == CNntpSocket::TextLost) m_bStop = 1;
            if (m_bStop) {
                result = 0;
                break;
            }
            if (!decode(line)) {
                result = 0;
                break;
            }
            m_nBytes += std::int64_t(received);
            DrainMessageQueue();
        }

        m_nBinarySeconds += CTime::GetCurrentTime() - bodyStart;
        ShowTransfer();

        if (result == 1) decoder.Finish();
        // A subject's marker makes a part only where the body agrees: a
        // collection's counter ("[03/12]") on a whole picture does not.
        if (result == 1 && decoder.IsPart()) {
            CString saved;  // the path of the picture this part completed
            bool identical = false;
            const CString name = SavePart(decoder, saved, identical);
            if (!m_strFailure.empty()) result = 0;  // a write failed: not done, fetched again
            Record(name, identical);
            if (!saved.empty()) m_pMainDlg->PostText(WM_PICTURE_SAVED, saved);
        } else if (result == 1) {
            result = ApplySave(FinishPicture(decoder));
        } else {
            m_bPictureLost = !decoder.GetFileName().empty();
        }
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

// The file a part's store refused, and the picture it holds up.
CString CProcessGroups::PartFailure(const CString& refused, const CString& name) const
{
    CString picture = name.empty() ? CPartSets().Name(PartKey()) : name;
    if (picture.empty()) picture = WithoutTrailingSpace(m_part.rest);
    return refused + " (part " + std::to_string(m_part.part) + " of " + std::to_string(m_part.total) + " of " +
           picture + ")";
}

// A part is stored once its own checks pass; the set's picture is saved
// when its last part arrives. Gives the name to record, or "", and the
// path the set's picture was saved to.
CString CProcessGroups::SavePart(CArticleDecoder& decoder, CString& saved, bool& identical)
{
    identical = false;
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
        part.begin = info.begin;
        part.fileSize = info.size;
        part.hasFileCrc = info.hasFileCrc;
        part.fileCrc = info.fileCrc;
    }
    part.pFile = &decoder.PartFile();
    part.size = decoder.PartSize();
    part.crc = decoder.PartCrc();
    const CString key = PartKey();
    CPartSets sets;
    CString refused;
    if (!sets.Store(key, m_part.part, m_part.total, part, std::time(nullptr), &refused)) {
        // A part lost here would leave its set short for good: the pass
        // ends, and the part comes again. The store's file alone would not
        // tell the user which picture is held up.
        const int error = errno;
        NoteWriteFailure(PartFailure(refused, part.name), std::strerror(error ? error : EIO));
        return "";
    }
    CString name, failedPath;
    int error = 0;
    const CPartSets::Outcome outcome =
        sets.Assemble(key, m_settings.downloadDirectory, name, &error, &failedPath, &identical);
    if (name.empty()) name = m_part.rest;  // a uuencoded set whose first part had no begin line
    m_bPictureLost = outcome == CPartSets::Outcome::CrcError || outcome == CPartSets::Outcome::Incomplete ||
                     outcome == CPartSets::Outcome::NotSaved;
    switch (outcome) {
    case CPartSets::Outcome::Saved:
        // A set whose picture was there already is recorded, not shown again.
        if (!identical) saved = m_settings.downloadDirectory + name;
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
