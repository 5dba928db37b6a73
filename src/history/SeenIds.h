// The Message-IDs of the articles saved (or stored as a part of a set)
// lately, with the group each was saved from and its size, so that an article
// crossposted to several of the active groups is fetched once, in the
// first of them. In its own group an article is looked at again only when
// its bookmark was set back, and the history's rules decide then, as they
// always did. Kept in "HistIds" beside the history, one
// "<time> <group> <bytes> <Message-ID>" line each, oldest first; rewritten whole
// (complete or absent) with the history. An ID is forgotten 14 days after
// it was seen, and only the newest kMaxIds are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <unordered_map>

#include "platform/String.h"

namespace history {

inline constexpr const char* kSeenIdsFile = "HistIds";

class CSeenIds {
public:
    static constexpr std::int64_t kMaxAge = 14 * 24 * 60 * 60;
    static constexpr std::size_t kMaxIds = 100000;

    explicit CSeenIds(CString path = kSeenIdsFile) : m_strPath(std::move(path)) {}

    // Reads the file, leaving out what is older than kMaxAge at now; a line
    // that does not read as one is passed over. False when there is none.
    bool Load(std::time_t now);
    // Rewrites the file when something was added since it was read or
    // written; false when it could not be.
    bool Save();

    // Whether id was saved from a group other than group, as an article of
    // the same size (bytes as the server gives them, 0 when unknown): the
    // same article, not a poster's ID that clashes with another's.
    bool SeenElsewhere(const CString& id, const CString& group, std::int64_t bytes) const;
    void Add(const CString& id, const CString& group, std::int64_t bytes, std::time_t now);
    std::size_t Count() const { return m_order.size(); }
    void Clear();

private:
    struct CSeen {
        std::int64_t when;
        CString id;
        CString group;
        std::int64_t bytes;
    };
    struct CWhere {
        CString group;
        std::int64_t bytes;
    };
    void Trim();

    CString m_strPath;
    std::deque<CSeen> m_order;  // oldest first
    std::unordered_map<CString, CWhere> m_ids;
    bool m_bDirty = false;
};

}  // namespace history
