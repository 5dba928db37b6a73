/*
 * Reads the active and the full group list from text files, one entry a line, and writes both back
 * as a pair, active list first.
 */
#include "groups/GroupFiles.h"

#include "platform/TextFile.h"

namespace groups {

std::int64_t CountLines(const CString& name)
{
    CTextFileReader file;
    // -1 sets a file that cannot be opened apart from an empty one, which gives 0.
    if (!file.Open(name)) return -1;
    std::int64_t n = 0;
    CString line;
    while (file.ReadLine(line)) ++n;
    return n;
}

CStringList ReadActive(const CString& name)
{
    CStringList lines;
    ReadTextLines(name, lines);
    return lines;
}

CStringList ReadAll(const CString& name)
{
    CStringList lines, names;
    ReadTextLines(name, lines);
    for (CString& l : lines)
        if (!l.empty()) names.AddTail(std::move(l));
    return names;
}

WriteResult Write(const CString& activeName, const CStringList& active, const CString& allName,
                  const CStringList& all)
{
    // Without a host there is no file name to write to.
    if (activeName.empty() || !AtomicWriteFile(activeName, JoinCrLf(active)))
        return WriteResult::GroupListFailed;
    // Reached only once the active list is written, so AllGroupsFailed means that file already has
    // its new content.
    if (allName.empty() || !AtomicWriteFile(allName, JoinCrLf(all)))
        return WriteResult::AllGroupsFailed;
    return WriteResult::Ok;
}

}  // namespace groups
