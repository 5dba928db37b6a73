// The articles of one newsgroup, as the server lists them: GROUP and the
// numbers a visit looks at (from the bookmark, a first visit only the
// newest FirstScan, a renumbered group as for the first time), then either
// the server's overview data in ranges of numbers or, where it has none, a
// STAT and a HEAD per number. It produces articles; judging what to do with
// them is the pass's.
#pragma once

#include <cstdint>
#include <vector>

#include "job/Article.h"
#include "job/Connection.h"
#include "job/JobSettings.h"
#include "job/Selection.h"
#include "platform/String.h"

// Where one visit of a group stands: the numbers still to judge and the
// bookmark it will leave (the last number up to which every article was
// judged and, when chosen, saved).
struct CGroupVisit {
    CString group;
    std::int64_t start = 0;      // the first number of this visit
    std::int64_t current = 0;    // the next number to judge
    std::int64_t last = 0;       // the group's last number
    std::int64_t announced = 0;  // last minus start: the article bar's total
    std::int64_t toStore = 0;
    bool done = false;           // every number up to last is judged
    bool renumbered = false;     // the bookmark was past the group's last article
    // The bookmark before the article whose picture is being saved behind
    // the job: where it stays if that save fails.
    std::int64_t bookmarkBeforeSave = 0;

    // number's place on the article bar.
    std::int64_t Position(std::int64_t number) const;
    // The current number is judged (and, when chosen, saved): the bookmark moves over it.
    void Judged();
};

class CGroupScanner {
public:
    CGroupScanner(const CJobSettings& settings, const CSelection& selection, CConnection& connection)
        : m_settings(settings), m_selection(selection), m_connection(connection)
    {
    }

    static void ParseGroupResponse(const CString& reply, std::int64_t& code, std::int64_t& count,
                                   std::int64_t& first, std::int64_t& last);
    // A Date field ("Tue, 3 Feb 2026 12:34:56 +0100", and the obsolete
    // forms servers still pass on) as seconds since 1970; 0 when it is none.
    static std::int64_t ParseDate(const CString& text);

    enum class Selected {
        Visit,    // visit says which numbers to look at
        None,     // nothing to look at: no such group, an empty one, or no reply
        Refused,  // refused otherwise than as missing: refusal says how
    };
    Selected SelectGroup(const CString& group, CGroupVisit& visit, CString& refusal);

    // A new connection's server: what was learnt of its overview goes.
    void ForgetServer();

    // The overview of the next range of the visit's numbers, in the order of
    // the numbers, each once; to: the range's last number (lowered when the
    // range was too big to hold).
    enum class Range {
        Read,
        Missing,  // the server offers none: the visit goes on as a walk
        Ended,    // the connection or the session ended on the way
    };
    bool OffersOverview() const { return m_nOverview != OverviewMissing; }
    Range ReadRange(const CGroupVisit& visit, std::vector<CArticle>& articles, std::int64_t& to);

    // The walk: STAT for the current number and, for an article that is
    // there, its header, judged field by field as the selection says.
    enum class Look {
        Gone,    // no article under that number
        Judged,  // verdict says what its header came to
        Ended,   // the connection ended before the article was looked at
    };
    Look LookAt(const CGroupVisit& visit, CArticle& article, CSelection::CVerdict& verdict);
    // HEAD for the server's current article; a refused HEAD is judged chosen,
    // untested (Judged), a failed session ends it (Ended).
    Look ReadHeader(CArticle& article, CSelection::CVerdict& verdict);
    // What the last header left: a header that lacks a field keeps the one before it.
    const CArticle& LastHeader() const { return m_lastHeader; }

private:
    bool ReadOverviewRange(std::int64_t from, std::int64_t& to, std::vector<CArticle>& articles);
    bool ReadOverviewFormat();
    bool TakeOverviewLine(const CString& line, std::int64_t from, std::int64_t to, std::vector<bool>& seen,
                          std::vector<CArticle>& articles);
    static std::size_t ShortenRange(std::vector<CArticle>& articles, std::size_t held, std::int64_t& to);
    static std::size_t HeldBytes(const CArticle& a)
    {
        return sizeof a + a.subject.size() + a.from.size() + a.messageId.size();
    }

    const CJobSettings& m_settings;
    const CSelection& m_selection;
    CConnection& m_connection;
    CArticle m_lastHeader;

    // What this pass's server is known to offer of overview data: unknown
    // until the first range is asked for; where its fields stand in it.
    enum { OverviewUnknown, OverviewOffered, OverviewMissing } m_nOverview = OverviewUnknown;
    bool m_bOverviewFormatRead = false;
    int m_nOverviewSubject = 1, m_nOverviewFrom = 2, m_nOverviewBytes = 6, m_nOverviewLines = 7;
    int m_nOverviewMessageId = 4;
    int m_nOverviewDate = 3;
    std::vector<CString> m_fields;  // one overview line's, reused
};
