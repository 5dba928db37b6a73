// The two group list files of a host, in the current directory:
// "Groups." + host, the active groups in visiting order, and
// "AllGroups." + host, the other groups a refresh found. One name per line,
// CR LF after every line; read with CR LF or LF; names are never trimmed.
#pragma once

#include <cstdint>

#include "platform/String.h"

namespace groups {

inline CString ActiveFileName(const CString& host) { return "Groups." + host; }
inline CString AllFileName(const CString& host) { return "AllGroups." + host; }

inline constexpr const char* kGroupListFailed = "  Unable to create GroupList";
inline constexpr const char* kAllGroupsFailed = "  Unable to create AllGroups";

// Number of lines of the file, every line counting, empty or not; -1 when
// it cannot be opened.
std::int64_t CountLines(const CString& name);
// Every line of the active file; a file that cannot be read gives none.
CStringList ReadActive(const CString& name);
// Every non-empty line of the full file; a file that cannot be read gives none.
CStringList ReadAll(const CString& name);

enum class WriteResult { Ok, GroupListFailed, AllGroupsFailed };
// Replaces the active file and then the full file. When the active file
// cannot be written neither file changes; when the full file cannot be
// written the active file has already been replaced.
WriteResult Write(const CString& activeName, const CStringList& active, const CString& allName,
                  const CStringList& all);

}  // namespace groups
