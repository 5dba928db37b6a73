#include "settings/Settings.h"

#include "platform/Profile.h"

namespace settings {

CString EarlierHostKey(int n) { return CString(kNNTPHost) + std::to_string(n); }

CString ReadString(const char* key) { return GetProfileString(kAppSection, key, ""); }
CString Host() { return ReadString(kNNTPHost); }
CString DownloadDirectory() { return ReadString(kDownloadDirectory); }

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
    return "tls";
}

Security ConnectionSecurity() { return ParseSecurity(ReadString(kNNTPSecurity)); }

unsigned Port()
{
    const std::int64_t fallback = ConnectionSecurity() == Security::Tls ? kDefaultTlsPort : kDefaultPort;
    std::int64_t port = GetProfileInt(kAppSection, kNNTPPort, fallback);
    // A port typed as nonsense would otherwise wrap to some other port.
    if (port <= 0 || port > 65535) return static_cast<unsigned>(fallback);
    return static_cast<unsigned>(port);
}

int Timeout()
{
    std::int64_t seconds = GetProfileInt(kAppSection, kNNTPTimeout, kDefaultTimeout);
    if (seconds <= 0) return static_cast<int>(kDefaultTimeout);
    return static_cast<int>(seconds > kMaxTimeout ? kMaxTimeout : seconds);
}

bool LogHistAct() { return ReadString(kLogHistAct) == "yes"; }
bool MultiPart() { return GetProfileString(kAppSection, kMultiPart, "yes") == "yes"; }
std::int64_t MinLines() { return GetProfileInt(kAppSection, kMinLines, kDefaultMinLines); }
std::int64_t MaxLines() { return GetProfileInt(kAppSection, kMaxLines, kDefaultMaxLines); }

std::int64_t FirstScan()
{
    std::int64_t n = GetProfileInt(kAppSection, kFirstScan, kDefaultFirstScan);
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
