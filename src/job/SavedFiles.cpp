/*
 * Turns the outcome of saves into NZB entries. Took matches a result to the article last given to
 * Saving, so Saving must come first. A single picture goes straight to Add, while parts gather
 * under their set key until the set is assembled; Add then makes one file entry with a segment per
 * article.
 */
#include "job/SavedFiles.h"

#include <algorithm>
#include <ctime>

void CSavedFiles::Took(const CSaveResult& result)
{
    using Verdict = CSaveResult::Verdict;
    if (result.number != m_saving.number || m_saving.messageId.empty()) return;
    const CArticle& article = m_saving;
    switch (result.verdict) {
    case Verdict::Saved:
        // A file that held the same bytes already was not saved by this pass.
        if (!result.identical) Add({article});
        break;
    case Verdict::PartStored:
        // Keyed by part number, so a part stored twice counts once.
        if (article.bPart) m_sets[article.setKey].parts[article.part.part] = article;
        break;
    case Verdict::SetAssembled: {
        auto it = m_sets.find(article.setKey);
        if (it == m_sets.end()) break;
        CSet set = std::move(it->second);
        m_sets.erase(it);
        set.parts[article.part.part] = article;
        // With part 1 of 3 stored in an earlier pass, size is 2 here, not 3, and the set is
        // dropped.
        if (result.identical || int(set.parts.size()) != article.part.total) break;
        std::vector<CArticle> parts;
        // The map yields ascending part numbers, so the lowest part supplies Add's subject, poster
        // and date.
        for (auto& [k, part] : set.parts) parts.push_back(std::move(part));
        Add(parts);
        break;
    }
    default: break;
    }
}

// One file of the NZB: the first article's subject, poster and date, and
// every group its articles came from.
void CSavedFiles::Add(const std::vector<CArticle>& articles)
{
    // Needs at least one article.
    const CArticle& first = articles.front();
    nzb::CFile file;
    file.subject = WithoutLineEnd(first.subject);
    file.poster = WithoutLineEnd(first.from);
    file.date = first.date > 0 ? first.date : std::int64_t(std::time(nullptr));
    for (const CArticle& a : articles) {
        if (!a.group.empty() && std::find(file.groups.begin(), file.groups.end(), a.group) == file.groups.end())
            file.groups.push_back(a.group);
        nzb::CSegment segment;
        segment.bytes = a.bytes;
        segment.number = a.bPart ? a.part.part : 1;
        segment.messageId = nzb::BareMessageId(a.messageId);
        file.segments.push_back(std::move(segment));
    }
    m_nzb.files.push_back(std::move(file));
}
