// Judges the current article by its header, line by line as it arrives:
// the line range, the subject word lists and the history.
#include <cstdlib>

#include "filter/WordList.h"
#include "job/ProcessGroups.h"
#include "net/Reply.h"
#include "net/Socket.h"

namespace {

bool StartsWith(const CString& line, const char* tag, std::size_t len)
{
    return line.compare(0, len, tag, len) == 0;
}

}  // namespace

int CProcessGroups::FetchHeader()
{
    static const char kLines[] = "Lines: ";
    static const char kSubject[] = "Subject: ";
    static const char kFrom[] = "From: ";

    int verdict = 1;
    m_pSocket->SendLine("HEAD\r\n");
    if (nntp::ReplyCode(m_pSocket->ReadLine()) != nntp::kHeadFollows) return verdict;

    CString line;
    while (m_pSocket->ReadTextLine(line) == CNntpSocket::TextMore) {
        if (verdict) {
            if (StartsWith(line, kLines, sizeof kLines - 1)) {
                m_nLines = std::strtoll(HeaderValue(line, kLines).c_str(), nullptr, 10);
                if (m_nLines < m_settings.minLines || m_nLines > m_settings.maxLines) verdict = 0;
            } else if (StartsWith(line, kSubject, sizeof kSubject - 1)) {
                m_strSubject = HeaderValue(line, kSubject);
                verdict = SubjectChosen() ? 1 : 0;
            }
        }
        if (StartsWith(line, kFrom, sizeof kFrom - 1)) m_strFrom = HeaderValue(line, kFrom);
        DrainMessageQueue();
    }
    return verdict;
}

bool CProcessGroups::SubjectChosen()
{
    const CStringList& incl = m_settings.subjectIncl;
    const CStringList& incl2 = m_settings.subjectIncl2;
    bool include1 = incl.IsEmpty() || ContainsNoCase(incl, m_strSubject);
    bool include2 = incl2.IsEmpty() || ContainsNoCase(incl2, m_strSubject);
    if (!(include1 && include2)) return false;

    // Empty words would exclude everything: an empty setting excludes nothing.
    CString upper = MakeUpper(m_strSubject);
    for (const CString& word : m_settings.subjectExcl)
        if (!word.empty() && upper.find(MakeUpper(word)) != CString::npos) return false;

    return !HistoryMatch(upper);
}

// An article whose subject names a saved file as a word of its own, at its
// start, after a blank or after a double quote (posters quote the names of
// yEnc files), is skipped.
bool CProcessGroups::HistoryMatch(const CString& upperSubject)
{
    CHistoryMatcher::Match match;
    if (!m_HistList.FindInSubject(upperSubject, &match)) return false;
    Display().SetHistorySkipped(++m_nSkipped);
    if (m_settings.logHistAct) LogHistoryActivity(CHistoryMatcher::LogText(match), upperSubject);
    return true;
}
