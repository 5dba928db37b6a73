#include "job/GroupScanner.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "filter/WordList.h"
#include "net/Reply.h"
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

// Numbers asked for in one request: big enough that the round trip costs
// nothing per article, small enough that a reply stays a few megabytes.
constexpr std::int64_t kRangeNumbers = 5000;
// What the lines of one range may hold before the range is cut short.
constexpr std::size_t kRangeHeldBytes = 8 << 20;

constexpr int kOverviewFollows = 224;
constexpr int kNoArticlesInRange = 423;  // RFC 3977
constexpr int kNoCurrentArticle = 420;   // what older servers say for an empty range

// No server takes an article anywhere near this big (the biggest binaries
// posted are parts of a few megabytes): a Bytes value above it is the
// server's mistake and reads as unknown.
constexpr std::int64_t kMaxArticleBytes = std::int64_t(1) << 30;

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

void SortByNumber(std::vector<CArticle>& articles)
{
    std::sort(articles.begin(), articles.end(),
              [](const CArticle& a, const CArticle& b) { return a.number < b.number; });
}

}  // namespace

std::int64_t CGroupVisit::Position(std::int64_t number) const { return Difference(number, start); }

void CGroupVisit::Judged()
{
    toStore = current;
    if (current == last) {
        done = true;  // also keeps the last possible number from overflowing
    } else {
        ++current;
    }
}

// RFC 5322 dates and the obsolete zones of RFC 822; what cannot be read
// is no date at all rather than a wrong one.
std::int64_t CGroupScanner::ParseDate(const CString& text)
{
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    const char* p = text.c_str();
    const char* comma = std::strchr(p, ',');
    if (comma) p = comma + 1;  // the day of the week says nothing more
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
    char month[4] = {};
    if (std::sscanf(p, " %2d %3s %d %d:%d%n", &day, month, &year, &hour, &minute, &used) != 5) return 0;
    p += used;
    if (*p == ':') {
        int n = 0;
        if (std::sscanf(p, ":%d%n", &second, &n) != 1) return 0;
        p += n;
    }
    int mon = -1;
    for (int m = 0; m < 12; ++m)
        if (MakeLower(month) == kMonths[m]) mon = m;
    if (mon < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return 0;
    if (year < 50) year += 2000;
    if (year < 1000) year += 1900;
    while (*p == ' ' || *p == '\t') ++p;
    long offset = 0;  // seconds east of UTC
    if (*p == '+' || *p == '-') {
        const long hhmm = std::strtol(p + 1, nullptr, 10);
        offset = (hhmm / 100 * 3600 + hhmm % 100 * 60) * (*p == '-' ? -1 : 1);
    } else {
        static const struct {
            const char* name;
            int hours;
        } kZones[] = {{"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},
                      {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
        for (const auto& z : kZones)
            if (std::strncmp(p, z.name, 3) == 0) offset = z.hours * 3600L;
    }
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const std::int64_t utc = std::int64_t(timegm(&tm)) - offset;
    return utc > 0 ? utc : 0;
}

void CGroupScanner::ParseGroupResponse(const CString& reply, std::int64_t& code, std::int64_t& count,
                                       std::int64_t& first, std::int64_t& last)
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

CGroupScanner::Selected CGroupScanner::SelectGroup(const CString& group, CGroupVisit& visit, CString& refusal)
{
    const CString& host = m_settings.server.host;
    const std::int64_t stored = settings::Bookmark(host, group);
    const CString reply = m_connection.Command("GROUP " + group + "\r\n");
    if (m_connection.Failed()) return Selected::None;
    std::int64_t code, count, first, last;
    ParseGroupResponse(reply, code, count, first, last);
    // A group the server does not have is passed over; any other refusal
    // (a server not reading, a login it wants) holds for every group.
    if (code != nntp::kGroupSelected && code != nntp::kNoSuchGroup && m_connection.IsConnected()) {
        refusal = "Server refused GROUP " + group + ": " + nntp::CSession::ReplyText(reply);
        return Selected::Refused;
    }
    // Article numbers begin at 1: a range that holds none is an empty group.
    if (count == 0 || last < first || last < 1) return Selected::None;

    // The server numbers articles anew when a group is rebuilt or moves to
    // another host: a bookmark past the group's last article marks none of
    // the articles there now, and the group is visited as for the first time.
    const bool visited = settings::HasBookmark(host, group);
    visit = CGroupVisit();
    visit.group = group;
    visit.renumbered = visited && stored > last;
    const std::int64_t from = visit.renumbered ? settings::kDefaultBookmark : stored;
    visit.current = from > first ? from : first;
    visit.toStore = from;
    // A first visit of a big group looks only at its newest articles, or a
    // first Go on a group of millions would never end.
    const std::int64_t window = m_settings.firstScan;
    if (window > 0 && (!visited || visit.renumbered) && Difference(last, visit.current) >= window) {
        visit.current = last - window + 1;
        visit.toStore = visit.current;
    }
    visit.start = visit.current;
    visit.last = last;
    visit.announced = Difference(last, visit.current);
    visit.done = visit.current > last;
    return Selected::Visit;
}

void CGroupScanner::ForgetServer()
{
    m_nOverview = OverviewUnknown;
    m_bOverviewFormatRead = false;
    m_nOverviewSubject = 1;
    m_nOverviewFrom = 2;
    m_nOverviewBytes = 6;
    m_nOverviewLines = 7;
}

CGroupScanner::Range CGroupScanner::ReadRange(const CGroupVisit& visit, std::vector<CArticle>& articles,
                                              std::int64_t& to)
{
    to = visit.last - visit.current < kRangeNumbers ? visit.last : visit.current + kRangeNumbers - 1;
    if (ReadOverviewRange(visit.current, to, articles)) {
        m_nOverview = OverviewOffered;
        for (CArticle& a : articles) a.group = visit.group;
        return Range::Read;
    }
    // A login refused on the way ends the pass: nothing is walked.
    if (m_connection.Failed() || !m_connection.IsConnected()) return Range::Ended;
    m_nOverview = OverviewMissing;  // refused: this pass walks from here on
    return Range::Missing;
}

// The format is asked for together with the first range, in one round
// trip; a server without it gets the order RFC 3977 gives.
bool CGroupScanner::ReadOverviewRange(std::int64_t from, std::int64_t& to, std::vector<CArticle>& articles)
{
    articles.clear();
    const bool askFormat = !m_bOverviewFormatRead;
    if (askFormat) m_connection.Send("LIST OVERVIEW.FMT\r\n");
    const CString request = "XOVER " + std::to_string(from) + "-" + std::to_string(to) + "\r\n";
    m_connection.Send(request);
    if (askFormat && !ReadOverviewFormat()) return false;

    CString status = m_connection.ReadLine();
    // A server that wants a login only now: the session gives it and asks again.
    if (nntp::ReplyCode(status) == nntp::kAuthRequired) status = m_connection.Command(request);
    const int code = nntp::ReplyCode(status);
    if (code == kNoArticlesInRange || code == kNoCurrentArticle) return m_connection.IsConnected();
    if (code != kOverviewFollows) return false;

    // A server may send its lines in any order, and some twice: each
    // article of the range is judged once, the first line for it taken,
    // and in the order of the numbers, so that the bookmark, moving over
    // each article as it is finished, never passes one not yet judged.
    std::vector<bool> seen(std::size_t(to - from + 1));
    CString line;
    CNntpSocket::TextLine got;
    std::size_t held = 0;  // the bytes the articles hold
    while ((got = m_connection.ReadTextLine(line)) == CNntpSocket::TextMore) {
        if (!TakeOverviewLine(line, from, to, seen, articles)) continue;
        held += HeldBytes(articles.back());
        if (held > kRangeHeldBytes) held = ShortenRange(articles, held, to);
    }
    SortByNumber(articles);
    return got == CNntpSocket::TextEnd;
}

// Lines for numbers outside the range are no article of it.
bool CGroupScanner::TakeOverviewLine(const CString& line, std::int64_t from, std::int64_t to,
                                     std::vector<bool>& seen, std::vector<CArticle>& articles)
{
    SplitFields(line, m_fields);
    const std::int64_t number = ArticleNumber(m_fields[0]);
    if (number == nntp::kNotANumber || number < from || number > to || seen[std::size_t(number - from)])
        return false;
    seen[std::size_t(number - from)] = true;
    static const CString kNone;
    auto field = [this](int at) -> const CString& { return at < int(m_fields.size()) ? m_fields[at] : kNone; };
    // As a header gives them, with their line ends; held at their size, a
    // range's subjects may be many.
    auto withLineEnd = [](const CString& text) {
        CString out;
        out.reserve(text.size() + 2);
        out.append(text).append("\r\n");
        return out;
    };
    CArticle a;
    a.number = number;
    a.subject = withLineEnd(field(m_nOverviewSubject));
    a.from = withLineEnd(field(m_nOverviewFrom));
    const CString lines = field(m_nOverviewLines);
    a.hasLines = !lines.empty();
    a.lines = std::strtoll(lines.c_str(), nullptr, 10);
    a.messageId = WithoutBlanks(field(m_nOverviewMessageId));
    a.bytes = nntp::ReplyNumber(field(m_nOverviewBytes));
    a.date = ParseDate(field(m_nOverviewDate));
    if (a.bytes < 0 || a.bytes > kMaxArticleBytes) a.bytes = 0;
    a.bPart = m_selection.PartOf(a.subject, a.part);
    if (a.bPart) a.setKey = SetKeyOf(a.part, a.from);
    articles.push_back(std::move(a));
    return true;
}

// A range whose lines hold more than a few megabytes (subjects of hundreds
// of kilobytes, from a hostile or broken server) is not held whole: it
// ends before its highest numbers held, which the next range asks for
// again, until what is held is half the bound. The lowest article always
// stays, so every range judges something. Gives the bytes still held.
std::size_t CGroupScanner::ShortenRange(std::vector<CArticle>& articles, std::size_t held, std::int64_t& to)
{
    SortByNumber(articles);
    while (articles.size() > 1 && held > kRangeHeldBytes / 2) {
        held -= HeldBytes(articles.back());
        to = articles.back().number - 1;
        articles.pop_back();
    }
    return held;
}

// Where Subject, From, Message-ID, Bytes and Lines stand; false once the connection is gone.
bool CGroupScanner::ReadOverviewFormat()
{
    m_bOverviewFormatRead = true;
    m_nOverviewMessageId = 4;  // where RFC 3977 puts it, unless the list says otherwise
    m_nOverviewDate = 3;
    if (nntp::ReplyCode(m_connection.ReadLine()) != nntp::kListFollows) return m_connection.IsConnected();
    CString line;
    int at = 0;
    CNntpSocket::TextLine got;
    while ((got = m_connection.ReadTextLine(line)) == CNntpSocket::TextMore) {
        const CString name = FieldName(line);
        ++at;  // field 0 is the article's number
        if (name == "subject") m_nOverviewSubject = at;
        if (name == "from") m_nOverviewFrom = at;
        if (name == "lines") m_nOverviewLines = at;
        if (name == "bytes") m_nOverviewBytes = at;
        if (name == "message-id") m_nOverviewMessageId = at;
        if (name == "date") m_nOverviewDate = at;
    }
    return got == CNntpSocket::TextEnd;
}

// STAT for every number, HEAD for every article that is there: the way to
// judge on a server without overview data. A number whose reply or header
// the connection's end cut off was not looked at.
CGroupScanner::Look CGroupScanner::LookAt(const CGroupVisit& visit, CArticle& article,
                                          CSelection::CVerdict& verdict)
{
    const CString stat = m_connection.Command("STAT " + std::to_string(visit.current) + "\r\n");
    if (!m_connection.IsConnected()) return Look::Ended;
    if (nntp::ReplyCode(stat) != nntp::kArticleExists) return Look::Gone;
    const Look look = ReadHeader(article, verdict);
    if (look == Look::Judged && !m_connection.IsConnected()) return Look::Ended;
    article.group = visit.group;
    article.number = visit.current;
    return look;
}

// Folded fields are whole before they are judged.
CGroupScanner::Look CGroupScanner::ReadHeader(CArticle& article, CSelection::CVerdict& verdict)
{
    verdict = CSelection::CVerdict();
    article = m_lastHeader;
    article.bPart = false;
    article.setKey.clear();
    const CString reply = m_connection.Command("HEAD\r\n");
    if (m_connection.Failed()) {
        verdict.chosen = false;
        return Look::Ended;
    }
    // An article whose header is refused goes on as if it had passed.
    if (nntp::ReplyCode(reply) != nntp::kHeadFollows) return Look::Judged;

    CHeaderFields unfolded;
    CHeadFields fields;
    CString line;
    while (m_connection.ReadTextLine(line) == CNntpSocket::TextMore) {
        if (unfolded.Add(line)) fields.Take(unfolded.Field());
        DrainMessageQueue();
    }
    if (unfolded.End()) fields.Take(unfolded.Field());
    verdict = m_selection.JudgeHeader(fields, article);
    m_lastHeader = article;
    return Look::Judged;
}
