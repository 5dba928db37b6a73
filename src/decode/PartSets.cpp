#include "decode/PartSets.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <dirent.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "decode/Crc32.h"
#include "decode/DecodedFile.h"
#include "decode/UUDecoder.h"
#include "platform/FileLock.h"
#include "platform/TextFile.h"

// A set's files are named by a hash of its key, which may hold any
// character; the record keeps the key itself, so a collision is noticed.
CString CPartSets::Id(const CString& key)
{
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, h);
    return text;
}

// The record: key, n, created, name, file size, file CRC ("-" when none),
// then one line "k y|u begin size crc" per stored part.
bool CPartSets::Read(const CString& id, CSet& set) const
{
    CStringList lines;
    if (!ReadTextLines(RecordPath(id), lines) || lines.GetCount() < 6) return false;
    std::vector<CString> l(lines.begin(), lines.end());
    set = CSet{};
    set.key = l[0];
    set.n = std::atoi(l[1].c_str());
    set.created = std::strtoll(l[2].c_str(), nullptr, 10);
    set.name = l[3];
    set.fileSize = std::strtoll(l[4].c_str(), nullptr, 10);
    set.hasFileCrc = l[5] != "-";
    set.fileCrc = std::uint32_t(std::strtoul(l[5].c_str(), nullptr, 16));
    for (std::size_t i = 6; i < l.size(); ++i) {
        std::istringstream in(l[i]);
        CStored p;
        char kind = 0;
        if (in >> p.k >> kind >> p.begin >> p.size >> std::hex >> p.crc) {
            p.yenc = kind == 'y';
            set.parts.push_back(p);
        }
    }
    return true;
}

bool CPartSets::Write(const CString& id, const CSet& set) const
{
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", unsigned(set.fileCrc));
    CString text = set.key + "\r\n" + std::to_string(set.n) + "\r\n" + std::to_string(set.created) +
                   "\r\n" + set.name + "\r\n" + std::to_string(set.fileSize) + "\r\n" +
                   (set.hasFileCrc ? CString(crc) : CString("-")) + "\r\n";
    for (const CStored& p : set.parts) {
        std::snprintf(crc, sizeof crc, "%08x", unsigned(p.crc));
        text += std::to_string(p.k) + (p.yenc ? " y " : " u ") + std::to_string(p.begin) + " " +
                std::to_string(p.size) + " " + crc + "\r\n";
    }
    return AtomicWriteFile(RecordPath(id), text, 0666, /*bSync=*/false);
}

void CPartSets::Remove(const CString& id, const CSet& set) const
{
    for (const CStored& p : set.parts) ::unlink(PartPath(id, p.k).c_str());
    ::unlink(RecordPath(id).c_str());
}

bool CPartSets::Store(const CString& key, int k, int n, const CPartData& part, std::time_t now,
                      CString* pFailedPath)
{
    const CString id = Id(key);
    CSet set;
    if (!Read(id, set) || set.key != key || set.n != n) {
        if (set.key == key) Remove(id, set);  // the same posts counted otherwise: start again
        set = CSet{};
        set.key = key;
        set.n = n;
        set.created = now;
    }
    // Not synced: a part lost in a crash of the machine fails its size or
    // CRC check at assembly, and the set starts again.
    const bool written = part.pFile ? part.pFile->CommitOver(PartPath(id, k))
                                    : AtomicWriteFile(PartPath(id, k), part.bytes, 0666, /*bSync=*/false);
    if (!written) {
        if (pFailedPath) *pFailedPath = PartPath(id, k);
        return false;
    }
    set.parts.erase(std::remove_if(set.parts.begin(), set.parts.end(),
                                   [k](const CStored& p) { return p.k == k; }),
                    set.parts.end());
    CStored stored;
    stored.k = k;
    stored.yenc = part.yenc;
    stored.begin = part.begin;
    stored.size = part.pFile ? part.size : std::int64_t(part.bytes.size());
    stored.crc = part.pFile ? part.crc : Crc32(0, part.bytes.data(), part.bytes.size());
    set.parts.push_back(stored);
    // yEnc names the file in every part, uuencode in the first only.
    if (!part.name.empty() && (set.name.empty() || k == 1)) set.name = part.name;
    if (part.yenc) {
        set.fileSize = part.fileSize;
        if (part.hasFileCrc) {
            set.hasFileCrc = true;
            set.fileCrc = part.fileCrc;
        }
    }
    if (Write(id, set)) return true;
    if (pFailedPath) *pFailedPath = RecordPath(id);
    return false;
}

CString CPartSets::Name(const CString& key) const
{
    CSet set;
    return Read(Id(key), set) && set.key == key ? set.name : CString();
}

// The parts in file order must cover the file exactly once; each must still
// hold the bytes its CRC was taken of (its own pcrc32 was checked before it
// was stored).
CPartSets::Outcome CPartSets::JoinYEnc(const CString& id, CSet& set, std::string& file) const
{
    std::sort(set.parts.begin(), set.parts.end(),
              [](const CStored& a, const CStored& b) { return a.begin < b.begin; });
    std::int64_t next = 1;
    for (const CStored& p : set.parts) {
        if (!p.yenc || p.begin != next) return Outcome::Incomplete;
        std::string bytes;
        if (!ReadWholeFile(PartPath(id, p.k), bytes) || std::int64_t(bytes.size()) != p.size)
            return Outcome::Incomplete;
        if (Crc32(0, bytes.data(), bytes.size()) != p.crc) return Outcome::CrcError;
        file += bytes;
        next += p.size;
    }
    if (std::int64_t(file.size()) != set.fileSize) return Outcome::Incomplete;
    if (set.hasFileCrc && Crc32(0, file.data(), file.size()) != set.fileCrc) return Outcome::CrcError;
    return Outcome::Saved;
}

// The body lines of all parts in order, through the uudecoder, into a
// folder of the set's own; the decoder must reach the end of the data. A
// write the disk refuses there is the disk's fault, not the set's: error
// and failedPath then tell what was refused.
CPartSets::Outcome CPartSets::JoinUU(const CString& id, const CSet& set, std::string& file, int& error,
                                     CString& failedPath) const
{
    std::string lines;
    for (int k = 1; k <= set.n; ++k) {
        std::string bytes;
        auto p = std::find_if(set.parts.begin(), set.parts.end(), [k](const CStored& s) { return s.k == k; });
        if (p->yenc || !ReadWholeFile(PartPath(id, k), bytes)) return Outcome::Incomplete;
        if (Crc32(0, bytes.data(), bytes.size()) != p->crc) return Outcome::CrcError;
        lines += bytes;
    }
    const CString folder = RecordPath(id) + ".uu/";
    if (::mkdir(folder.c_str(), 0700) != 0) {
        if (errno != EEXIST) {
            error = errno;
            failedPath = RecordPath(id) + ".uu";
            return Outcome::WriteFailed;
        }
        // The folder is the set's alone: what a killed join left in it goes,
        // or the folder could never be removed.
        RemoveStaleFiles(folder, [](const CString&) { return true; });
    }
    bool complete = false, refused = false;
    CString path;
    {
        CUUDecoder decoder(folder);
        std::size_t at = 0;
        while (at < lines.size()) {
            std::size_t lf = lines.find('\n', at);
            std::size_t next = lf == std::string::npos ? lines.size() : lf + 1;
            const CString line = lines.substr(at, next - at);
            at = next;
            if (decoder.ProcessLine(line.c_str(), line.size()) == CUUDecoder::Failure) break;
            if (decoder.State() >= CUUDecoder::ExpectingEnd) {
                complete = true;
                break;
            }
        }
        // Decoded into the set's own folder: the file is there once committed.
        if (complete && !decoder.Commit()) complete = false;
        if (decoder.WriteFailed()) {
            refused = true;
            error = decoder.FailureError();
            failedPath = decoder.FailurePath();
        }
        path = decoder.IsCommitted() ? decoder.FinalPath() : CString();
    }
    if (!path.empty()) {
        if (complete && !ReadWholeFile(path, file)) complete = false;
        ::unlink(path.c_str());
    }
    ::rmdir(folder.c_str());
    if (refused) return Outcome::WriteFailed;
    return complete ? Outcome::Saved : Outcome::Incomplete;
}

CPartSets::Outcome CPartSets::Assemble(const CString& key, const CString& directory, CString& name, int* pError,
                                       CString* pFailedPath)
{
    if (pError) *pError = 0;
    if (pFailedPath) pFailedPath->clear();
    const CString id = Id(key);
    CSet set;
    if (!Read(id, set) || set.key != key) return Outcome::Waiting;
    name = set.name;
    for (int k = 1; k <= set.n; ++k)
        if (std::none_of(set.parts.begin(), set.parts.end(), [k](const CStored& p) { return p.k == k; }))
            return Outcome::Waiting;
    std::string file;
    const bool yenc = set.parts.front().yenc;
    int error = 0;
    CString failedPath;
    Outcome outcome = yenc ? JoinYEnc(id, set, file) : JoinUU(id, set, file, error, failedPath);
    if (outcome == Outcome::Saved && name.empty()) outcome = Outcome::Incomplete;
    if (outcome == Outcome::Saved) {
        CString path;
        if (SaveDecodedFile(directory, name, file, path, &error)) {
            name = path.substr(directory.size());  // the name it got: numbered when taken
        } else if (error != 0) {
            outcome = Outcome::WriteFailed;
            failedPath = path;
        } else {
            outcome = Outcome::NotSaved;
        }
    }
    if (outcome == Outcome::WriteFailed) {
        // The set stays: its last part, fetched again, saves the picture.
        if (pError) *pError = error;
        if (pFailedPath) *pFailedPath = failedPath;
        return outcome;
    }
    Remove(id, set);
    return outcome;
}

CStringList CPartSets::DropOlderThan(std::time_t now, std::int64_t maxAge)
{
    CStringList dropped;
    const CString folder = m_strFolder.empty() ? CString(".") : m_strFolder;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return dropped;
    std::vector<CString> ids;
    while (dirent* e = ::readdir(dir)) {
        const CString entry = e->d_name;
        if (entry.size() == 6 + 16 && entry.compare(0, 6, "Parts.") == 0) ids.push_back(entry.substr(6));
    }
    ::closedir(dir);
    for (const CString& id : ids) {
        CSet set;
        if (!Read(id, set) || std::int64_t(now) - set.created <= maxAge) continue;
        Remove(id, set);
        dropped.AddTail(set.name.empty() ? set.key : set.name);
    }
    return dropped;
}
