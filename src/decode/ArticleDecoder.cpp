#include "decode/ArticleDecoder.h"

CArticleDecoder::CArticleDecoder(CString directory)
    : m_strDirectory(directory), m_uu(std::move(directory)),
      m_yenc(std::make_unique<CYEncDecoder>(&m_sink))
{
}

void CArticleDecoder::ProcessLine(const CString& line)
{
    switch (m_kind) {
    case Kind::None:
        if (CYEncDecoder::IsBeginLine(line.data(), line.size())) {
            m_kind = Kind::YEnc;
            m_yenc->ProcessLine(line.data(), line.size());
            m_strFileName = CYEncDecoder::BareName(m_yenc->Info().name);
            m_strPath = m_strDirectory + m_strFileName;
            return;
        }
        // Only a line the uudecoder takes for its begin line decides.
        m_uu.ProcessLine(line.c_str());
        if (!m_uu.GetPath().empty()) {
            m_kind = Kind::UU;
            m_strFileName = m_uu.GetFileName();
            m_strPath = m_uu.GetPath();
        }
        return;
    case Kind::UU: m_uu.ProcessLine(line.c_str()); return;
    case Kind::YEnc: m_yenc->ProcessLine(line.data(), line.size()); return;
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
