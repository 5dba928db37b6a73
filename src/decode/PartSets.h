// The parts of multi-part posts that wait for the rest of their set. They
// live beside the history in the current directory, in files whose names
// start with "Parts.": one record per set ("Parts.<id>": its key, its count
// of parts, when it began, the name and what each stored part holds) and
// one file per part ("Parts.<id>.<k>"). Sets wait across passes, since parts
// arrive out of order, in later passes or in another group.
//
// A yEnc part is stored decoded, with its place in the file; a uuencoded
// part as the body lines it came in, since only the joined lines of all
// parts make whole uuencode lines and a begin and end line.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "decode/OutputFile.h"
#include "platform/String.h"

struct CPartData {
    bool yenc = false;
    CString name;                  // the file's name, where the part gives one
    std::string bytes;             // yEnc: decoded; uuencode: the body lines
    std::int64_t begin = 1;        // yEnc: this part's first byte, from 1
    std::int64_t fileSize = 0;     // yEnc: =ybegin size=
    bool hasFileCrc = false;       // yEnc: =yend crc32=
    std::uint32_t fileCrc = 0;
    // The part's data already written, not yet committed, in the store's
    // folder (bytes then stays empty), with its size and CRC-32.
    COutputFile* pFile = nullptr;
    std::int64_t size = 0;
    std::uint32_t crc = 0;
};

class CPartSets {
public:
    // WriteFailed: the disk refused the picture, or the decoding of a
    // uuencoded set beside the store (full, a quota, an I/O error); the set
    // is kept, so that its last part, fetched again, saves it.
    enum class Outcome { Waiting, Saved, CrcError, Incomplete, NotSaved, WriteFailed };

    // folder: where the files go, "" for the current directory (else ending
    // in a separator).
    explicit CPartSets(CString folder = "") : m_strFolder(std::move(folder)) {}

    // Stores part k of the n parts of the set key. False when it could not
    // be written; pFailedPath then names the file that was refused, and
    // errno tells why.
    bool Store(const CString& key, int k, int n, const CPartData& part, std::time_t now,
               CString* pFailedPath = nullptr);
    // The name the set's picture will have, once a part has told it.
    CString Name(const CString& key) const;

    // Once every part of the set is stored: joins, checks and saves the
    // picture into directory, then removes the set whatever came of it but
    // a failed write. name gets the bare file name the picture got (for the
    // status and the history). A failed write is one of the picture or of
    // the uuencoded set's decoding beside the store: pError gets its errno
    // and pFailedPath the path that was refused.
    Outcome Assemble(const CString& key, const CString& directory, CString& name, int* pError = nullptr,
                     CString* pFailedPath = nullptr);

    // Removes the sets that began before now - maxAge; gives their names.
    CStringList DropOlderThan(std::time_t now, std::int64_t maxAge);

    static constexpr std::int64_t kMaxAge = 14 * 24 * 60 * 60;

private:
    struct CStored {
        int k = 0;
        bool yenc = false;
        std::int64_t begin = 0, size = 0;
        std::uint32_t crc = 0;
    };
    struct CSet {
        CString key;
        int n = 0;
        std::int64_t created = 0;
        CString name;
        std::int64_t fileSize = 0;
        bool hasFileCrc = false;
        std::uint32_t fileCrc = 0;
        std::vector<CStored> parts;
    };

    CString RecordPath(const CString& id) const { return m_strFolder + "Parts." + id; }
    CString PartPath(const CString& id, int k) const { return RecordPath(id) + "." + std::to_string(k); }
    bool Read(const CString& id, CSet& set) const;
    bool Write(const CString& id, const CSet& set) const;
    void Remove(const CString& id, const CSet& set) const;
    Outcome JoinYEnc(const CString& id, CSet& set, std::string& file) const;
    Outcome JoinUU(const CString& id, const CSet& set, std::string& file, int& error,
                   CString& failedPath) const;

    static CString Id(const CString& key);

    CString m_strFolder;
};
