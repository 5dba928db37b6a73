#include "job/RequestWindow.h"

namespace {

// What an article is taken to weigh when the overview does not say.
constexpr std::int64_t kBytesPerLine = 80;
constexpr std::int64_t kUnknownBytes = 1 << 20;
// Nothing an article is taken to weigh goes beyond this, whatever its
// Lines field says: no server takes an article anywhere near it.
constexpr std::int64_t kMaxArticleBytes = std::int64_t(1) << 30;

}  // namespace

void CRequestWindow::Clear(std::size_t next)
{
    m_asked.clear();
    m_nWeight = 0;
    m_nNext = next;
}

void CRequestWindow::Fill(const std::vector<CArticle>& range, int size,
                          const std::function<bool(const CArticle&)>& worth,
                          const std::function<void(const CArticle&)>& ask)
{
    while (m_nNext < range.size() && int(m_asked.size()) < size &&
           (m_asked.empty() || m_nWeight + Weight(range[m_nNext]) <= kWindowBytes)) {
        const CArticle& article = range[m_nNext];
        if (worth(article)) {
            ask(article);
            m_asked.push_back(m_nNext);
            m_nWeight += Weight(article);
        }
        ++m_nNext;
    }
}

void CRequestWindow::TakeOldest(const CArticle& article)
{
    m_asked.pop_front();
    m_nWeight -= Weight(article);
}

std::int64_t CRequestWindow::Weight(const CArticle& article)
{
    if (article.bytes > 0) return article.bytes;  // bounded where it was read
    if (article.lines <= 0) return kUnknownBytes;
    return article.lines < kMaxArticleBytes / kBytesPerLine ? article.lines * kBytesPerLine : kMaxArticleBytes;
}
