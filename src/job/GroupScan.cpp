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
    if (count == 0) return;

    std::int64_t current = stored > first ? stored : first;
    const std::int64_t announced = Difference(last, current);
    std::int64_t toStore = stored;

    char text[1024];
    if (announced == 0) {
        std::snprintf(text, sizeof text, "No articles found in %s", group.c_str());
    } else {
        std::snprintf(text, sizeof text, "Scanning %lld headers from %s", (long long)announced,
                      group.c_str());
    }
    display.SetStatusText(text);

    std::int64_t position = 0;
    bool walked = current > last;
    while (!walked) {
        if (!IsConnected()) m_bStop = 1;
        if (m_bStop) break;

        display.SetArticlesScanned(++m_nScanned);
        if (m_nScanned % 10 == 0) SaveHistoryList();
        display.SetProgress(1, position++, announced, false);

        const CString stat = Command("STAT " + std::to_string(current) + "\r\n");
        // A number whose reply or header the connection's end cut off was
        // not looked at: it is not stored as done.
        bool interrupted = !IsConnected();
        if (!interrupted && nntp::ReplyCode(stat) == nntp::kArticleExists) {
            const bool chosen = FetchHeader();
            if (!IsConnected()) {
                interrupted = true;
            } else if (chosen) {
                display.SetFromText(m_strFrom);
                interrupted = FetchArticle() == 0;
                if (!interrupted && !m_bPictureLost) display.SetArticlesSaved(++m_nSaved);
            }
        }
        // A login refused on the way: this article was not looked at.
        if (m_session.Failed()) break;
        if (!interrupted) {
            toStore = current;
            if (current == last) {
                walked = true;  // also keeps the last possible number from overflowing
            } else {
                ++current;
            }
        }
        if (m_bCatchUp) toStore = last;

        display.SetFromText("");
        display.SetSubjectText("");
        DrainMessageQueue();
    }
    settings::WriteBookmark(m_settings.server.host, group, toStore);
}
