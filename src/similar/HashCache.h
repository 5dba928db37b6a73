// The pictures' hashes, kept between runs in one compact file of our own,
// $XDG_CACHE_HOME/quillmoor/picture-hashes (~/.cache/... when unset): an
// entry per picture, keyed by its path, size and modification time, so a
// picture changed or replaced is hashed again. The file is replaced whole
// (complete or absent); one that does not read as a whole counts as empty.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "platform/String.h"

namespace similar {

struct CHashEntry {
    std::int64_t nSize = 0;
    std::int64_t nMTime = 0;  // nanoseconds since the epoch
    std::uint64_t nHash = 0;
    bool bPicture = false;  // false: a file that does not decode as a picture
};

class CHashCache {
public:
    static CString DefaultPath();
    explicit CHashCache(CString path = DefaultPath()) : m_strPath(std::move(path)) {}

    const CString& Path() const { return m_strPath; }
    // False (and empty) when the file is missing or damaged.
    bool Load();
    // Writes every entry when any changed; false when the file cannot be
    // written (the old one then stays).
    bool Save();

    // The entry of path while its size and time are these; null otherwise.
    const CHashEntry* Find(const CString& path, std::int64_t size, std::int64_t mtime) const;
    void Put(const CString& path, const CHashEntry& entry);
    // Entries of the files directly in directory (no trailing '/') that
    // pred does not keep.
    template <class Pred>
    void ForgetIn(const CString& directory, Pred keep)
    {
        const CString prefix = directory + "/";
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            const CString& p = it->first;
            const bool inside = p.compare(0, prefix.size(), prefix) == 0 && p.find('/', prefix.size()) == CString::npos;
            if (inside && !keep(p)) {
                it = m_entries.erase(it);
                m_bChanged = true;
            } else {
                ++it;
            }
        }
    }
    std::size_t Count() const { return m_entries.size(); }

    static CString Encode(const std::unordered_map<CString, CHashEntry>& entries);
    static bool Decode(const CString& bytes, std::unordered_map<CString, CHashEntry>& entries);

private:
    CString m_strPath;
    std::unordered_map<CString, CHashEntry> m_entries;
    bool m_bChanged = false;
};

}  // namespace similar
