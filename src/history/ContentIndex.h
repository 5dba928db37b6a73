// What every saved picture holds: its size and SHA-256, and the name it was
// saved under, so that a picture already held is known whatever name or
// subject it comes back with.
//
// Two files beside the history, in the current directory:
//  - "HistContent", the index as it stood at the end of the last pass,
//    rewritten whole (complete or absent) and checked when it is read: a
//    header, one record of 48 bytes per picture, their names, and the
//    SHA-256 of all of that. A file that fails any check is not used.
//  - "HistContent.add", the pictures saved since, one record each,
//    appended as each picture gets its name, so that a pass killed half-way
//    has indexed everything it saved. Each record carries a check of its
//    own; the first one that fails (the tail a kill tore) ends the reading.
//
// Only the table stays in memory: per picture 16 bytes (the size, the
// first bytes of the hash, where its record is) in a table at most three
// quarters full, some 32 MB for a million pictures. The full hash and the
// name are read from the file when those match, which is rare but for a
// picture really held. A lookup costs one probe of the table whatever its
// size.
//
// One picture's bytes are indexed once, under the first name they were
// saved as. All members may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/String.h"

namespace history {

inline constexpr const char* kContentFile = "HistContent";
inline constexpr const char* kContentJournalSuffix = ".add";
// Held while the index of a directory is being built, and by a pass for
// its whole run: two builders would hash the same files twice.
inline constexpr const char* kContentLockFile = "HistContent.lock";

using CDigest = std::array<unsigned char, 32>;

// SHA-256 of a file's bytes, read in large blocks; false when it cannot be read.
bool HashFile(const CString& path, std::int64_t& size, CDigest& digest);

class CContentIndex {
public:
    enum class LoadResult { Loaded, Absent, Damaged };

    // path: the index file; its journal is path + ".add".
    explicit CContentIndex(CString path = kContentFile);
    ~CContentIndex();
    CContentIndex(const CContentIndex&) = delete;
    CContentIndex& operator=(const CContentIndex&) = delete;

    // Reads the index and then its journal. Absent: there is no index file
    // (the journal's records are read all the same); Damaged: there is one
    // and it failed a check, so nothing of it is used.
    LoadResult Load();
    // Writes the whole index to the file and empties the journal. False,
    // with the old file and the journal left as they were, on failure.
    bool Save();

    // The name of the picture of these bytes, when one is held.
    bool Find(std::int64_t size, const CDigest& digest, CString& name) const;
    // A picture saved: into the table, and into the journal when
    // journal is set. Nothing when these bytes are held already.
    void Add(std::int64_t size, const CDigest& digest, const CString& name, bool journal = true);

    std::size_t Count() const;
    std::size_t MemoryBytes() const;

    // Hashes every file of directory (with or without a last separator) that
    // is neither hidden nor in a folder, on as many threads as there are
    // cores, and adds each one held nowhere yet (in the order of their
    // names, so that the first of two copies is the one named). progress
    // (done, total) is called now and then from the calling thread; stop
    // ends the work early (what was hashed stays). Returns the count of
    // files hashed.
    std::size_t AddDirectory(const CString& directory, const std::atomic<int>* stop = nullptr,
                             const std::function<void(std::size_t, std::size_t)>& progress = {});

private:
    struct Slot {
        std::uint64_t prefix;  // the hash's first eight bytes
        std::uint32_t size;    // the size's low 32 bits
        std::uint32_t where;   // a record of the file, or kAdded | an entry of m_added
    };
    struct Added {
        std::int64_t size;
        CDigest digest;
        CString name;
    };
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    static constexpr std::uint32_t kAdded = 0x80000000u;

    std::uint64_t SlotOf(std::uint64_t prefix, std::uint64_t size) const;
    void Insert(std::uint64_t prefix, std::int64_t size, std::uint32_t where);
    void Grow();
    bool FindLocked(std::int64_t size, const CDigest& digest, CString* name) const;
    bool Matches(const Slot& slot, std::int64_t size, const CDigest& digest, CString* name) const;
    bool ReadRecord(std::uint32_t index, std::int64_t& size, CDigest& digest, CString* name) const;
    LoadResult LoadFile();
    void LoadJournal();
    void AppendJournal(const Added& entry);
    void Clear();

    CString m_strPath;
    mutable std::mutex m_mutex;
    std::vector<Slot> m_slots;
    std::size_t m_nCount = 0;
    // The file loaded, kept open: it is replaced by a rename, never written
    // over, so its records stay what they were when checked.
    int m_fd = -1;
    std::uint32_t m_nRecords = 0;
    std::uint64_t m_nNamesAt = 0;
    std::uint64_t m_nNamesBytes = 0;
    std::vector<Added> m_added;  // since the file: its journal's, and this run's
    int m_journalFd = -1;
};

}  // namespace history
