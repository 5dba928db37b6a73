// One newsgroup of a pass: GROUP, then STAT for every article number from
// the bookmark to the group's last, the header judged and the chosen
// articles fetched; at the end the bookmark is written back once.
#include <cstdio>

#include "job/ProcessGroups.h"
#include "net/Reply.h"
#include "net/Socket.h"
#include "settings/Settings.h"

using nntp::ReplyNumber;

namespace {

std::int64_t Difference(std::int64_t a, std::int64_t b)
{
    __int128 d = static_cast<__int128>(a) - b;
    if (d > INT64_MAX) return INT64_MAX;
    if (d < INT64_MIN) return INT64_MIN;
    return static_cast<std::int64_t>(d);
}

}  // namespace

void CProcessGroups::ParseGroupResponse(const CString& reply, std::int64_t& code,
                                        std::int64_t& count, std::int64_t& first,
                                        std::int64_t& last)
{
    CString rest = reply;
    std::int64_t* fields[] = {&code, &count, &first};
    for (std::int64_t* field : fields) {
        std::size_t space = rest.find(' ');
        if (space == CString::npos) {
            *field = 0;
            continue;
        }
        *field = ReplyNumber(rest.substr(0, space));
        rest.erase(0, space + 1);
    }
    last = ReplyNumber(rest);
    // A number no server can mean (negative, past 2^63 - 1, no number at
    // all) reads as 0; and a reply with such a count or range holds no
    // articles to walk, so its group is passed over with its bookmark kept.
    bool absurd = false;
    for (std::int64_t* field : {&code, &count, &first, &last}) {
        if (*field != nntp::kNotANumber) continue;
        *field = 0;
        absurd = absurd || field != &code;
    }
    if (absurd) count = first = last = 0;
}

void CProcessGroups::ScanGroup(const CString& group)
{
    CProgressDisplay display = Display();
    const std::int64_t stored = settings::Bookmark(m_settings.server.host, group);

    const CString reply = Command("GROUP " + group + "\r\n");
    if (m_session.Failed()) return;
    std::int64_t code, count, first, last;
    ParseGroupResponse(reply, code, count, first, last);
    // A group the server does not have is passed over; any other refusal
    // (a server not reading, a login it wants) holds for every group.
    if (code != nntp::kGroupSelected && code != nntp::kNoSuchGroup && IsConnected()) {
        m_strGroupRefusal = "Server refused GROUP " + group + ": " + nntp::CSession::ReplyText(reply);
        return;
    }
    // Article numbers begin at 1: a range that holds none is an empty group.
    if (count == 0 || last < first || last < 1) return;

    // The server numbers articles anew when a group is rebuilt or moves to
    // another host: a bookmark past the group's last article marks none of
    // the articles there now, and the group is visited as for the first time.
    const bool visited = settings::HasBookmark(m_settings.server.host, group);
    const bool renumbered = visited && stored > last;
    const std::int64_t from = renumbered ? settings::kDefaultBookmark : stored;

    CGroupVisit visit;
    visit.group = group;
    visit.current = from > first ? from : first;
    visit.toStore = from;
    // A first visit of a big group looks only at its newest articles, or a
    // first Go on a group of millions would never end.
    const std::int64_t window = m_settings.firstScan;
    if (window > 0 && (!visited || renumbered) && Difference(last, visit.current) >= window) {
        visit.current = last - window + 1;
        visit.toStore = visit.current;
    }
    visit.start = visit.current;
    visit.last = last;
    visit.announced = Difference(last, visit.current);
    visit.done = visit.current > last;

    char text[1024];
    if (renumbered) {
        std::snprintf(text, sizeof text, "%s was renumbered by the server; starting again from article %lld",
                      group.c_str(), (long long)visit.current);
        display.SetStatusText(text);
    }
    if (visit.announced == 0) {
        std::snprintf(text, sizeof text, "No articles found in %s", group.c_str());
    } else {
        std::snprintf(text, sizeof text, "Scanning %lld headers from %s",
                      (long long)visit.announced, group.c_str());
    }
    display.SetStatusText(text);

    if (!visit.done && !(m_settings.useOverview && ScanOverview(visit))) WalkGroup(visit);
    settings::WriteBookmark(m_settings.server.host, group, visit.toStore);
}

// STAT for every number, HEAD for every article that is there: the way to
// judge on a server without overview data.
void CProcessGroups::WalkGroup(CGroupVisit& visit)
{
    while (!visit.done) {
        if (!BeginTurn(visit, visit.current)) break;
        const CString stat = Command("STAT " + std::to_string(visit.current) + "\r\n");
        // A number whose reply or header the connection's end cut off was
        // not looked at: it is not stored as done.
        bool interrupted = !IsConnected();
        if (!interrupted && nntp::ReplyCode(stat) == nntp::kArticleExists) {
            const bool chosen = FetchHeader();
            if (!IsConnected()) {
                interrupted = true;
            } else if (chosen) {
                interrupted = !FetchChosen();
            }
        }
        // A login refused on the way: this article was not looked at.
        if (m_session.Failed()) break;
        if (!interrupted) {
            visit.toStore = visit.current;
            if (visit.current == visit.last) {
                visit.done = true;  // also keeps the last possible number from overflowing
            } else {
                ++visit.current;
            }
        }
        EndTurn(visit);
    }
}

bool CProcessGroups::BeginTurn(const CGroupVisit& visit, std::int64_t number)
{
    if (!IsConnected()) m_bStop = 1;
    if (m_bStop) return false;
    CProgressDisplay display = Display();
    display.SetArticlesScanned(++m_nScanned);
    if (SavesHistoryAt(m_nScanned)) SaveHistoryList();
    display.SetProgress(1, Difference(number, visit.start), visit.announced, false);
    return true;
}

bool CProcessGroups::FetchChosen()
{
    Display().SetFromText(m_strFrom);
    return CountSaved(FetchArticle() != 0);
}

bool CProcessGroups::ReceiveChosen(const CString& status, const CArticleBody* pBody)
{
    Display().SetFromText(m_strFrom);
    return CountSaved(ReceiveArticle(status, pBody) != 0);
}

bool CProcessGroups::CountSaved(bool finished)
{
    // Counted once its picture is saved (or the server said it is gone).
    if (finished && !m_bPictureLost) Display().SetArticlesSaved(++m_nSaved);
    return finished;
}

void CProcessGroups::EndTurn(CGroupVisit& visit)
{
    if (m_bCatchUp) visit.toStore = visit.last;
    CProgressDisplay display = Display();
    display.SetFromText("");
    display.SetSubjectText("");
    DrainMessageQueue();
}
