#include "job/Fetcher.h"

#include <algorithm>
#include <cstring>

#include "decode/ArticleDecoder.h"
#include "decode/YEncDecoder.h"
#include "net/Reply.h"

namespace {

CString ArticleRequest(std::int64_t number) { return "ARTICLE " + std::to_string(number) + "\r\n"; }

// A message-id as a request names it: in its angle brackets.
CString Bracketed(const CString& id)
{
    if (!id.empty() && id.front() == '<' && id.back() == '>') return id;
    return "<" + id + ">";
}

// Whether the reply to "ARTICLE number" belongs to that request. A server
// that lost track of requests sent ahead shows it in the number, or, where
// it numbers its replies otherwise, in the message-id (a refusal names
// neither, and an empty line is a lost connection, dealt with later).
// Asked for alone, an article's reply can only be that article's.
bool InStep(const CString& status, std::int64_t number, const CString& messageId, bool alone, bool byId)
{
    const int code = nntp::ReplyCode(status);
    if (status.empty() || code >= 400) return true;
    if (code != nntp::kArticleFollows) return false;
    if (alone) return true;
    if (byId) {
        // Another server's number means nothing here: only the id tells.
        const CString id = nntp::ReplyMessageId(status);
        return id.empty() || id == Bracketed(messageId);
    }
    const std::int64_t n = nntp::ReplyNumber(status.substr(3));
    if (n == number) return true;
    const CString id = nntp::ReplyMessageId(status);
    if (!id.empty() && !messageId.empty()) return id == messageId;
    return n == 0;  // the number given for a request by message-id, and nothing to compare
}

bool IsMarkerLine(const char* data, std::size_t len)
{
    return CYEncDecoder::IsBeginLine(data, len) || (len >= 6 && std::memcmp(data, "begin ", 6) == 0);
}

}  // namespace

void CFetcher::ForgetServer()
{
    m_bOneAtATime = false;
    m_window.Clear(0);
}

void CFetcher::SendAhead(const std::vector<CArticle>& range, const std::function<bool(const CArticle&)>& worth)
{
    m_window.Fill(range, WindowSize(), worth,
                  [this](const CArticle& a) { m_connection.Send(Request(a)); });
}

CString CFetcher::Request(const CArticle& article) const
{
    if (m_bByMessageId) return "ARTICLE " + Bracketed(article.messageId) + "\r\n";
    return ArticleRequest(article.number);
}

CFetcher::CReply CFetcher::ReplyTo(const CArticle& article, std::size_t i)
{
    const bool alone = WindowSize() == 1;
    m_window.TakeOldest(article);
    const CString status = m_connection.ReadLine();
    const int code = nntp::ReplyCode(status);
    if (code == nntp::kAuthRequired || code == nntp::kEncryptionRequired) return LogInAndAskAgain(article, i);
    return Classify(status, article, alone);
}

// The server wants a login first: what was asked for after this article
// is read and thrown away, and asked for again in its turn.
CFetcher::CReply CFetcher::LogInAndAskAgain(const CArticle& article, std::size_t i)
{
    bool read = true;
    for (std::size_t n = m_window.Waiting(); n > 0 && read; --n) read = SkipReply(m_connection.ReadLine());
    m_window.Clear(i + 1);
    if (!read) return CReply();
    const CString status = m_connection.Command(Request(article));
    if (m_connection.Failed()) return CReply();  // this article was not looked at
    return Classify(status, article, /*alone=*/true);
}

CFetcher::CReply CFetcher::Classify(const CString& status, const CArticle& article, bool alone)
{
    CReply reply;
    reply.status = status;
    if (!InStep(status, article.number, article.messageId, alone, m_bByMessageId)) {
        if (!alone) {
            reply.kind = CReply::OutOfStep;
            return reply;
        }
        // Nothing more this connection brings can be matched to a request.
        m_connection.Abandon();
        reply.kind = CReply::Lost;
        return reply;
    }
    if (status.empty()) {
        reply.kind = CReply::Lost;
    } else {
        reply.kind = nntp::ReplyCode(status) == nntp::kArticleFollows ? CReply::Article : CReply::Refused;
    }
    return reply;
}

bool CFetcher::FallBack(std::size_t from, const CString& group)
{
    m_bOneAtATime = true;
    m_window.Clear(from);
    // A stop asked for meanwhile holds (one whose wake-up comes later ends
    // the new connection's first wait).
    if (m_wakeup.IsSignalled()) return false;
    m_connection.New();
    Display().SetStatusText("Connecting to " + m_settings.server.host + " again: one article at a time");
    if (!m_connection.Open()) return false;
    if (nntp::ReplyCode(m_connection.Command("GROUP " + group + "\r\n")) == nntp::kGroupSelected) return true;
    if (!m_connection.Failed()) m_connection.Abandon();
    return false;
}

CFetcher::CReply CFetcher::AskAlone(const CArticle& article)
{
    const CString status = m_connection.Command(Request(article));
    if (m_connection.Failed()) return CReply();
    return Classify(status, article, /*alone=*/true);
}

CFetcher::CReply CFetcher::AskCurrent()
{
    CReply reply;
    reply.status = m_connection.Command("ARTICLE\r\n");
    // No reply at all (the connection ended, a stop, a time-out, or a
    // session that failed before sending): the article was not fetched.
    if (reply.status.empty()) {
        reply.kind = CReply::Lost;
    } else {
        reply.kind = nntp::ReplyCode(reply.status) == nntp::kArticleFollows ? CReply::Article : CReply::Refused;
    }
    return reply;
}

bool CFetcher::ReadAhead(const CArticle& article, const CString& knownName, CArticleBody& body)
{
    if (Shows()) {
        CProgressDisplay display = Display();
        display.SetFromText(article.from);
        display.SetSubjectText(article.subject);
    }
    m_nTotalLines = article.lines;
    m_strPartOf = PartOfText(article);
    m_nLines = 0;
    // Later uuencoded parts do not name the file; the first one did.
    m_strName = knownName;
    m_bNameKnown = !m_strName.empty();
    if (m_bNameKnown) ShowSavingTo();
    // The server's size, bounded before any arithmetic: it may say anything.
    const std::int64_t announced = std::clamp<std::int64_t>(article.bytes, 0, std::int64_t(kReadAheadBytes));
    if (announced > 0)
        body.text.reserve(std::size_t(std::min<std::int64_t>(announced + announced / 32, kReadAheadBytes)));
    body.started = CTime::GetCurrentTime();
    return ReadPiece(body, kReadAheadBytes);
}

bool CFetcher::ReadOn(CArticleBody& piece)
{
    piece.text.reserve(kPieceBytes + kPieceBytes / 32);
    piece.started = CTime::GetCurrentTime();
    return ReadPiece(piece, kPieceBytes);
}

bool CFetcher::ReadPiece(CArticleBody& piece, std::size_t bound)
{
    bool stopped = false;
    const CNntpSocket::TextLine got =
        m_connection.ReadText([&](const char* data, std::size_t len, std::size_t received) {
            if (m_wakeup.IsSignalled()) {
                stopped = true;
                return false;
            }
            // The line that decides how the article is decoded names its file.
            if (!m_bNameKnown && IsMarkerLine(data, len) && CArticleDecoder::DecidingMarker(data, len, m_strName)) {
                m_bNameKnown = true;
                if (!m_strName.empty()) ShowSavingTo();
            }
            piece.Add(data, len);
            m_nBytes.fetch_add(std::int64_t(received), std::memory_order_relaxed);
            if (++m_nLines % 10 == 0 && Shows()) Display().SetProgress(2, m_nLines, m_nTotalLines, false);
            return piece.text.size() < bound;
        });
    if (got == CNntpSocket::TextLost || stopped || m_wakeup.IsSignalled()) return false;
    piece.complete = got == CNntpSocket::TextEnd;
    return true;
}

void CFetcher::ShowSavingTo() const
{
    if (Shows()) Display().SetSavingTo(m_settings.downloadDirectory + m_strName + m_strPartOf);
}

bool CFetcher::SkipReply(const CString& status)
{
    if (status.empty()) return false;
    if (nntp::ReplyCode(status) != nntp::kArticleFollows) return true;
    CString line;
    for (;;) {
        std::size_t received = 0;
        const CNntpSocket::TextLine got = m_connection.ReadTextLine(line, &received);
        if (got == CNntpSocket::TextEnd) return true;
        if (got == CNntpSocket::TextLost || m_wakeup.IsSignalled()) return false;
        m_nBytes.fetch_add(std::int64_t(received), std::memory_order_relaxed);
        if (Shows()) DrainMessageQueue();
    }
}

void CFetcher::ClearArrival() const
{
    if (!Shows()) return;
    CProgressDisplay display = Display();
    display.SetSavingTo("");
    display.SetProgress(2, 0, 0, true);
}
