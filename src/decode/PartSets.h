// The parts of multi-part posts that wait for the rest of their set. They
// live beside the history in the current directory, in files whose names
// start with "Parts.": one record per set ("Parts.<id>") and one file per
// part ("Parts.<id>.<k>"). Sets wait across passes, since parts arrive out
// of order, in later passes or in another group.
//
// A record is a header (the set's key, its count of parts, when it began
// and the picture's name) followed by one line per part stored, appended as
// each comes: a part stored again adds a line, and the last line for a part
// is the one that holds. The header is rewritten only when the set's name
// changes, so storing a part costs the same however many came before it.
//
// A yEnc part is stored decoded, with its place in the file; a uuencoded
// part as the body lines it came in, since only the joined lines of all
// parts make whole uuencode lines and a begin and end line. Of those, only
// the begin line, the data lines and the end of the data are decoded: the
// text posters put around the data of each part is passed over.
//
// The keys of the sets assembled in the last kMaxAge seconds are kept in
// "PartsDone": a part of one of them, looked at again, is no new set.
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
    // The same data already written to a file that BeginPart started, not
    // yet committed; bytes is then empty, and size and crc (CRC-32) are
    // those of what the file holds, as its writer counted them.
    COutputFile* pFile = nullptr;
    std::int64_t size = 0;
    std::uint32_t crc = 0;
};

class CPartSets {
public:
    // WriteFailed: the disk refused the picture (full, a quota, an I/O
    // error); the set is kept, so that its last part, fetched again, saves
    // it. Assembly holds no more of the picture in memory than a buffer:
    // the parts go straight from the store into the picture.
    enum class Outcome { Waiting, Saved, CrcError, Incomplete, NotSaved, WriteFailed };

    // folder: where the files go, "" for the current directory (else ending
    // in a separator).
    explicit CPartSets(CString folder = "") : m_strFolder(std::move(folder)) {}

    // Starts a file in the store's folder for a part's data, so that a part
    // need not be held in memory: write it, then hand it to Store as pFile.
    // The file is the caller's until then; one never handed over leaves
    // nothing behind.
    bool BeginPart(COutputFile& file) const;

    // Stores part k of the n parts of the set key. False when it could not
    // be written; pFailedPath then names the file that was refused, and
    // errno tells why. A part of a set assembled lately stores nothing and
    // is true: it was saved with its set.
    bool Store(const CString& key, int k, int n, const CPartData& part, std::time_t now,
               CString* pFailedPath = nullptr);
    // The name the set's picture will have, once a part has told it.
    CString Name(const CString& key) const;

    // Once every part of the set is stored: joins, checks and saves the
    // picture into directory, then removes the set whatever came of it but
    // a failed write. name gets the bare file name the picture got (for the
    // status and the history); pIdentical learns whether that is a file
    // that was already there with the same bytes, not a new one. A failed
    // write is one of the picture: pError gets its errno and pFailedPath the
    // path that was refused.
    Outcome Assemble(const CString& key, const CString& directory, CString& name, int* pError = nullptr,
                     CString* pFailedPath = nullptr, bool* pIdentical = nullptr);

    // Removes the sets that began before now - maxAge and gives their names;
    // also the files of the store that no record lists (a damaged record's,
    // or one whose record is gone) once they are that old, and what killed
    // writes left behind.
    CStringList DropOlderThan(std::time_t now, std::int64_t maxAge);

    static constexpr std::int64_t kMaxAge = 14 * 24 * 60 * 60;

private:
    struct CStored {
        int k = 0;
        bool yenc = false;
        std::int64_t begin = 0, size = 0;
        std::uint32_t crc = 0;
        // Lines appended one by one also carry how many lines of parts the
        // record holds with this one (at least the parts stored; more when
        // a part came twice) and the file's size and CRC as this part
        // declared them; the lines of a record an older version wrote whole
        // carry neither (its header holds the file's).
        bool appended = false;
        int lines = 0;
        std::int64_t fileSize = 0;
        bool hasFileCrc = false;
        std::uint32_t fileCrc = 0;
    };
    struct CSet {
        CString key;
        int n = 0;
        std::int64_t created = 0;
        CString name;
        std::int64_t fileSize = 0;
        bool hasFileCrc = false;
        std::uint32_t fileCrc = 0;
        std::int64_t headerBytes = 0;  // where the part lines begin
        std::vector<CStored> parts;    // every line, in the order stored
    };
    struct CJoin {
        CString name;  // in: the set's; out: the picture's
        int error = 0;
        CString failedPath;
        bool identical = false;
    };

    CString RecordPath(const CString& id) const { return m_strFolder + "Parts." + id; }
    CString PartPath(const CString& id, int k) const { return RecordPath(id) + "." + std::to_string(k); }
    CString DonePath() const { return m_strFolder + kDoneFile; }
    static bool ReadHeader(int fd, CSet& set);
    static bool ReadLast(int fd, const CSet& set, CStored& last, bool& torn);
    static bool ReadParts(int fd, CSet& set);
    bool ReadRecord(const CString& id, CSet& set) const;
    static std::vector<CStored> Latest(const CSet& set);
    static void Declared(const CSet& set, std::int64_t& fileSize, bool& hasFileCrc, std::uint32_t& fileCrc);
    static CString LineText(const CStored& part);
    bool WriteRecord(const CString& id, const CSet& set) const;
    bool WritePart(const CString& id, const CPartData& part, CStored& stored) const;
    void Remove(const CString& id, int n) const;
    void RemoveFile(const CString& name) const;
    Outcome JoinYEnc(const CString& id, const CSet& set, std::vector<CStored> parts, const CString& directory,
                     CJoin& join) const;
    Outcome JoinUU(const CString& id, const std::vector<CStored>& parts, const CString& directory,
                   CJoin& join) const;

    struct CDone {
        std::int64_t when = 0;
        CString signatures;
        CString key;
    };
    static CString Signature(int k, std::int64_t size, std::uint32_t crc);
    static CString PartSignature(int k, const CPartData& part);
    bool IsDone(const CString& key, const CString& signature, std::time_t now) const;
    void MarkDone(const CString& key, const std::vector<CStored>& parts, std::time_t now) const;
    bool ReadDone(std::vector<CDone>& done) const;
    bool WriteDone(const std::vector<CDone>& done) const;
    void PruneDone(std::time_t now) const;

    static CString Id(const CString& key);

    static constexpr char kDoneFile[] = "PartsDone";
    static constexpr char kIncomingFile[] = "Parts.incoming";

    CString m_strFolder;
    // What the last Store left: the set and its lines of parts, so that the
    // Assemble that follows need not read the record again.
    struct CLast {
        CString key;
        int lines = 0, n = 0;
    } m_last;
};
