// Judges the current article by its header, field by field as it arrives:
// the line range, the subject word lists and the history.
#include <cstdlib>

#include "filter/WordList.h"
#include "job/ProcessGroups.h"
#include "net/Reply.h"
#include "net/Socket.h"

int CProcessGroups::FetchHeader()
{
    int verdict = 1;
    m_bPart = false;
    CString reply = Command("HEAD\r\n");
    if (m_session.Failed()) return 0;
    if (nntp::ReplyCode(reply) != nntp::kHeadFollows) return verdict;

    // Names are matched without case and folded fields are whole before
    // they are judged; of each field the first one counts.
    bool seenLines = false, seenSubject = false, seenFrom = false;
    auto judge = [&](const CString& field) {
        CString value;
        if (!seenLines && HeaderField(field, "Lines", value)) {
            seenLines = true;
            if (!verdict) return;
            m_nLines = std::strtoll(value.c_str(), nullptr, 10);
            if (!LinesInRange(m_nLines)) verdict = 0;
        } else if (!seenSubject && HeaderField(field, "Subject", value)) {
            seenSubject = true;
            if (!verdict) return;
            m_strSubject = value;
            verdict = SubjectChosen(m_strSubject) ? 1 : 0;
        } else if (!seenFrom && HeaderField(field, "From", value)) {
            seenFrom = true;
            m_strFrom = value;
        }
    };

    CHeaderFields fields;
    CString line;
    while (m_pSocket->ReadTextLine(line) == CNntpSocket::TextMore) {
        if (fields.Add(line)) judge(fields.Field());
        DrainMessageQueue();
    }
    if (fields.End()) judge(fields.Field());
    return verdict;
}

bool CProcessGroups::SubjectChosen(const CString& subject, bool record)
{
    const CStringList& incl = m_settings.subjectIncl;
    const CStringList& incl2 = m_settings.subjectIncl2;
    // The And list picks complete single posts; a part of a set passes it.
    CPartMarker marker;
    const bool part = m_settings.multiPart && FindPartMarker(subject, marker);
    if (record) {
        m_bPart = part;
        m_part = marker;
    }
    bool include1 = incl.IsEmpty() || ContainsNoCase(incl, subject);
    bool include2 = part || incl2.IsEmpty() || ContainsNoCase(incl2, subject);
    if (!(include1 && include2)) return false;

    // Empty words would exclude everything: an empty setting excludes nothing.
    CString upper = MakeUpper(subject);
    for (const CString& word : m_settings.subjectExcl)
        if (!word.empty() && upper.find(MakeUpper(word)) != CString::npos) return false;

    return !HistoryMatch(upper, record);
}

// An article whose subject names a saved file as a word of its own, at its
// start, after a blank or after a double quote (posters quote the names of
// yEnc files), is skipped. Only a match that is recorded counts and is
// logged.
bool CProcessGroups::HistoryMatch(const CString& upperSubject, bool record)
{
    CHistoryMatcher::Match match;
    if (!m_HistList.FindInSubject(upperSubject, &match)) return false;
    if (!record) return true;
    Display().SetHistorySkipped(++m_nSkipped);
    if (m_settings.logHistAct) LogHistoryActivity(CHistoryMatcher::LogText(match), upperSubject);
    return true;
}
