/*
 * Remembers IDs with the group and size they came with, so that SeenElsewhere can spot one again
 * under another group. m_ids answers lookups and m_order keeps the order of arrival, so Load, Add
 * and Trim must change both together. Trim drops the oldest beyond kMaxIds, and Save writes
 * m_order out only when m_bDirty is set.
 */
#include "history/SeenIds.h"

#include <cstdlib>

#include "platform/TextFile.h"

namespace history {

void CSeenIds::Clear()
{
    m_order.clear();
    m_ids.clear();
    m_bDirty = false;
}

bool CSeenIds::Load(std::time_t now)
{
    Clear();
    CTextFileReader file;
    if (!file.Open(m_strPath)) return false;
    CString line;
    while (file.ReadLine(line)) {
        const std::size_t blank = line.find(' ');
        const std::size_t second = blank == CString::npos ? blank : line.find(' ', blank + 1);
        const std::size_t third = second == CString::npos ? second : line.find(' ', second + 1);
        // A line holds time, group, size and ID: in "100 g 5 x" the blanks are at 3, 5 and 7.
        if (blank == 0 || third == CString::npos || second == blank + 1 || third + 1 == line.size()) continue;
        char* end = nullptr;
        const long long when = std::strtoll(line.c_str(), &end, 10);
        if (end != line.c_str() + blank || when > now || now - when > kMaxAge) continue;
        const long long bytes = std::strtoll(line.c_str() + second + 1, &end, 10);
        if (end != line.c_str() + third || bytes < 0) continue;
        CString group = line.substr(blank + 1, second - blank - 1);
        CString id = line.substr(third + 1);
        // The first line with an ID wins. emplace copies the strings, so the next line may move
        // them.
        if (id.find(' ') != CString::npos || !m_ids.emplace(id, CWhere{group, bytes}).second) continue;
        m_order.push_back({when, std::move(id), std::move(group), bytes});
    }
    Trim();
    return true;
}

bool CSeenIds::SeenElsewhere(const CString& id, const CString& group, std::int64_t bytes) const
{
    if (id.empty()) return false;
    const auto it = m_ids.find(id);
    if (it == m_ids.end() || it->second.group == group) return false;
    // A size of 0 or less counts as unknown and fits any other; 5000 against 6000 is no match.
    return bytes <= 0 || it->second.bytes <= 0 || it->second.bytes == bytes;
}

void CSeenIds::Add(const CString& id, const CString& group, std::int64_t bytes, std::time_t now)
{
    // Blanks and line ends would break the file's lines; no real ID or
    // group name has any.
    if (id.empty() || group.empty() || id.find_first_of(" \r\n") != CString::npos ||
        group.find_first_of(" \r\n") != CString::npos || !m_ids.emplace(id, CWhere{group, bytes}).second)
        return;
    m_order.push_back({std::int64_t(now), id, group, bytes < 0 ? 0 : bytes});
    m_bDirty = true;
    Trim();
}

void CSeenIds::Trim()
{
    while (m_order.size() > kMaxIds) {
        // The map entry goes first, since its key is read from the element that pop_front
        // destroys.
        m_ids.erase(m_order.front().id);
        m_order.pop_front();
        m_bDirty = true;
    }
}

bool CSeenIds::Save()
{
    if (!m_bDirty) return true;
    CString bytes;
    for (const CSeen& s : m_order) bytes += std::to_string(s.when) + " " + s.group + " " + std::to_string(s.bytes) + " " + s.id + "\r\n";
    // Saved at the end of a pass and at most every half minute on the way:
    // no flush to disk either.
    if (!AtomicWriteFile(m_strPath, bytes, 0666, /*bSync=*/false)) return false;
    // Stays set when the write fails, so that the next Save tries again.
    m_bDirty = false;
    return true;
}

}  // namespace history
