#include "decode/ArticleDecoder.h"

#include <cstdio>

#include "decode/OutputFile.h"

CArticleDecoder::CArticleDecoder(CString directory, bool bPart)
    : m_strDirectory(directory), m_bPart(bPart), m_uu(std::move(directory)),
      m_yenc(std::make_unique<CYEncDecoder>(&m_sink))
{
}

void CArticleDecoder::ProcessLine(const CString& line) { Process(line.c_str(), line.size(), &line); }

void CArticleDecoder::Process(const char* data, std::size_t len, const CString* pLine)
{
    switch (m_kind) {
    case Kind::None:
        if (CYEncDecoder::IsBeginLine(data, len)) {
            m_kind = Kind::YEnc;
            m_yenc->ProcessLine(data, len);
            // The poster's name goes to the disk, the history and terminals.
            m_strFileName = COutputFile::SafeName(CYEncDecoder::BareName(m_yenc->Info().name));
            m_strPath = m_strDirectory + m_strFileName;
            return;
        }
        if (m_bPart) {
            KeepLine(pLine ? *pLine : CString(data, len));
            return;
        }
        // Only a line the uudecoder takes for its begin line decides.
        m_uu.ProcessLine(data, len);
        if (!m_uu.GetPath().empty()) {
            m_kind = Kind::UU;
            m_strFileName = m_uu.GetFileName();
            m_strPath = m_uu.GetPath();
        }
        return;
    case Kind::UU: m_uu.ProcessLine(data, len); return;
    case Kind::YEnc: m_yenc->ProcessLine(data, len); return;
    }
}

CArticleDecoder::Result CArticleDecoder::Finish()
{
    switch (m_kind) {
    case Kind::YEnc: return m_yenc->Finish();
    case Kind::UU: return Result::Pending;
    default: return Result::NoYEnc;
    }
}

void CArticleDecoder::KeepLine(const CString& line)
{
    if (m_bInBody) {
        m_strBody += line;
        // The first part's begin line names the file, for the display.
        if (m_strFileName.empty() && line.compare(0, 6, "begin ") == 0) {
            m_strFileName = NameInMarker(line);
            if (!m_strFileName.empty()) m_strPath = m_strDirectory + m_strFileName;
        }
    } else if (line == "\r\n" || line == "\n") {
        m_bInBody = true;
    }
}

CString CArticleDecoder::NameInMarker(const CString& line)
{
    if (CYEncDecoder::IsBeginLine(line.data(), line.size())) {
        CMemorySink sink;
        CYEncDecoder header(&sink);
        header.ProcessLine(line.data(), line.size());
        return COutputFile::SafeName(CYEncDecoder::BareName(header.Info().name));
    }
    char name[260];  // the width in the pattern below, and its NUL
    unsigned mode = 0;
    if (line.compare(0, 6, "begin ") != 0 || std::sscanf(line.c_str(), "begin %o %259s", &mode, name) != 2)
        return CString();
    return COutputFile::SafeName(CYEncDecoder::BareName(name));
}
