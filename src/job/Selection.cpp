#include "job/Selection.h"

#include <cstdlib>

#include "filter/WordList.h"

void CHeadFields::Take(const CString& field)
{
    // Names are matched without case; of each field the first one counts.
    static const struct {
        const char* name;
        Kind kind;
    } kNames[] = {{"Lines", Kind::Lines}, {"Subject", Kind::Subject}, {"From", Kind::From}};
    CString value;
    for (const auto& n : kNames) {
        bool seen = false;
        for (const CField& f : m_fields) seen = seen || f.kind == n.kind;
        if (!seen && HeaderField(field, n.name, value)) {
            m_fields.push_back({n.kind, value});
            return;
        }
    }
}

bool CSelection::PartOf(const CString& subject, CPartMarker& marker) const
{
    return m_settings.multiPart && FindPartMarker(subject, marker);
}

CSelection::CVerdict CSelection::JudgeSubject(const CString& subject) const
{
    CVerdict verdict;
    verdict.chosen = false;
    const CStringList& incl = m_settings.subjectIncl;
    const CStringList& incl2 = m_settings.subjectIncl2;
    // The And list picks complete single posts; a part of a set passes it.
    CPartMarker marker;
    const bool part = PartOf(subject, marker);
    bool include1 = incl.IsEmpty() || ContainsNoCase(incl, subject);
    bool include2 = part || incl2.IsEmpty() || ContainsNoCase(incl2, subject);
    if (!(include1 && include2)) return verdict;

    // Empty words would exclude everything: an empty setting excludes nothing.
    CString upper = MakeUpper(subject);
    for (const CString& word : m_settings.subjectExcl)
        if (!word.empty() && upper.find(MakeUpper(word)) != CString::npos) return verdict;

    // An article whose subject names a saved file as a word of its own, at
    // its start, after a blank or after a double quote (posters quote the
    // names of yEnc files), is skipped.
    if (m_history.FindInSubject(upper, &verdict.match)) {
        verdict.inHistory = true;
        verdict.upperSubject = std::move(upper);
        return verdict;
    }
    verdict.chosen = true;
    return verdict;
}

// An empty Lines field, like a header without Lines:, is not size-tested.
CSelection::CVerdict CSelection::Judge(const CArticle& article) const
{
    CVerdict verdict = JudgeSubject(article.subject);
    if (verdict.chosen && article.hasLines && !LinesInRange(article.lines)) verdict.chosen = false;
    return verdict;
}

CSelection::CVerdict CSelection::JudgeHeader(const CHeadFields& fields, CArticle& article) const
{
    CVerdict verdict;
    article.bPart = false;
    for (const CHeadFields::CField& f : fields.Fields()) {
        switch (f.kind) {
        case CHeadFields::Kind::Lines:
            if (!verdict.chosen) break;
            article.lines = std::strtoll(f.value.c_str(), nullptr, 10);
            article.hasLines = true;
            if (!LinesInRange(article.lines)) verdict.chosen = false;
            break;
        case CHeadFields::Kind::Subject:
            if (!verdict.chosen) break;
            article.subject = f.value;
            article.bPart = PartOf(article.subject, article.part);
            verdict = JudgeSubject(article.subject);
            break;
        case CHeadFields::Kind::From: article.from = f.value; break;
        }
    }
    article.setKey = article.bPart ? SetKeyOf(article.part, article.from) : CString();
    return verdict;
}
