// The history's files: "HistList" (one name per line), its backup "~" +
// "HistList" rewritten at every load, and the activity log "HistLog.txt".
#pragma once

#include "history/HistoryList.h"
#include "platform/String.h"

namespace history {

inline constexpr const char* kHistoryFile = "HistList";
inline constexpr const char* kActivityLog = "HistLog.txt";
inline constexpr std::size_t kMaxEntries = 20000;

// Appends the file's last kMaxEntries lines, in file order, to list, and
// first copies every line of it to the backup ("~" + name). False when the
// file cannot be opened (list unchanged, no backup made).
bool Load(const CString& name, CHistoryList& list);
// Replaces the file with every entry longer than three characters, each
// followed by CR LF. False, with the old file left whole, on failure.
bool Save(const CString& name, const CHistoryList& list);
// The bytes of one activity-log record: matched text, " -- ", subject, in
// lower case, each LF written as CR LF.
CString LogRecord(const CString& matched, const CString& subject);
// Appends one record to the activity log; a log that cannot be opened loses it.
void AppendLog(const CString& matched, const CString& subject);

}  // namespace history
