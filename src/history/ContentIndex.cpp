/*
 * Tells whether a file's bytes are already held, by size and SHA-256, with a compact hash table in
 * memory over an index file on disk. Load fills the table from the index and then from the
 * journal. Add puts a new entry into m_added, the table and, if asked, the journal; Save merges
 * the loaded file with m_added into a new index and drops the journal. A slot holds only part of
 * the key, so a lookup confirms each candidate against the full entry. Load, Save, Find and Add
 * take m_mutex, and the private helpers expect it to be held. AddDirectory hashes on several
 * threads without it.
 */
#include "history/ContentIndex.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/TextFile.h"

namespace history {

namespace {

// The file's layout, little-endian as the machines it runs on write it.
constexpr char kMagic[4] = {'Q', 'M', 'H', 'C'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderBytes = 32;   // magic, version, count, names' bytes, 0
// The size is at 0, the hash at 8, the name's offset at 40, its length at 44 and two zero bytes at
// 46. ReadRecord and LoadFile use these positions as literals and Save writes the fields in this
// order, so a change must reach all three and needs a new kVersion.
constexpr std::size_t kRecordBytes = 48;   // size, hash, name's offset and length, 0
constexpr std::size_t kTrailerBytes = 32;  // SHA-256 of everything before it
// Both files store a name's length in 16 bits, so this limit must stay below 65536.
constexpr std::size_t kMaxName = 4096;
// Records read at a time while loading: about a megabyte.
constexpr std::size_t kRecordsPerRead = 21845;
constexpr std::size_t kFileBlock = 1 << 20;

struct CShaContext {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    CShaContext() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
    ~CShaContext() { EVP_MD_CTX_free(ctx); }
    void Update(const void* data, std::size_t n) { EVP_DigestUpdate(ctx, data, n); }
    CDigest Final()
    {
        CDigest d{};
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx, d.data(), &n);
        return d;
    }
};

// Copies instead of casting the pointer, because a field may be unaligned: a journal record starts
// wherever the name and check before it ended.
template <class T>
T Get(const unsigned char* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void Put(CString& out, T v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// LoadFile takes the same eight bytes straight from a record, at offset 8. The two must agree, or
// loaded entries would not be found.
std::uint64_t PrefixOf(const CDigest& d) { return Get<std::uint64_t>(d.data()); }

// FNV-1a: enough to tell a record torn by a kill from a whole one.
std::uint32_t Check(const char* p, std::size_t n)
{
    std::uint32_t h = 2166136261u;
    // The cast keeps a byte above 0x7F from being sign-extended into the upper bits of the hash.
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 16777619u;
    return h;
}

// True means that all n bytes were read; the file ending earlier is a failure. pread may return
// less than asked, hence the loop, and it leaves the descriptor's position alone.
bool ReadAt(int fd, void* data, std::size_t n, std::uint64_t at)
{
    auto* p = static_cast<unsigned char*>(data);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, off_t(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= std::size_t(got);
        at += std::uint64_t(got);
    }
    return true;
}

}  // namespace

// The digest is written only on success, while size is reset once the file is open and may hold a
// partial count after a failed read. An empty file succeeds with size 0. O_NOFOLLOW refuses a path
// whose last part is a symbolic link.
bool HashFile(const CString& path, std::int64_t& size, CDigest& digest)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kFileBlock]);
    CShaContext sha;
    size = 0;
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), kFileBlock);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        sha.Update(buffer.get(), std::size_t(got));
        size += got;
    }
    ::close(fd);
    if (ok) digest = sha.Final();
    return ok;
}

CContentIndex::CContentIndex(CString path) : m_strPath(std::move(path)) {}

CContentIndex::~CContentIndex() { Clear(); }

// Takes no lock itself: Load calls it with m_mutex held, and locking again would deadlock.
void CContentIndex::Clear()
{
    if (m_fd >= 0) ::close(m_fd);
    if (m_journalFd >= 0) ::close(m_journalFd);
    m_fd = m_journalFd = -1;
    m_slots.clear();
    m_nCount = 0;
    m_nRecords = 0;
    m_nNamesAt = m_nNamesBytes = 0;
    m_added.clear();
}

std::size_t CContentIndex::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nCount;
}

std::size_t CContentIndex::MemoryBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t bytes = m_slots.capacity() * sizeof(Slot) + m_added.capacity() * sizeof(Added);
    for (const Added& a : m_added) bytes += a.name.capacity();
    return bytes;
}

// ---- The table ----

std::uint64_t CContentIndex::SlotOf(std::uint64_t prefix, std::uint64_t size) const
{
    // The hash is evenly spread already; the size keeps two files that
    // share a prefix apart.
    return (prefix ^ (size * 0x9E3779B97F4A7C15ull)) & (m_slots.size() - 1);
}

// Starts at 1024 slots and doubles, so the size stays a power of two, as the masks used for
// probing require. Entries are placed anew because their home slot depends on the table's size.
// Slot keeps only the low 32 bits of the file size, so Insert and FindLocked must hash that same
// cut value.
void CContentIndex::Grow()
{
    std::vector<Slot> old;
    old.swap(m_slots);
    m_slots.assign(old.empty() ? 1024 : old.size() * 2, Slot{0, 0, kEmpty});
    for (const Slot& s : old) {
        if (s.where == kEmpty) continue;
        std::uint64_t i = SlotOf(s.prefix, s.size);
        while (m_slots[i].where != kEmpty) i = (i + 1) & (m_slots.size() - 1);
        m_slots[i] = s;
    }
}

// Does not look for duplicates; Add and LoadJournal call FindLocked first.
void CContentIndex::Insert(std::uint64_t prefix, std::int64_t size, std::uint32_t where)
{
    // With 1024 slots the 768th entry gives 3072 against 3072 and goes in; the 769th gives 3076
    // and doubles the table first. An empty table gives 4 against 0, which creates it.
    if ((m_nCount + 1) * 4 > m_slots.size() * 3) Grow();
    const auto size32 = std::uint32_t(std::uint64_t(size));
    std::uint64_t i = SlotOf(prefix, size32);
    while (m_slots[i].where != kEmpty) i = (i + 1) & (m_slots.size() - 1);
    m_slots[i] = Slot{prefix, size32, where};
    ++m_nCount;
}

bool CContentIndex::ReadRecord(std::uint32_t index, std::int64_t& size, CDigest& digest, CString* name) const
{
    unsigned char r[kRecordBytes];
    // Record 2, for example, starts at 32 + 2 * 48 = 128.
    if (!ReadAt(m_fd, r, sizeof r, kHeaderBytes + std::uint64_t(index) * kRecordBytes)) return false;
    size = Get<std::int64_t>(r);
    std::memcpy(digest.data(), r + 8, digest.size());
    // Without a name to fill, the second read is saved.
    if (!name) return true;
    const std::uint32_t offset = Get<std::uint32_t>(r + 40);
    const std::uint16_t length = Get<std::uint16_t>(r + 44);
    name->assign(length, '\0');
    return ReadAt(m_fd, name->data(), length, m_nNamesAt + offset);
}

// The top bit of where chooses between m_added and the file; the remaining bits are the index
// there. The name is set only on a match, and a record that cannot be read counts as no match.
bool CContentIndex::Matches(const Slot& slot, std::int64_t size, const CDigest& digest, CString* name) const
{
    if (slot.where & kAdded) {
        const Added& a = m_added[slot.where & ~kAdded];
        if (a.size != size || a.digest != digest) return false;
        if (name) *name = a.name;
        return true;
    }
    std::int64_t heldSize = 0;
    CDigest held;
    CString heldName;
    if (!ReadRecord(slot.where, heldSize, held, name ? &heldName : nullptr)) return false;
    if (heldSize != size || held != digest) return false;
    if (name) *name = std::move(heldName);
    return true;
}

bool CContentIndex::FindLocked(std::int64_t size, const CDigest& digest, CString* name) const
{
    if (m_slots.empty()) return false;
    const std::uint64_t prefix = PrefixOf(digest);
    const auto size32 = std::uint32_t(std::uint64_t(size));
    // Linear probing ends at the first empty slot. That is enough because single entries are never
    // removed, and Insert keeps a quarter of the table free, so an empty slot exists.
    for (std::uint64_t i = SlotOf(prefix, size32);; i = (i + 1) & (m_slots.size() - 1)) {
        const Slot& s = m_slots[i];
        if (s.where == kEmpty) return false;
        // Sizes of 5 and 4294967301 bytes have the same low 32 bits, so Matches compares the full
        // size and hash. A false candidate does not end the search.
        if (s.prefix == prefix && s.size == size32 && Matches(s, size, digest, name)) return true;
    }
}

bool CContentIndex::Find(std::int64_t size, const CDigest& digest, CString& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return FindLocked(size, digest, &name);
}

void CContentIndex::Add(std::int64_t size, const CDigest& digest, const CString& name, bool journal)
{
    // Such a name is dropped silently. LoadFile calls a file with an empty name damaged, so none
    // may get in.
    if (name.empty() || name.size() > kMaxName) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // FindLocked and not Find, since m_mutex is already held and is not recursive.
    if (FindLocked(size, digest, nullptr)) return;
    m_added.push_back({size, digest, name});
    // The entry is pushed first, as the slot refers to it by its position in m_added. Those
    // positions must stay fixed while the table lives.
    Insert(PrefixOf(digest), size, kAdded | std::uint32_t(m_added.size() - 1));
    if (journal) AppendJournal(m_added.back());
}

// ---- The files ----

void CContentIndex::AppendJournal(const Added& entry)
{
    if (m_journalFd < 0) {
        m_journalFd = ::open((m_strPath + kContentJournalSuffix).c_str(),
                             O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (m_journalFd < 0) return;  // the next Save writes it into the index
    }
    // Size 8, hash 32, name length 2, the name, check 4: a name of 10 bytes makes a record of 56.
    // LoadJournal reads the same order.
    CString record;
    Put(record, entry.size);
    record.append(reinterpret_cast<const char*>(entry.digest.data()), entry.digest.size());
    Put(record, std::uint16_t(entry.name.size()));
    record += entry.name;
    Put(record, Check(record.data(), record.size()));
    // One write a record: a kill leaves whole records and at most one torn one.
    WriteAll(m_journalFd, record.data(), record.size());
}

void CContentIndex::LoadJournal()
{
    CString bytes;
    if (!ReadWholeFile(m_strPath + kContentJournalSuffix, bytes)) return;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t at = 0;
    // 46 bytes is a record with an empty name, so the length field at 40 can be read before the
    // whole record is known to be there.
    while (bytes.size() - at >= 8 + 32 + 2 + 4) {
        const std::uint16_t length = Get<std::uint16_t>(p + at + 40);
        const std::size_t whole = 8 + 32 + 2 + std::size_t(length) + 4;
        if (bytes.size() - at < whole) break;
        if (Check(bytes.data() + at, whole - 4) != Get<std::uint32_t>(p + at + whole - 4)) break;
        Added a;
        a.size = Get<std::int64_t>(p + at);
        std::memcpy(a.digest.data(), p + at + 8, a.digest.size());
        a.name = bytes.substr(at + 42, length);
        // Records the index already holds are passed over. That happens when a run ends after Save
        // has replaced the index but before it has removed the journal.
        if (a.size >= 0 && !a.name.empty() && !FindLocked(a.size, a.digest, nullptr)) {
            m_added.push_back(std::move(a));
            Insert(PrefixOf(m_added.back().digest), m_added.back().size,
                   kAdded | std::uint32_t(m_added.size() - 1));
        }
        at += whole;
    }
    // A torn record at the end is cut off, so that the records a later pass
    // appends follow the good ones and are read in their turn.
    if (at < bytes.size()) (void)::truncate((m_strPath + kContentJournalSuffix).c_str(), off_t(at));
}

CContentIndex::LoadResult CContentIndex::Load()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Clear();
    const LoadResult result = LoadFile();
    // LoadFile can give up with the file open and slots already filled. Clearing here removes them
    // before the journal's entries go in, and the lock held throughout keeps lookups from seeing
    // unverified slots.
    if (result != LoadResult::Loaded) Clear();
    LoadJournal();
    return result;
}

// Every record is checked against the file's own hash before it is used:
// a file cut short, grown, or with a byte changed is not trusted at all.
CContentIndex::LoadResult CContentIndex::LoadFile()
{
    m_fd = ::open(m_strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) return errno == ENOENT ? LoadResult::Absent : LoadResult::Damaged;
    struct stat st;
    unsigned char header[kHeaderBytes];
    if (::fstat(m_fd, &st) != 0 || !ReadAt(m_fd, header, sizeof header, 0) ||
        std::memcmp(header, kMagic, sizeof kMagic) != 0 || Get<std::uint32_t>(header + 4) != kVersion)
        return LoadResult::Damaged;
    const std::uint64_t count = Get<std::uint64_t>(header + 8);
    const std::uint64_t namesBytes = Get<std::uint64_t>(header + 16);
    const std::uint64_t fileSize = std::uint64_t(st.st_size);
    // Bounding count first keeps the multiplication from overflowing. The size must then fit
    // exactly: one record with a name of 5 bytes needs 32 + 48 + 5 + 32 = 117 bytes.
    if (count >= kAdded || namesBytes > fileSize ||
        fileSize != kHeaderBytes + count * kRecordBytes + namesBytes + kTrailerBytes)
        return LoadResult::Damaged;
    m_nRecords = std::uint32_t(count);
    m_nNamesAt = kHeaderBytes + count * kRecordBytes;
    m_nNamesBytes = namesBytes;

    // Sized so that Insert need not grow the table during the load: 767 records fit in 1024 slots,
    // 768 take 2048.
    std::size_t slots = 1024;
    while (slots * 3 < (count + 1) * 4) slots *= 2;
    m_slots.assign(slots, Slot{0, 0, kEmpty});
    CShaContext sha;
    sha.Update(header, sizeof header);
    std::vector<unsigned char> buffer(kRecordsPerRead * kRecordBytes);
    for (std::uint64_t done = 0; done < count;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(count - done, kRecordsPerRead));
        if (!ReadAt(m_fd, buffer.data(), n * kRecordBytes, kHeaderBytes + done * kRecordBytes))
            return LoadResult::Damaged;
        sha.Update(buffer.data(), n * kRecordBytes);
        for (std::size_t k = 0; k < n; ++k) {
            const unsigned char* r = buffer.data() + k * kRecordBytes;
            const auto size = Get<std::int64_t>(r);
            // Widened to 64 bits so that offset + length cannot wrap round in the check below.
            const std::uint64_t offset = Get<std::uint32_t>(r + 40);
            const std::uint16_t length = Get<std::uint16_t>(r + 44);
            if (size < 0 || length == 0 || offset + length > namesBytes) return LoadResult::Damaged;
            // The record's number becomes where; count is below kAdded, so the top bit stays
            // clear.
            Insert(Get<std::uint64_t>(r + 8), size, std::uint32_t(done + k));
        }
        done += n;
    }
    for (std::uint64_t at = 0; at < namesBytes;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(namesBytes - at, buffer.size()));
        if (!ReadAt(m_fd, buffer.data(), n, m_nNamesAt + at)) return LoadResult::Damaged;
        sha.Update(buffer.data(), n);
        at += n;
    }
    unsigned char trailer[kTrailerBytes];
    if (!ReadAt(m_fd, trailer, sizeof trailer, m_nNamesAt + namesBytes)) return LoadResult::Damaged;
    const CDigest digest = sha.Final();
    if (std::memcmp(trailer, digest.data(), sizeof trailer) != 0) return LoadResult::Damaged;
    return LoadResult::Loaded;
}

// The loaded file stays open and m_added is kept after a successful save, so that where values
// remain valid and a later Save can again build the full index from both.
bool CContentIndex::Save()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint64_t count = std::uint64_t(m_nRecords) + m_added.size();
    if (count >= kAdded) return false;
    std::uint64_t addedNames = 0;
    for (const Added& a : m_added) addedNames += a.name.size();
    const std::uint64_t namesBytes = m_nNamesBytes + addedNames;
    // Offsets of names are stored in 32 bits.
    if (namesBytes > 0xFFFFFFFFull) return false;

    CString out;
    out.reserve(std::size_t(kHeaderBytes + count * kRecordBytes + namesBytes + kTrailerBytes));
    out.append(kMagic, sizeof kMagic);
    Put(out, kVersion);
    Put(out, count);
    Put(out, namesBytes);
    Put(out, std::uint64_t(0));
    // The file's records and names as they are, then those added since.
    const std::size_t oldRecords = std::size_t(m_nRecords) * kRecordBytes;
    out.resize(out.size() + oldRecords);
    if (oldRecords && !ReadAt(m_fd, out.data() + kHeaderBytes, oldRecords, kHeaderBytes)) return false;
    // Old names are copied first and keep their offsets, so new ones start after them: with 100
    // bytes of old names, an added "a.jpg" gets offset 100 and the next name 105. The names must
    // be appended in the same order as the records.
    std::uint32_t offset = std::uint32_t(m_nNamesBytes);
    for (const Added& a : m_added) {
        Put(out, a.size);
        out.append(reinterpret_cast<const char*>(a.digest.data()), a.digest.size());
        Put(out, offset);
        Put(out, std::uint16_t(a.name.size()));
        Put(out, std::uint16_t(0));
        offset += std::uint32_t(a.name.size());
    }
    const std::size_t namesAt = out.size();
    out.resize(out.size() + std::size_t(m_nNamesBytes));
    if (m_nNamesBytes && !ReadAt(m_fd, out.data() + namesAt, std::size_t(m_nNamesBytes), m_nNamesAt))
        return false;
    for (const Added& a : m_added) out += a.name;
    CShaContext sha;
    sha.Update(out.data(), out.size());
    const CDigest digest = sha.Final();
    out.append(reinterpret_cast<const char*>(digest.data()), digest.size());

    // Rewritten once a pass: worth the flush to disk that every tenth
    // article's history save goes without.
    if (!AtomicWriteFile(m_strPath, out)) return false;
    // What the journal held is in the file now.
    if (m_journalFd >= 0) ::close(m_journalFd);
    // AppendJournal opens a journal only when this is negative; a stale descriptor would keep it
    // from creating a new file after the unlink.
    m_journalFd = -1;
    ::unlink((m_strPath + kContentJournalSuffix).c_str());
    return true;
}

// ---- A directory's files ----

std::size_t CContentIndex::AddDirectory(const CString& setting, const std::atomic<int>* stop,
                                        const std::function<void(std::size_t, std::size_t)>& progress)
{
    // The setting may be given with or without its last separator.
    const CString directory = setting.empty() || setting.back() == '/' ? setting : setting + "/";
    std::vector<CString> names;
    if (DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;  // hidden, and every temporary file of ours
            struct stat st;
            if (::lstat((directory + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                names.emplace_back(e->d_name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());

    // ok starts false, so files that no worker reached after a stop are skipped below like those
    // that could not be read.
    struct Result {
        bool ok = false;
        std::int64_t size = 0;
        CDigest digest{};
    };
    std::vector<Result> results(names.size());
    std::atomic<std::size_t> next{0}, done{0};
    std::mutex mutex;
    std::condition_variable finished;
    auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed) != 0; };
    auto work = [&] {
        // fetch_add gives each index to one worker, so no two write the same result. The stop is
        // tested before an index is taken; a file already begun is hashed to its end.
        for (std::size_t i; !stopped() && (i = next.fetch_add(1)) < names.size();) {
            Result& r = results[i];
            r.ok = HashFile(directory + names[i], r.size, r.digest);
            // Unreadable files count as done too, or the wait below would not end.
            if (done.fetch_add(1) + 1 == names.size()) {
                // Taking the lock keeps the notification from falling between the waiting thread's
                // test of done and its wait.
                std::lock_guard<std::mutex> lock(mutex);
                finished.notify_all();
            }
        }
    };
    const std::size_t width =
        std::min<std::size_t>(names.size(), std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < width; ++t) threads.emplace_back(work);
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (done.load() < names.size() && !stopped()) {
            if (progress) progress(done.load(), names.size());
            // The time limit lets the loop report progress and notice a stop, for which nobody
            // notifies.
            finished.wait_for(lock, std::chrono::milliseconds(200));
        }
    }
    // The results may be read only after the joins, since after a stop workers can still be
    // finishing a file.
    for (std::thread& t : threads) t.join();
    if (progress) progress(done.load(), names.size());

    std::size_t hashed = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!results[i].ok) continue;
        // These entries reach the disk only with the next Save.
        Add(results[i].size, results[i].digest, names[i], /*journal=*/false);
        // Counts files whose bytes were already held as well: three files, two of them alike,
        // return 3 but add at most 2.
        ++hashed;
    }
    return hashed;
}

}  // namespace history
