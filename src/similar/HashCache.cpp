/*
 * Holds the hash entries in an unordered map and turns them into one string of bytes and back.
 * Load replaces the map with what Decode accepts, Find and Put work on the map alone, and Save
 * writes Encode's result once Put or ForgetIn has set m_bChanged. Load clears that flag, so
 * changes not yet saved are lost by calling it. Nothing here locks: callers must keep to one
 * thread at a time.
 */
#include "similar/HashCache.h"

#include <cstdlib>
#include <cstring>

#include "platform/TextFile.h"

namespace similar {

namespace {

// The first line names the format; each record then is its path's length
// (4 bytes), the path, size, time and hash (8 bytes each) and a flag byte,
// numbers little-endian.
const char kMagic[] = "QMPHASH1\n";
constexpr std::size_t kMagicLength = sizeof kMagic - 1;

void PutNumber(CString& out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xff);
}

bool GetNumber(const CString& in, std::size_t& at, int bytes, std::uint64_t& v)
{
    // at stays within in.size(), so the subtraction can't wrap below zero.
    if (in.size() - at < std::size_t(bytes)) return false;
    v = 0;
    // A plain char may be signed; without the cast a byte of 0x80 or more would be sign-extended
    // and set all the higher bits.
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t(static_cast<unsigned char>(in[at + std::size_t(i)])) << (8 * i);
    at += std::size_t(bytes);
    return true;
}

}  // namespace

CString CHashCache::DefaultPath()
{
    // A relative XDG_CACHE_HOME is invalid and ignored.
    const char* base = std::getenv("XDG_CACHE_HOME");
    CString dir;
    if (base && base[0] == '/') {
        dir = base;
    } else {
        const char* home = std::getenv("HOME");
        dir = CString(home ? home : "") + "/.cache";
    }
    return dir + "/quillmoor/picture-hashes";
}

CString CHashCache::Encode(const std::unordered_map<CString, CHashEntry>& entries)
{
    CString out(kMagic);
    for (const auto& [path, e] : entries) {
        PutNumber(out, path.size(), 4);
        out += path;
        PutNumber(out, std::uint64_t(e.nSize), 8);
        PutNumber(out, std::uint64_t(e.nMTime), 8);
        PutNumber(out, e.nHash, 8);
        out += char(e.bPicture ? 1 : 0);
    }
    return out;
}

bool CHashCache::Decode(const CString& bytes, std::unordered_map<CString, CHashEntry>& entries)
{
    entries.clear();
    if (bytes.compare(0, kMagicLength, kMagic) != 0) return false;
    std::size_t at = kMagicLength;
    while (at < bytes.size()) {
        std::uint64_t length = 0, size = 0, mtime = 0, hash = 0;
        // The 25 bytes are what follows the path: three numbers of 8 and the flag. A path of 10
        // bytes thus needs 35 more bytes here. Once this holds, the reads below can't run past the
        // end, which is why their results go unchecked.
        if (!GetNumber(bytes, at, 4, length) || bytes.size() - at < length + 25) {
            entries.clear();
            return false;
        }
        CString path = bytes.substr(at, length);
        at += length;
        GetNumber(bytes, at, 8, size);
        GetNumber(bytes, at, 8, mtime);
        GetNumber(bytes, at, 8, hash);
        const char flag = bytes[at++];
        if ((flag != 0 && flag != 1) || path.empty()) {
            entries.clear();
            return false;
        }
        // Should a path occur twice, the later record wins.
        entries[std::move(path)] = CHashEntry{std::int64_t(size), std::int64_t(mtime), hash, flag == 1};
    }
    return true;
}

bool CHashCache::Load()
{
    m_bChanged = false;
    CString bytes;
    if (!ReadWholeFile(m_strPath, bytes)) {
        m_entries.clear();
        return false;
    }
    return Decode(bytes, m_entries);
}

bool CHashCache::Save()
{
    if (!m_bChanged) return true;
    const std::size_t slash = m_strPath.rfind('/');
    // A slash at position 0 means the file lies in the root, where there is no directory to make.
    if (slash != CString::npos && slash > 0 && !MakePrivateDirs(m_strPath.substr(0, slash))) return false;
    // A cache lost in a crash of the machine is only made again: no sync.
    if (!AtomicWriteFile(m_strPath, Encode(m_entries), 0600, /*bSync=*/false)) return false;
    // Cleared after the write has succeeded, so a failed Save can be tried again.
    m_bChanged = false;
    return true;
}

const CHashEntry* CHashCache::Find(const CString& path, std::int64_t size, std::int64_t mtime) const
{
    auto it = m_entries.find(path);
    // Any difference counts, an older time too. The outdated entry stays until Put overwrites it
    // or ForgetIn drops it.
    if (it == m_entries.end() || it->second.nSize != size || it->second.nMTime != mtime) return nullptr;
    return &it->second;
}

void CHashCache::Put(const CString& path, const CHashEntry& entry)
{
    m_entries[path] = entry;
    m_bChanged = true;
}

}  // namespace similar
