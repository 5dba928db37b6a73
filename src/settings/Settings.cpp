#include "settings/Settings.h"

#include "platform/Profile.h"

namespace settings {

CString EarlierHostKey(int n) { return CString(kNNTPHost) + std::to_string(n); }

CString ReadString(const char* key) { return GetProfileString(kAppSection, key, ""); }
CString Host() { return ReadString(kNNTPHost); }
CString DownloadDirectory() { return ReadString(kDownloadDirectory); }

unsigned Port()
{
    std::int64_t port = GetProfileInt(kAppSection, kNNTPPort, kDefaultPort);
    // A port typed as nonsense would otherwise wrap to some other port.
    if (port <= 0 || port > 65535) return static_cast<unsigned>(kDefaultPort);
    return static_cast<unsigned>(port);
}

bool LogHistAct() { return ReadString(kLogHistAct) == "yes"; }
bool MultiPart() { return GetProfileString(kAppSection, kMultiPart, "yes") == "yes"; }
std::int64_t MinLines() { return GetProfileInt(kAppSection, kMinLines, kDefaultMinLines); }
std::int64_t MaxLines() { return GetProfileInt(kAppSection, kMaxLines, kDefaultMaxLines); }

std::int64_t Bookmark(const CString& host, const CString& group)
{
    return GetProfileInt(host, group, kDefaultBookmark);
}

void WriteBookmark(const CString& host, const CString& group, std::int64_t number)
{
    WriteProfileInt(host, group, number);
}

}  // namespace settings
