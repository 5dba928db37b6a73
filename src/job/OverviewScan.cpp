// Judges a group's new articles from the server's overview data (RFC 3977
// 8.3), asked for in ranges of numbers, instead of a STAT and a HEAD per
// article: one round trip judges thousands of articles, and the tests are
// the walk's own on the same values, so the same articles are chosen.
// The chosen ones are asked for ahead of their turn (RFC 3977 3.5), a few
// at a time, so that a far server sends without waiting for each request;
// their replies are still read, judged and saved one after the other.
#include <algorithm>
#include <cstdlib>
#include <deque>

#include "job/ProcessGroups.h"
#include "net/Reply.h"
#include "net/Socket.h"

namespace {

// Numbers asked for in one request: big enough that the round trip costs
// nothing per article, small enough that a reply stays a few megabytes.
constexpr std::int64_t kRangeNumbers = 5000;
// What the lines of one range may hold before the range is cut short.
constexpr std::size_t kRangeHeldBytes = 8 << 20;

constexpr int kOverviewFollows = 224;
constexpr int kNoArticlesInRange = 423;  // RFC 3977
constexpr int kNoCurrentArticle = 420;   // what older servers say for an empty range

// Requests waiting for their replies are also bounded by the size of those
// replies, so that what the server may send ahead stays a few megabytes.
constexpr std::int64_t kWindowBytes = 4 << 20;
// What an article is taken to weigh when the overview does not say.
constexpr std::int64_t kBytesPerLine = 80;
constexpr std::int64_t kUnknownBytes = 1 << 20;
// No server takes an article anywhere near this big (the biggest binaries
// posted are parts of a few megabytes): a Bytes value above it is the
// server's mistake and reads as unknown, and nothing an article is taken
// to weigh goes beyond it, whatever its Lines field says.
constexpr std::int64_t kMaxArticleBytes = std::int64_t(1) << 30;

CString ArticleRequest(std::int64_t number) { return "ARTICLE " + std::to_string(number) + "\r\n"; }

// Whether the reply to "ARTICLE number" belongs to that request. A server
// that lost track of requests sent ahead shows it in the number, or, where
// it numbers its replies otherwise, in the message-id (a refusal names
// neither, and an empty line is a lost connection, dealt with later).
// Asked for alone, an article's reply can only be that article's.
bool InStep(const CString& status, std::int64_t number, const CString& messageId, bool alone)
{
    const int code = nntp::ReplyCode(status);
    if (status.empty() || code >= 400) return true;
    if (code != nntp::kArticleFollows) return false;
    if (alone) return true;
    const std::int64_t n = nntp::ReplyNumber(status.substr(3));
    if (n == number) return true;
    const CString id = nntp::ReplyMessageId(status);
    if (!id.empty() && !messageId.empty()) return id == messageId;
    return n == 0;  // the number given for a request by message-id, and nothing to compare
}

// An overview line's article number: its first field, digits only.
std::int64_t ArticleNumber(const CString& field)
{
    if (field.empty() || field.find_first_not_of("0123456789") != CString::npos) return nntp::kNotANumber;
    return nntp::ReplyNumber(field);
}

CString WithoutBlanks(const CString& text)
{
    const std::size_t from = text.find_first_not_of(" \t");
    if (from == CString::npos) return CString();
    return text.substr(from, text.find_last_not_of(" \t") + 1 - from);
}

// A field name of LIST OVERVIEW.FMT, lower-cased, without its colon and
// any "full" after it: "Subject:", ":lines" and "Xref:full" come out as
// "subject", "lines" and "xref".
CString FieldName(const CString& text)
{
    const CString line = MakeLower(WithoutLineEnd(text));
    std::size_t colon = line.find(':');
    if (colon == 0) return line.substr(1);
    return line.substr(0, colon);
}

// The fields of one overview line, split at its tabs.
void SplitFields(const CString& line, std::vector<CString>& fields)
{
    fields.clear();
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
    std::size_t from = 0;
    for (;;) {
        std::size_t tab = line.find('\t', from);
        if (tab == CString::npos || tab >= end) {
            fields.push_back(line.substr(from, end - from));
            return;
        }
        fields.push_back(line.substr(from, tab - from));
        from = tab + 1;
    }
}

}  // namespace

bool CProcessGroups::ScanOverview(CGroupVisit& visit)
{
    if (m_nOverview == OverviewMissing) return false;
    std::vector<COverviewEntry> entries;
    while (!visit.done) {
        if (!IsConnected()) m_bStop = 1;
        if (m_bStop) return true;
        std::int64_t to = visit.last - visit.current < kRangeNumbers ? visit.last : visit.current + kRangeNumbers - 1;
        if (!ReadOverviewRange(visit.current, to, entries)) {
            // A login refused on the way ends the pass: nothing is walked.
            if (m_session.Failed()) return true;
            if (!IsConnected()) {
                m_bStop = 1;
                return true;
            }
            m_nOverview = OverviewMissing;  // refused: this pass walks from here on
            return false;
        }
        m_nOverview = OverviewOffered;
        if (!JudgeRange(visit, entries)) return true;
        // Every number of the range is judged now, with an article or without.
        visit.toStore = m_bCatchUp ? visit.last : to;
        if (to == visit.last) {
            visit.done = true;
        } else {
            visit.current = to + 1;
        }
    }
    return true;
}

bool CProcessGroups::JudgeRange(CGroupVisit& visit, const std::vector<COverviewEntry>& entries)
{
    // However the range ends, the picture saved behind is shown and counted,
    // and the bookmark moves over it, before the visit goes on or ends.
    const bool judged = JudgeRangeTurns(visit, entries);
    return AwaitSave(visit) && judged;
}

bool CProcessGroups::JudgeRangeTurns(CGroupVisit& visit, const std::vector<COverviewEntry>& entries)
{
    // At most kMaxArticleBytes each: the window's sums cannot overflow.
    auto weight = [](const COverviewEntry& e) {
        if (e.bytes > 0) return e.bytes;  // bounded where it was read
        const std::int64_t lines = std::strtoll(e.lines.c_str(), nullptr, 10);
        if (lines <= 0) return kUnknownBytes;
        return lines < kMaxArticleBytes / kBytesPerLine ? lines * kBytesPerLine : kMaxArticleBytes;
    };
    // The server closed the connection (not a stop, a time-out or a failed write).
    auto lostByServer = [this] {
        if (IsConnected() || !m_pSocket || !m_strFailure.empty() || m_wakeup.IsSignalled()) return false;
        return m_pSocket->EndedBy() == CNntpSocket::Closed || m_pSocket->EndedBy() == CNntpSocket::Broken;
    };
    std::deque<std::size_t> asked;  // entries asked for whose replies are unread, oldest first
    std::int64_t weightAsked = 0;
    std::size_t ahead = 0;  // the next entry to look at ahead of its turn
    // A server that lost track of requests sent ahead, or went away with
    // some unanswered: the rest of the pass asks for one article at a time,
    // on a new connection, from entry from on; false when there is none.
    auto oneAtATime = [&](std::size_t from) {
        m_bOneAtATime = true;
        // The loss set the stop flag; a stop asked for meanwhile holds (one
        // whose wake-up comes after this look ends the new connection's
        // first wait).
        m_bStop = 0;
        if (m_wakeup.IsSignalled()) m_bStop = 1;
        asked.clear();
        weightAsked = 0;
        ahead = from;
        return !m_bStop && Reconnect(visit.group);
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const COverviewEntry& entry = entries[i];
        // The close may be seen between two replies.
        if (!asked.empty() && !m_bOneAtATime && lostByServer() && !oneAtATime(i)) return false;
        // The history is saved with the name of the picture saved behind;
        // one at a time, each article is asked for with every one before it
        // saved.
        const bool savesHistory = SavesHistoryAt(m_nScanned + 1);
        if ((savesHistory || m_bOneAtATime || m_settings.pipeline <= 1) && !AwaitSave(visit)) return false;
        if (!BeginTurn(visit, entry.number)) return false;
        const int window = m_bOneAtATime ? 1 : m_settings.pipeline;
        while (ahead < entries.size() && int(asked.size()) < window &&
               (asked.empty() || weightAsked + weight(entries[ahead]) <= kWindowBytes)) {
            if (WouldChoose(entries[ahead])) {
                m_pSocket->SendLine(ArticleRequest(entries[ahead].number));
                asked.push_back(ahead);
                weightAsked += weight(entries[ahead]);
            }
            ++ahead;
        }
        // Judged again in its turn, once the picture saved behind is in the
        // history: it may hold this subject now. An article asked for has
        // its reply read first, while that picture is being saved.
        bool judged = false, chosen = false;
        auto judge = [&] {
            judged = true;
            if (!AwaitSave(visit)) {
                // A write failed: the pass ends before this article is judged.
                Display().SetArticlesScanned(--m_nScanned);
                EndTurn(visit);
                return false;
            }
            chosen = JudgeOverview(entry) != 0;
            return true;
        };
        bool finished = true;
        bool savedBehind = false;
        if (!asked.empty() && asked.front() == i) {
            asked.pop_front();
            weightAsked -= weight(entry);
            CString status = m_pSocket->ReadLine();
            bool alone = window == 1;
            const int code = nntp::ReplyCode(status);
            if (code == nntp::kAuthRequired || code == nntp::kEncryptionRequired) {
                // The server wants a login first: what was asked after this
                // article is read and thrown away, and asked for again.
                for (std::size_t n = asked.size(); n > 0 && finished; --n)
                    finished = SkipReply(m_pSocket->ReadLine());
                asked.clear();
                weightAsked = 0;
                ahead = i + 1;
                alone = true;
                if (finished) status = Command(ArticleRequest(entry.number));
                if (m_session.Failed()) finished = false;  // this article was not looked at
            }
            bool broken = false;
            if (finished && !InStep(status, entry.number, entry.messageId, alone)) {
                if (!alone) {
                    broken = true;
                } else {
                    // Nothing more this connection brings can be matched to a request.
                    AbandonConnection();
                    finished = false;
                }
            }
            if (finished && !broken) {
                CArticleBody body;
                const bool follows = nntp::ReplyCode(status) == nntp::kArticleFollows;
                if (follows) finished = CollectBody(entry, body);
                if (!judge()) return false;
                if (follows && (!finished || !chosen)) {
                    // What its arrival showed goes with it.
                    Display().SetSavingTo("");
                    Display().SetProgress(2, 0, 0, true);
                }
                if (!finished) {
                    // Interrupted: this article is not done.
                } else if (!chosen) {
                    finished = (follows && body.complete) || SkipReply(status);
                } else if (follows && body.complete && !m_bPart) {
                    SaveBehind(entry.number, visit.toStore, std::move(body));
                    savedBehind = true;
                } else {
                    finished = ReceiveChosen(status, follows ? &body : nullptr);
                }
                broken = !finished && !asked.empty() && lostByServer();
            }
            if (broken) {
                if (!judged && !judge()) return false;
                // This article is asked for again alone.
                finished = oneAtATime(i + 1);
                if (finished && chosen) {
                    status = Command(ArticleRequest(entry.number));
                    if (m_session.Failed()) {
                        finished = false;
                    } else if (!InStep(status, entry.number, entry.messageId, /*alone=*/true)) {
                        AbandonConnection();
                        finished = false;
                    } else {
                        finished = ReceiveChosen(status);
                    }
                }
            }
        }
        if (!judged && !judge()) return false;
        if (finished && !savedBehind) visit.toStore = entry.number;
        EndTurn(visit);
        if (!finished) return false;  // interrupted: this article is not done
    }
    return true;
}

// The format is asked for together with the first range, in one round
// trip; a server without it gets the order RFC 3977 gives.
bool CProcessGroups::ReadOverviewRange(std::int64_t from, std::int64_t& to,
                                       std::vector<COverviewEntry>& entries)
{
    entries.clear();
    const bool askFormat = !m_bOverviewFormatRead;
    if (askFormat) m_pSocket->SendLine("LIST OVERVIEW.FMT\r\n");
    const CString request = "XOVER " + std::to_string(from) + "-" + std::to_string(to) + "\r\n";
    m_pSocket->SendLine(request);
    if (askFormat && !ReadOverviewFormat()) return false;

    CString status = m_pSocket->ReadLine();
    // A server that wants a login only now: the session gives it and asks again.
    if (nntp::ReplyCode(status) == nntp::kAuthRequired)
        status = Command(request);
    const int code = nntp::ReplyCode(status);
    if (code == kNoArticlesInRange || code == kNoCurrentArticle) return IsConnected();
    if (code != kOverviewFollows) return false;

    // A server may send its lines in any order, and some twice: each
    // article of the range is judged once, the first line for it taken,
    // and in the order of the numbers, so that the bookmark, moving over
    // each article as it is finished, never passes one not yet judged.
    // Lines for numbers outside the range are no article of it.
    std::vector<bool> seen(std::size_t(to - from + 1));
    std::vector<CString> fields;
    CString line;
    CNntpSocket::TextLine got;
    std::size_t held = 0;  // the bytes the entries hold
    while ((got = m_pSocket->ReadTextLine(line)) == CNntpSocket::TextMore) {
        SplitFields(line, fields);
        COverviewEntry e;
        e.number = ArticleNumber(fields[0]);
        if (e.number == nntp::kNotANumber || e.number < from || e.number > to || seen[std::size_t(e.number - from)])
            continue;
        seen[std::size_t(e.number - from)] = true;
        auto field = [&fields](int at) { return at < int(fields.size()) ? fields[at] : CString(); };
        e.subject = field(m_nOverviewSubject);
        e.from = field(m_nOverviewFrom);
        e.lines = field(m_nOverviewLines);
        e.messageId = WithoutBlanks(field(m_nOverviewMessageId));
        e.bytes = nntp::ReplyNumber(field(m_nOverviewBytes));
        if (e.bytes < 0 || e.bytes > kMaxArticleBytes) e.bytes = 0;
        held += EntryBytes(e);
        entries.push_back(std::move(e));
        if (held > kRangeHeldBytes) held = ShortenRange(entries, held, to);
    }
    std::sort(entries.begin(), entries.end(),
              [](const COverviewEntry& a, const COverviewEntry& b) { return a.number < b.number; });
    return got == CNntpSocket::TextEnd;
}

// A range whose lines hold more than a few megabytes (subjects of hundreds
// of kilobytes, from a hostile or broken server) is not held whole: it
// ends before its highest numbers held, which the next range asks for
// again, until what is held is half the bound. The lowest entry always
// stays, so every range judges something. Gives the bytes still held.
std::size_t CProcessGroups::ShortenRange(std::vector<COverviewEntry>& entries, std::size_t held, std::int64_t& to)
{
    std::sort(entries.begin(), entries.end(),
              [](const COverviewEntry& a, const COverviewEntry& b) { return a.number < b.number; });
    while (entries.size() > 1 && held > kRangeHeldBytes / 2) {
        held -= EntryBytes(entries.back());
        to = entries.back().number - 1;
        entries.pop_back();
    }
    return held;
}

// Where Subject, From, Message-ID, Bytes and Lines stand; false once the connection is gone.
bool CProcessGroups::ReadOverviewFormat()
{
    m_bOverviewFormatRead = true;
    m_nOverviewMessageId = 4;  // where RFC 3977 puts it, unless the list says otherwise
    if (nntp::ReplyCode(m_pSocket->ReadLine()) != nntp::kListFollows) return IsConnected();
    CString line;
    int at = 0;
    CNntpSocket::TextLine got;
    while ((got = m_pSocket->ReadTextLine(line)) == CNntpSocket::TextMore) {
        const CString name = FieldName(line);
        ++at;  // field 0 is the article's number
        if (name == "subject") m_nOverviewSubject = at;
        if (name == "from") m_nOverviewFrom = at;
        if (name == "lines") m_nOverviewLines = at;
        if (name == "bytes") m_nOverviewBytes = at;
        if (name == "message-id") m_nOverviewMessageId = at;
    }
    return got == CNntpSocket::TextEnd;
}

// The walk's tests on the overview's values, in the order headers usually
// come in (Subject before Lines); From is recorded whatever the verdict.
// An empty Lines field, like a header without Lines:, is not size-tested.
int CProcessGroups::JudgeOverview(const COverviewEntry& entry)
{
    m_strSubject = entry.subject + "\r\n";
    int verdict = SubjectChosen(m_strSubject) ? 1 : 0;
    if (verdict && !entry.lines.empty()) {
        m_nLines = std::strtoll(entry.lines.c_str(), nullptr, 10);
        if (!LinesInRange(m_nLines)) verdict = 0;
    }
    m_strFrom = entry.from + "\r\n";
    return verdict;
}

bool CProcessGroups::WouldChoose(const COverviewEntry& entry)
{
    if (!SubjectChosen(entry.subject + "\r\n", /*record=*/false)) return false;
    return entry.lines.empty() || LinesInRange(std::strtoll(entry.lines.c_str(), nullptr, 10));
}
