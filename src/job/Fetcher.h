// Fetches chosen articles over one connection, which it owns. Over the
// overview it asks for them ahead of their turns within its request window;
// each reply's status line is checked against the article asked for (a
// server that lost track of requests sent ahead shows it in the number or
// the message-id), a login the server asks for on the way is given and the
// articles asked for again, and a server that answers out of step, or goes
// away with requests unanswered, is connected to again and asked for one
// article at a time for the rest of the pass.
//
// A reply's lines are read into a bounded read-ahead, all of it when it is
// small enough to hold, else piece by piece. While they arrive the fetcher
// shows what comes: the article's From and Subject, where it is saved to,
// the Lines Decoded bar.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "display/ProgressDisplay.h"
#include "display/WindowCalls.h"
#include "job/Article.h"
#include "job/Connection.h"
#include "job/JobSettings.h"
#include "job/RequestWindow.h"
#include "platform/Wakeup.h"

class CFetcher {
public:
    // What a reply to an article request begins with.
    struct CReply {
        enum Kind {
            Article,    // the article follows: its lines are to be read
            Refused,    // no article (gone, or refused): the request is done with
            OutOfStep,  // the reply of another request: the ones sent ahead are lost
            Lost,       // none came (the connection or the session ended, a stop)
        };
        Kind kind = Lost;
        CString status;
    };

    // The bytes of a reply read ahead at most: a reply that holds more is
    // read on, and handed on, in pieces of about kPieceBytes, so that what
    // is held while the piece before is decoded stays small.
    static constexpr std::size_t kReadAheadBytes = 1 << 20;
    static constexpr std::size_t kPieceBytes = 64 << 10;

    CFetcher(const CJobSettings& settings, const CWakeup& wakeup)
        : m_settings(settings), m_wakeup(wakeup), m_connection(wakeup, settings)
    {
    }

    CConnection& Connection() { return m_connection; }
    // nullptr: nothing is shown (a connection of several, whose replies the
    // pass shows as it applies them).
    void ShowIn(IWindowCalls* window) { m_pWindow = window; }
    // Articles are asked for by their message-ids, with no group selected:
    // a fill server's numbers are not the main server's.
    void AskByMessageId() { m_bByMessageId = true; }
    // A new pass's server: requests go ahead of replies again.
    void ForgetServer();
    // Bytes of article text received in this pass.
    // Read from other threads while the fetcher works.
    std::int64_t BytesReceived() const { return m_nBytes.load(std::memory_order_relaxed); }
    void ResetCount() { m_nBytes = 0; }

    // Requests sent ahead, in the articles of one range.
    bool OneAtATime() const { return m_bOneAtATime; }
    int WindowSize() const { return m_bOneAtATime ? 1 : m_settings.pipeline; }
    void BeginRange() { m_window.Clear(0); }
    bool HasAsked() const { return !m_window.Empty(); }
    bool IsAsked(std::size_t i) const { return m_window.IsOldest(i); }
    // Every article of the range up to this one has been looked at ahead.
    std::size_t NextToAsk() const { return m_window.Next(); }
    // Asks ahead for the articles of range that worth says are worth it.
    void SendAhead(const std::vector<CArticle>& range, const std::function<bool(const CArticle&)>& worth);
    // The reply to the request for range[i], the oldest waiting.
    CReply ReplyTo(const CArticle& article, std::size_t i);
    // From range[from] on one article at a time, on a new connection with
    // group selected again; false when there is none.
    bool FallBack(std::size_t from, const CString& group);
    // Asks for article alone, by number: after a fall back.
    CReply AskAlone(const CArticle& article);
    // Asks for the article the last STAT selected: the walk's.
    CReply AskCurrent();

    // The first piece of an article's reply, up to kReadAheadBytes: body is
    // all of it when body.complete. knownName: the name a part's set has
    // already, where its own lines may name none. False when interrupted (a
    // stop, the connection's end): the article is not fetched.
    bool ReadAhead(const CArticle& article, const CString& knownName, CArticleBody& body);
    // The next piece of the same reply.
    bool ReadOn(CArticleBody& piece);
    // Reads a reply no longer wanted to its end; false when interrupted.
    bool SkipReply(const CString& status);
    // What a reply's arrival showed goes with it.
    void ClearArrival() const;

private:
    CProgressDisplay Display() const { return CProgressDisplay(m_pWindow); }
    bool Shows() const { return m_pWindow != nullptr; }
    CString Request(const CArticle& article) const;
    CReply Classify(const CString& status, const CArticle& article, bool alone);
    CReply LogInAndAskAgain(const CArticle& article, std::size_t i);
    bool ReadPiece(CArticleBody& piece, std::size_t bound);
    void ShowSavingTo() const;

    const CJobSettings& m_settings;
    const CWakeup& m_wakeup;
    CConnection m_connection;
    IWindowCalls* m_pWindow = nullptr;
    CRequestWindow m_window;
    // This pass's server broke an exchange of requests sent ahead: the rest
    // of the pass asks for one article at a time.
    bool m_bOneAtATime = false;
    bool m_bByMessageId = false;
    std::atomic<std::int64_t> m_nBytes{0};

    // The reply being read: its article's Lines value and part of a set,
    // the lines so far, the name of the file it makes once known.
    std::int64_t m_nTotalLines = 0;
    CString m_strPartOf;  // " (part k of n)" for a part, else ""
    std::int64_t m_nLines = 0;
    CString m_strName;
    bool m_bNameKnown = false;
};
