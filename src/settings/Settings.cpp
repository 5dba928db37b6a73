/*
 * Turns the entries of the profile into typed settings, filling in defaults and forcing several of
 * the numbers into range. No value is kept here: a getter asks the profile again at each call.
 * Getters without a section argument read the application section, and the server getters that
 * take one apply the same rules to a fill server. Bookmarks are laid out differently, with the
 * host as the section and the group as the key.
 */
#include "settings/Settings.h"

#include "platform/Profile.h"

namespace settings {

CString EarlierHostKey(int n) { return CString(kNNTPHost) + std::to_string(n); }

CString ReadString(const char* key) { return GetProfileString(kAppSection, key, ""); }
CString ReadString(const CString& section, const char* key) { return GetProfileString(section, key, ""); }
CString Host() { return ReadString(kNNTPHost); }
CString Host(const CString& section) { return ReadString(section, kNNTPHost); }
CString User(const CString& section) { return ReadString(section, kNNTPUser); }
CString Password(const CString& section) { return ReadString(section, kNNTPPassword); }
CString CAFile(const CString& section) { return ReadString(section, kNNTPCAFile); }
CString DownloadDirectory() { return ReadString(kDownloadDirectory); }

// Only A to Z are folded, whatever the locale, and blanks are not trimmed: "StartTLS" matches,
// while "none " with a trailing blank counts as tls.
Security ParseSecurity(const CString& text)
{
    CString word;
    for (char c : text) word += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (word.empty() || word == "none") return Security::None;
    if (word == "starttls") return Security::StartTls;
    return Security::Tls;
}

const char* SecurityName(Security security)
{
    switch (security) {
    case Security::None: return "none";
    case Security::StartTls: return "starttls";
    case Security::Tls: return "tls";
    }
    // Reached only by a value outside the enumeration; it gets the strictest name.
    return "tls";
}

Security ConnectionSecurity() { return ConnectionSecurity(kAppSection); }
Security ConnectionSecurity(const CString& section) { return ParseSecurity(ReadString(section, kNNTPSecurity)); }

unsigned Port() { return Port(kAppSection); }

unsigned Port(const CString& section)
{
    // The security is read first because it decides the default: tls gives 563, while starttls
    // begins on the plain port, 119. A stored 70000 is replaced by that default, not cut down to
    // 65535.
    const std::int64_t fallback = ConnectionSecurity(section) == Security::Tls ? kDefaultTlsPort : kDefaultPort;
    std::int64_t port = GetProfileInt(section, kNNTPPort, fallback);
    // A port typed as nonsense would otherwise wrap to some other port.
    if (port <= 0 || port > 65535) return static_cast<unsigned>(fallback);
    return static_cast<unsigned>(port);
}

int Timeout()
{
    std::int64_t seconds = GetProfileInt(kAppSection, kNNTPTimeout, kDefaultTimeout);
    if (seconds <= 0) return static_cast<int>(kDefaultTimeout);
    // The cap is applied before narrowing to int, so a huge entry cannot overflow: 100000 becomes
    // 86400.
    return static_cast<int>(seconds > kMaxTimeout ? kMaxTimeout : seconds);
}

int Connections() { return Connections(kAppSection); }

int Connections(const CString& section)
{
    std::int64_t n = GetProfileInt(section, kNNTPConnections, kDefaultConnections);
    // Out-of-range values go to the nearest limit, not to the default: 0 gives 1 and 250 gives
    // 100.
    return int(n < 1 ? 1 : n > kMaxConnections ? kMaxConnections : n);
}

CString FillSection(int n) { return CString(kFillSectionPrefix) + std::to_string(n); }

std::vector<CString> FillSections()
{
    std::vector<CString> out;
    for (int n = 1;; ++n) {
        CString section = FillSection(n);
        // A gap hides what follows it: with hosts in Fill1 and Fill3 only, the result is Fill1
        // alone.
        if (Host(section).empty()) return out;
        out.push_back(section);
    }
}

void EndFillsAt(int n)
{
    // The profile has no way to drop a section, so a removed server's keys
    // are emptied instead; an empty host ends the list as an absent one
    // does. Keys that are absent or already empty are left alone, so the
    // file gains nothing for servers that were never there.
    static const char* const kKeys[] = {kNNTPPassword, kNNTPUser,    kNNTPHost,       kNNTPPort,
                                        kNNTPSecurity, kNNTPCAFile, kNNTPConnections};
    for (bool first = true;; first = false, ++n) {
        const CString section = FillSection(n);
        // The first section is emptied even without a host, so a leftover password there goes too.
        // Later ones must be tested before their host is emptied, or the loop would not know where
        // to stop.
        if (!first && Host(section).empty()) return;
        for (const char* key : kKeys)
            if (!ReadString(section, key).empty()) WriteProfileString(section, key, "");
    }
}

bool LogHistAct() { return ReadString(kLogHistAct) == "yes"; }
bool MultiPart() { return GetProfileString(kAppSection, kMultiPart, "yes") == "yes"; }
bool SkipSameContent() { return GetProfileString(kAppSection, kSkipSameContent, "yes") == "yes"; }
// Both line limits are returned as stored, without a range check.
std::int64_t MinLines() { return GetProfileInt(kAppSection, kMinLines, kDefaultMinLines); }
std::int64_t MaxLines() { return GetProfileInt(kAppSection, kMaxLines, kDefaultMaxLines); }

std::int64_t FirstScan()
{
    std::int64_t n = GetProfileInt(kAppSection, kFirstScan, kDefaultFirstScan);
    // Since 0 stands for all articles, a negative entry lifts the limit.
    return n < 0 ? 0 : n;
}

int Pipeline()
{
    std::int64_t n = GetProfileInt(kAppSection, kPipeline, kDefaultPipeline);
    return int(n < 1 ? 1 : n > kMaxPipeline ? kMaxPipeline : n);
}

bool UseOverview() { return GetProfileString(kAppSection, kUseOverview, "yes") == "yes"; }

std::int64_t Bookmark(const CString& host, const CString& group)
{
    return GetProfileInt(host, group, kDefaultBookmark);
}

// Bookmark() cannot answer this, as an absent entry and a stored 1 both read as 1.
bool HasBookmark(const CString& host, const CString& group)
{
    // Any value at all counts, even one that does not read as a number.
    return GetProfileString(host, group, "\x01") != "\x01";
}

void WriteBookmark(const CString& host, const CString& group, std::int64_t number)
{
    WriteProfileInt(host, group, number);
}

}  // namespace settings
