#include "decode/ArticleDecoder.h"

#include <cstdio>
#include <cstring>

#include "decode/Crc32.h"
#include "decode/PartSets.h"

// The yEnc decoder's bytes, to whichever file the article turns out to need.
class CArticleDecoder::CYEncSink : public IDecodeSink {
public:
    explicit CYEncSink(CArticleDecoder& owner) : m_owner(owner) {}
    bool Write(const unsigned char* data, std::size_t len) override { return m_owner.WriteYEnc(data, len); }

private:
    CArticleDecoder& m_owner;
};

CArticleDecoder::CArticleDecoder(CString directory, bool bPart, CString partFolder)
    : m_strDirectory(directory), m_bPart(bPart), m_strPartFolder(std::move(partFolder)), m_uu(std::move(directory)), m_sink(std::make_unique<CYEncSink>(*this)),
      m_yenc(std::make_unique<CYEncDecoder>(m_sink.get()))
{
}

CArticleDecoder::~CArticleDecoder() = default;

void CArticleDecoder::Process(const char* data, std::size_t len)
{
    switch (m_kind) {
    case Kind::None:
        if (CYEncDecoder::IsBeginLine(data, len)) {
            m_kind = Kind::YEnc;
            // Text kept before the yEnc data is no part's data.
            m_part.Abandon();
            m_nPartCrc = 0;
            m_bPartWriteFailed = false;
            m_yenc->ProcessLine(data, len);
            // The poster's name goes to the disk, the history and terminals.
            m_strFileName = COutputFile::SafeName(CYEncDecoder::BareName(m_yenc->Info().name));
            m_strPath = m_strDirectory + m_strFileName;
            return;
        }
        if (m_bPart) KeepPartLine(data, len);
        // Only a line the uudecoder takes for its begin line decides. A
        // part's lines go to it as well: a begin line and an end line in one
        // article make a whole picture.
        m_uu.ProcessLine(data, len);
        if (!m_uu.GetPath().empty()) {
            m_kind = Kind::UU;
            m_strFileName = m_uu.GetFileName();
            m_strPath = m_uu.GetPath();
        }
        return;
    case Kind::UU:
        if (m_bPart) KeepPartLine(data, len);
        m_uu.ProcessLine(data, len);
        return;
    case Kind::YEnc: m_yenc->ProcessLine(data, len); return;
    }
}

void CArticleDecoder::KeepPartLine(const char* data, std::size_t len)
{
    if (!m_bInBody) {
        // An ARTICLE reply's header ends at its first empty line.
        m_bInBody = (len == 2 && data[0] == '\r' && data[1] == '\n') || (len == 1 && data[0] == '\n');
        return;
    }
    if (m_bPartWriteFailed) return;
    if (!m_part.IsOpen() && !BeginPart()) {
        m_bPartWriteFailed = true;
        return;
    }
    if (!m_part.Write(data, len)) {
        m_bPartWriteFailed = true;
        return;
    }
    m_nPartCrc = Crc32(m_nPartCrc, data, len);
}

bool CArticleDecoder::BeginPart() { return CPartSets(m_strPartFolder).BeginPart(m_part); }

bool CArticleDecoder::YEncIsPart() const
{
    const CYEncInfo& info = m_yenc->Info();
    return m_bPart && info.hasPart && !(info.begin == 1 && info.end == info.size);
}

bool CArticleDecoder::ChooseYEncFile()
{
    m_bFileChosen = true;
    const bool ok = YEncIsPart() ? BeginPart() : m_picture.Create(m_strDirectory, m_strFileName);
    if (!ok) {
        m_bCreateFailed = true;
        if (YEncIsPart()) m_bPartWriteFailed = true;
    }
    return ok;
}

bool CArticleDecoder::WriteYEnc(const unsigned char* data, std::size_t len)
{
    // Once it is known where the bytes go (the "=ypart" line comes before
    // any data). A file that cannot be made still lets the article be
    // checked to its end, for the verdict to show.
    if (!m_bFileChosen) ChooseYEncFile();
    if (m_bCreateFailed) return true;
    if (YEncFile().Write(data, len)) return true;
    if (YEncIsPart()) m_bPartWriteFailed = true;
    return false;
}

CArticleDecoder::Result CArticleDecoder::Finish()
{
    Result result = Result::NoYEnc;
    if (m_kind == Kind::YEnc) {
        result = m_yenc->Finish();
        if (!m_bFileChosen) ChooseYEncFile();  // a file of no bytes
    } else if (m_kind == Kind::UU) {
        result = Result::Pending;
    }
    // A part with no data lines still has its (empty) data.
    if (m_kind != Kind::YEnc && IsPart() && !m_part.IsOpen() && !m_bPartWriteFailed &&
        !BeginPart())
        m_bPartWriteFailed = true;
    return result;
}

bool CArticleDecoder::IsPart() const
{
    if (!m_bPart) return false;
    if (m_kind == Kind::YEnc) return YEncIsPart();
    // A begin line whose data reached its end line (or the disk refused it
    // on the way) is a whole picture.
    return !(m_kind == Kind::UU && (m_uu.IsComplete() || m_uu.WriteFailed()));
}

std::int64_t CArticleDecoder::PartSize() const
{
    return m_kind == Kind::YEnc ? m_yenc->BytesDecoded() : m_part.Size();
}

std::uint32_t CArticleDecoder::PartCrc() const { return m_kind == Kind::YEnc ? m_yenc->Crc() : m_nPartCrc; }

bool CArticleDecoder::CommitPicture()
{
    if (m_kind == Kind::UU) return m_uu.Commit();
    if (m_kind != Kind::YEnc || YEncIsPart()) return false;
    if (!m_bFileChosen) ChooseYEncFile();
    return !m_bCreateFailed && m_picture.Commit();
}

bool CArticleDecoder::IsIdentical() const
{
    return m_kind == Kind::UU ? m_uu.IsIdentical() : m_picture.IsIdentical();
}

const CString& CArticleDecoder::FinalName() const
{
    return m_kind == Kind::UU ? m_uu.FinalName() : m_picture.FinalName();
}

const CString& CArticleDecoder::FinalPath() const
{
    return m_kind == Kind::UU ? m_uu.FinalPath() : m_picture.FinalPath();
}

bool CArticleDecoder::WriteFailed() const
{
    if (IsPart()) return m_bPartWriteFailed;
    if (m_kind == Kind::UU) return m_uu.WriteFailed();
    return m_kind == Kind::YEnc && m_picture.Error() != 0 && !m_picture.NameRefused();
}

CString CArticleDecoder::FailurePath() const
{
    if (IsPart()) return m_part.IntendedPath();
    if (m_kind == Kind::UU) return m_uu.FailurePath();
    const CString intended = m_picture.IntendedPath();
    return intended.empty() ? m_strPath : intended;
}

int CArticleDecoder::FailureError() const
{
    if (IsPart()) return m_part.Error();
    if (m_kind == Kind::UU) return m_uu.FailureError();
    return m_picture.Error();
}

CString CArticleDecoder::FailureText() const { return std::strerror(FailureError()); }

bool CArticleDecoder::DecidingMarker(const char* data, std::size_t len, CString& name)
{
    name.clear();
    if (CYEncDecoder::IsBeginLine(data, len)) {
        CYEncDecoder header(nullptr);
        header.ProcessLine(data, len);
        name = COutputFile::SafeName(CYEncDecoder::BareName(header.Info().name));
        return true;
    }
    // What the uudecoder takes for its begin line: no NUL in it (read as a
    // C string it would name another file), "begin", a mode and a name.
    if (len < 6 || std::memcmp(data, "begin ", 6) != 0 || std::memchr(data, '\0', len)) return false;
    // A line handed on where it lies need not end in a NUL: sscanf gets a copy that does.
    const std::string line(data, len);
    std::string bare(len + 1, '\0');
    unsigned mode = 0;
    if (std::sscanf(line.c_str(), "begin %o %s", &mode, bare.data()) != 2) return false;
    bare.resize(std::strlen(bare.c_str()));
    name = COutputFile::SafeName(CYEncDecoder::BareName(bare));
    return true;
}
