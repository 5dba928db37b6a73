#include "job/Saver.h"

#include <cassert>
#include <cerrno>
#include <cstring>

#include "decode/PartSets.h"

namespace {

using Verdict = CSaveResult::Verdict;

CString WithoutTrailingSpace(CString text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}

}  // namespace

void CSaver::SetFolders(CString directory, CString partsFolder)
{
    m_thread.Wait();
    m_strDirectory = std::move(directory);
    m_strPartsFolder = std::move(partsFolder);
}

void CSaver::UseContentIndex(history::CContentIndex* index, bool skipSame)
{
    m_thread.Wait();
    m_check.pIndex = index;
    m_check.skipSame = skipSame;
}

// The picture's own name held (the same picture fetched again) is the
// old rule's: the file there is compared byte for byte, or the name numbered.
bool CSaver::CContentCheck::Held(std::int64_t size, const unsigned char* sha256, const CString& name,
                                 CString& heldAs)
{
    if (!pIndex || !skipSame) return false;
    history::CDigest digest;
    std::memcpy(digest.data(), sha256, digest.size());
    CString found;
    if (!pIndex->Find(size, digest, found) || found == name) return false;
    held = true;
    heldName = heldAs = found;
    ownName = name;
    return true;
}

void CSaver::CContentCheck::Saved(std::int64_t size, const unsigned char* sha256, const CString& finalName)
{
    if (!pIndex) return;
    history::CDigest digest;
    std::memcpy(digest.data(), sha256, digest.size());
    pIndex->Add(size, digest, finalName);
}

CString CSaver::StatusText(const CSaveResult& result)
{
    switch (result.verdict) {
    case Verdict::CrcError: return "CRC error in " + result.name;
    case Verdict::Incomplete: return "Incomplete " + result.name;
    case Verdict::NotSaved: return "Unable to save " + result.path;
    case Verdict::WriteFailed: return "Unable to write " + result.path + ": " + result.reason;
    case Verdict::AlreadySaved: return "Already saved as " + result.held;
    default: return CString();
    }
}

void CSaver::Begin(const CArticle& article, CArticleBody first)
{
    m_thread.Wait();
    assert(!m_bPending);
    m_article = article;
    m_result = CSaveResult();
    m_bFinished = false;
    m_pDecoder = std::make_unique<CArticleDecoder>(m_strDirectory, article.bPart, m_strPartsFolder);
    m_bPending = true;
    Hand(std::move(first));
}

bool CSaver::Continue(CArticleBody piece)
{
    m_thread.Wait();
    if (m_bFinished) return false;
    Hand(std::move(piece));
    return true;
}

void CSaver::Hand(CArticleBody piece)
{
    m_thread.Run([this, piece = std::move(piece)] {
        Feed(piece);
        if (!m_bFinished && piece.complete) Finish();
    });
}

void CSaver::Abandon()
{
    m_thread.Wait();
    m_pDecoder.reset();  // its unnamed files go with it
    m_bPending = m_bPending && m_bFinished;
}

CSaveResult CSaver::Result()
{
    m_thread.Wait();
    assert(m_bFinished);
    m_bPending = false;
    return std::move(m_result);
}

CSaveResult CSaver::SaveDecoded(const CArticle& article, std::unique_ptr<CArticleDecoder> decoder,
                                CArticleDecoder::Result verdict)
{
    m_thread.Wait();
    assert(!m_bPending);
    m_article = article;
    m_pDecoder = std::move(decoder);
    if (m_pDecoder->WriteFailed()) {
        m_result = WriteFailure();
        m_pDecoder.reset();
    } else {
        Conclude(verdict);
    }
    return std::move(m_result);
}

CString CSaver::KnownName(const CString& setKey)
{
    m_thread.Wait();  // the part saved before may be of the same set
    return CPartSets(m_strPartsFolder).Name(setKey);
}

CStringList CSaver::DropOldSets(std::time_t now)
{
    m_thread.Wait();
    return CPartSets(m_strPartsFolder).DropOlderThan(now, CPartSets::kMaxAge);
}

void CSaver::Feed(const CArticleBody& piece)
{
    CArticleDecoder& decoder = *m_pDecoder;
    piece.ForEachLine([&decoder](const char* data, std::size_t len) {
        decoder.ProcessLine(data, len);
        return !decoder.WriteFailed();
    });
    if (!decoder.WriteFailed()) return;
    m_result = WriteFailure();
    m_bFinished = true;
    m_pDecoder.reset();
}

// A subject's marker makes a part only where the body agrees: a
// collection's counter ("[03/12]") on a whole picture does not.
void CSaver::Finish() { Conclude(m_pDecoder->Finish()); }

void CSaver::Conclude(CArticleDecoder::Result verdict)
{
    m_check.held = false;
    {
        COutputFile::CContentCheckScope scope(m_check.pIndex ? &m_check : nullptr);
        m_result = m_pDecoder->IsPart() ? StorePart(verdict) : FinishPicture(verdict);
    }
    if (m_check.held && m_result.IsPicture()) {
        // Dropped before it had a name: its own name still goes into the
        // history, so the next post under it is skipped by its subject.
        m_result.verdict = Verdict::AlreadySaved;
        m_result.held = m_check.heldName;
        m_result.name = m_check.ownName;
        m_result.recorded = MakeLower(m_check.ownName);
        m_result.path = m_strDirectory + m_check.heldName;
        m_result.identical = true;
        m_result.lost = false;
    }
    m_result.group = m_article.group;
    m_result.bytes = m_article.bytes;
    m_result.messageId = m_article.messageId;
    m_result.subject = m_article.subject;
    if (m_pDecoder->GetKind() == CArticleDecoder::Kind::YEnc && m_pDecoder->YEncInfo().hasPart) {
        m_result.hasRange = true;
        m_result.rangeBegin = m_pDecoder->YEncInfo().begin;
        m_result.rangeEnd = m_pDecoder->YEncInfo().end;
    }
    m_bFinished = true;
    m_pDecoder.reset();
}

// The disk refused a line of the article. A part's own file alone would
// not tell the user which picture is held up.
CSaveResult CSaver::WriteFailure() const
{
    const CArticleDecoder& decoder = *m_pDecoder;
    CSaveResult out;
    out.number = m_article.number;
    out.verdict = Verdict::WriteFailed;
    out.name = decoder.GetFileName();
    out.path = decoder.IsPart() ? PartFailure(decoder.FailurePath(), decoder.GetFileName()) : decoder.FailurePath();
    out.reason = decoder.FailureText();
    out.lost = true;
    return out;
}

// Once a single picture's article has ended: the file saved under its
// final name, or nothing. A yEnc file is saved only when its sizes and CRCs
// vouch for every byte; otherwise nothing reaches the history, so a good
// repost is fetched later.
CSaveResult CSaver::FinishPicture(CArticleDecoder::Result verdict)
{
    CArticleDecoder& decoder = *m_pDecoder;
    if (decoder.WriteFailed()) return WriteFailure();  // the disk's fault: the pass ends
    CSaveResult out;
    out.number = m_article.number;
    out.name = decoder.GetFileName();
    const CArticleDecoder::Kind kind = decoder.GetKind();
    if (kind == CArticleDecoder::Kind::YEnc) {
        const CYEncInfo& info = decoder.YEncInfo();
        // A part alone is not the picture.
        const bool whole = !info.hasPart || (info.begin == 1 && info.end == info.size);
        if (verdict == CArticleDecoder::Result::CrcError) {
            out.verdict = Verdict::CrcError;
        } else if (verdict != CArticleDecoder::Result::Complete || !whole) {
            out.verdict = Verdict::Incomplete;
        }
    }
    if (out.verdict == Verdict::NoPicture && kind != CArticleDecoder::Kind::None) {
        // Only a file under its final name is saved, and the history
        // records the name it really got.
        if (decoder.CommitPicture()) {
            out.verdict = Verdict::Saved;
            out.recorded = MakeLower(decoder.FinalName());
            out.identical = decoder.IsIdentical();
            out.path = decoder.FinalPath();
        } else if (decoder.WriteFailed()) {
            return WriteFailure();
        } else if (kind == CArticleDecoder::Kind::YEnc) {
            out.verdict = Verdict::NotSaved;
            out.path = decoder.FailurePath();
        } else {
            out.verdict = Verdict::NotDecoded;
        }
    }
    out.lost = !out.name.empty() && out.verdict != Verdict::Saved;
    return out;
}

// A part is stored once its own checks pass; the set's picture is saved
// when its last part arrives.
CSaveResult CSaver::StorePart(CArticleDecoder::Result verdict)
{
    CArticleDecoder& decoder = *m_pDecoder;
    CSaveResult out;
    out.number = m_article.number;
    CPartData part;
    part.name = out.name = decoder.GetFileName();
    if (decoder.GetKind() == CArticleDecoder::Kind::YEnc) {
        if (verdict != CArticleDecoder::Result::Complete) {
            out.verdict = verdict == CArticleDecoder::Result::CrcError ? Verdict::CrcError : Verdict::Incomplete;
            out.lost = true;
            return out;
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
    CString refused;
    if (!CPartSets(m_strPartsFolder)
             .Store(m_article.setKey, m_article.part.part, m_article.part.total, part, std::time(nullptr), &refused)) {
        // A part lost here would leave its set short for good: the pass
        // ends, and the part comes again.
        const int error = errno;
        out.verdict = Verdict::WriteFailed;
        out.path = PartFailure(refused, part.name);
        out.reason = std::strerror(error ? error : EIO);
        out.lost = true;
        return out;
    }
    return AssembleSet();
}

CSaveResult CSaver::AssembleSet()
{
    CSaveResult out;
    out.number = m_article.number;
    CString name, failedPath;
    int error = 0;
    bool identical = false;
    const CPartSets::Outcome outcome = CPartSets(m_strPartsFolder)
                                           .Assemble(m_article.setKey, m_strDirectory, name, &error, &failedPath,
                                                     &identical);
    if (name.empty()) name = m_article.part.rest;  // a uuencoded set whose first part had no begin line
    out.name = name;
    switch (outcome) {
    case CPartSets::Outcome::Waiting: out.verdict = Verdict::PartStored; break;
    case CPartSets::Outcome::Saved:
        // A set whose picture was there already is recorded, not shown again.
        out.verdict = Verdict::SetAssembled;
        out.path = m_strDirectory + name;
        out.recorded = MakeLower(name);
        out.identical = identical;
        break;
    case CPartSets::Outcome::CrcError: out.verdict = Verdict::CrcError; break;
    case CPartSets::Outcome::Incomplete: out.verdict = Verdict::Incomplete; break;
    case CPartSets::Outcome::NotSaved:
        out.verdict = Verdict::NotSaved;
        out.path = name;
        break;
    case CPartSets::Outcome::WriteFailed:
        // The pass ends; the set stays, and this last part comes again.
        out.verdict = Verdict::WriteFailed;
        out.path = failedPath;
        out.reason = std::strerror(error);
        break;
    }
    out.lost = out.verdict == Verdict::CrcError || out.verdict == Verdict::Incomplete ||
               out.verdict == Verdict::NotSaved;
    return out;
}

// The file a part's store refused, and the picture it holds up.
CString CSaver::PartFailure(const CString& refused, const CString& name) const
{
    CString picture = name.empty() ? CPartSets(m_strPartsFolder).Name(m_article.setKey) : name;
    if (picture.empty()) picture = WithoutTrailingSpace(m_article.part.rest);
    return refused + " (part " + std::to_string(m_article.part.part) + " of " +
           std::to_string(m_article.part.total) + " of " + picture + ")";
}
