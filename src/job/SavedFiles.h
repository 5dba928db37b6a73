// What a pass saved, kept as the NZB file that fetches the same files
// again: per picture its subject, poster, date and groups, and the articles
// that carried it (one, or each part of a set) by size, number and
// Message-ID. A set is kept once all its parts were stored in this pass; one
// whose first parts came in an earlier pass is left out, since their
// Message-IDs are no longer known.
#pragma once

#include <map>

#include "job/Article.h"
#include "job/Saver.h"
#include "nzb/NzbFile.h"

class CSavedFiles {
public:
    // The article whose save has been handed to the saver; Took gives what
    // that save came to.
    void Saving(const CArticle& article) { m_saving = article; }
    void Took(const CSaveResult& result);

    const nzb::CNzb& Nzb() const { return m_nzb; }
    bool Empty() const { return m_nzb.files.empty(); }

private:
    struct CSet {
        std::map<int, CArticle> parts;  // by part number
    };
    void Add(const std::vector<CArticle>& articles);

    CArticle m_saving;
    std::map<CString, CSet> m_sets;  // by set key: parts stored in this pass
    nzb::CNzb m_nzb;
};
