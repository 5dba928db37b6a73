#include "history/HistoryFiles.h"

#include "platform/TextFile.h"

namespace history {

bool Load(const CString& name, CHistoryList& list)
{
    CTextFileReader file;
    if (!file.Open(name)) return false;

    CString backup;
    CString line;
    while (file.ReadLine(line)) {
        backup += line;
        backup += "\r\n";
        list.AddTail(line);
        if (list.GetCount() > kMaxEntries) list.RemoveHead();
    }
    AtomicWriteFile("~" + name, backup);  // a backup that cannot be made is not reported
    return true;
}

bool Save(const CString& name, const CHistoryList& list)
{
    CString bytes;
    for (const CHistoryList::Entry& e : list) {
        if (e.name.size() <= 3) continue;
        bytes += e.name;
        bytes += "\r\n";
    }
    // Saved every tenth article: the rename keeps it whole if we die, and a
    // flush to disk each time would cost more than the pass can spare.
    return AtomicWriteFile(name, bytes, 0666, /*bSync=*/false);
}

CString LogRecord(const CString& matched, const CString& subject)
{
    CString record = MakeLower(matched + " -- " + subject);
    CString bytes;
    bytes.reserve(record.size() + 2);
    for (char c : record) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    return bytes;
}

void AppendLog(const CString& matched, const CString& subject)
{
    AppendToFile(kActivityLog, LogRecord(matched, subject));
}

}  // namespace history
