// Every key of the application profile, with its two defaults: the one the
// Setup dialog shows when the key is absent and the one every other reader
// uses. They differ on purpose (MaxLines, the word lists): the Setup
// defaults reach the job only once the user has pressed OK in Setup.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/String.h"

namespace settings {

inline constexpr const char* kAppSection = "Quillmoor";

inline constexpr const char* kNNTPHost = "NNTPHost";
inline constexpr const char* kNNTPPort = "NNTPPort";
inline constexpr const char* kDownloadDirectory = "DownloadDirectory";
inline constexpr const char* kMinLines = "MinLines";
inline constexpr const char* kMaxLines = "MaxLines";
inline constexpr const char* kSubjectIncl = "SubjectIncl";
inline constexpr const char* kSubjectIncl2 = "SubjectIncl2";
inline constexpr const char* kSubjectExcl = "SubjectExcl";
inline constexpr const char* kGroupIncl = "GroupIncl";
inline constexpr const char* kLogHistAct = "LogHistAct";
// Set by hand in the application section: how many of a group's last
// articles a first visit looks at (0: all of them), and whether a server's
// overview data may stand in for a header per article ("yes" unless set).
inline constexpr const char* kFirstScan = "FirstScan";
inline constexpr const char* kUseOverview = "UseOverview";
// Also by hand: how many article requests may wait for their replies at
// once (1: one at a time, for a server that cannot take them ahead).
inline constexpr const char* kPipeline = "Pipeline";
// The login and the connection's security. The password is kept as typed:
// the pass sends it to the server, from cron too, so it must come back as
// it went in; the profile is readable by its owner only.
inline constexpr const char* kNNTPUser = "NNTPUser";
inline constexpr const char* kNNTPPassword = "NNTPPassword";
inline constexpr const char* kNNTPSecurity = "NNTPSecurity";  // none, starttls or tls
inline constexpr const char* kNNTPCAFile = "NNTPCAFile";      // a PEM file of trusted CAs
inline constexpr const char* kMultiPart = "MultiPart";
// Seconds a wait for the server may see nothing before the pass (or the
// refresh) gives up on it.
inline constexpr const char* kNNTPTimeout = "NNTPTimeout";
// How many connections a pass may open to the server at once.
inline constexpr const char* kNNTPConnections = "NNTPConnections";
// By hand: whether a picture whose bytes a saved one holds already is
// dropped ("yes" unless set).
inline constexpr const char* kSkipSameContent = "SkipSameContent";

// Fill servers: further accounts asked by Message-ID for an article the
// main server no longer has. Each lives in a section of its own, [Fill1],
// [Fill2], ..., with the server keys of the application section (NNTPHost,
// NNTPPort, NNTPSecurity, NNTPUser, NNTPPassword, NNTPCAFile,
// NNTPConnections); the list ends at the first of them without a host.
inline constexpr const char* kFillSectionPrefix = "Fill";
CString FillSection(int n);  // "Fill1", "Fill2", ...
std::vector<CString> FillSections();
// Ends the list before [FillN]: the server keys of that section and of
// the ones after it that hold a host are emptied (the password first among
// them), so no account of a removed server stays behind in the profile.
void EndFillsAt(int n);

// "NNTPHost2" .. "NNTPHost4": the earlier hosts, most recent first.
CString EarlierHostKey(int n);

// Defaults shown by the Setup dialog.
namespace setup_default {
inline constexpr const char* kNNTPPort = "119";
inline constexpr const char* kNNTPTlsPort = "563";  // when the security is tls
inline constexpr const char* kNNTPTimeout = "60";
inline constexpr const char* kNNTPConnections = "8";
inline constexpr const char* kMinLines = "500";
inline constexpr const char* kMaxLines = "2500";
inline constexpr const char* kSubjectIncl = "jpg:gif";
inline constexpr const char* kSubjectIncl2 = "1/1:01/01";
inline constexpr const char* kSubjectExcl = "mime:base64";
inline constexpr const char* kGroupIncl = "pictures";
}  // namespace setup_default

// Defaults of every other reader.
inline constexpr std::int64_t kDefaultPort = 119;
inline constexpr std::int64_t kDefaultTlsPort = 563;

// How the connection is protected.
enum class Security { None, StartTls, Tls };
// "none" (or nothing) and "starttls" as named, case ignored; any other text
// is taken as tls, so that a word we do not know never sends a password in
// the clear.
Security ParseSecurity(const CString& text);
const char* SecurityName(Security security);  // "none", "starttls", "tls"
inline constexpr std::int64_t kDefaultMinLines = 500;
inline constexpr std::int64_t kDefaultMaxLines = 3000;
inline constexpr std::int64_t kDefaultBookmark = 1;
inline constexpr std::int64_t kDefaultFirstScan = 10000;
inline constexpr std::int64_t kDefaultPipeline = 16;
inline constexpr std::int64_t kMaxPipeline = 64;
inline constexpr std::int64_t kDefaultTimeout = 60;
// Longer waits than this are taken as this: a day without a byte is no
// connection any more, and the figure stays within a wait's milliseconds.
inline constexpr std::int64_t kMaxTimeout = 86400;
inline constexpr std::int64_t kDefaultConnections = 8;
inline constexpr std::int64_t kMaxConnections = 100;

CString ReadString(const char* key);          // application section, default ""
CString Host();                               // NNTPHost
CString DownloadDirectory();                  // DownloadDirectory
Security ConnectionSecurity();                // NNTPSecurity
// NNTPPort; when absent or out of range 119, or 563 for TLS from the first byte.
unsigned Port();
int Connections();                            // NNTPConnections, 8 when absent; kept within 1 .. 100

// The server keys of a section: the application section for the main
// server, a fill section for a fill server. Same defaults as above.
CString ReadString(const CString& section, const char* key);
CString Host(const CString& section);
Security ConnectionSecurity(const CString& section);
unsigned Port(const CString& section);
CString User(const CString& section);
CString Password(const CString& section);
CString CAFile(const CString& section);
int Connections(const CString& section);

bool LogHistAct();                            // on only for exactly "yes"
bool MultiPart();                             // "yes" when absent; on only for "yes"
bool SkipSameContent();                       // "yes" when absent; on only for "yes"
std::int64_t MinLines();                      // 500 when absent
std::int64_t MaxLines();                      // 3000 when absent
std::int64_t FirstScan();                     // 10000 when absent; below 0 reads as 0
bool UseOverview();                           // off only for a value other than "yes"
int Pipeline();                               // 16 when absent; kept within 1 .. 64
int Timeout();                                // NNTPTimeout, 60 when absent or not above 0

// A group's bookmark on a host (1 when absent), and writing it back.
std::int64_t Bookmark(const CString& host, const CString& group);
// False when the group has never been visited on the host.
bool HasBookmark(const CString& host, const CString& group);
void WriteBookmark(const CString& host, const CString& group, std::int64_t number);

}  // namespace settings
