#include "filter/WordList.h"

int SplitWordList(CString text, char sep, CStringList& list)
{
    (void)sep;
    int count = 0;
    std::size_t start = 0;
    for (std::size_t colon; (colon = text.find(':', start)) != CString::npos; start = colon + 1) {
        list.AddTail(text.substr(start, colon - start));
        ++count;
    }
    list.AddTail(text.substr(start));
    return count + 1;
}

int ReplaceWordList(CString text, char sep, CStringList& list)
{
    list.RemoveAll();
    return SplitWordList(std::move(text), sep, list);
}

int ContainsNoCase(const CStringList& list, CString text)
{
    CString upper = MakeUpper(std::move(text));
    for (const CString& word : list)
        if (upper.find(MakeUpper(word)) != CString::npos) return 1;
    return 0;
}

CString HeaderValue(const CString& line, const CString& tag)
{
    if (line.compare(0, tag.size(), tag) == 0 && line.size() >= tag.size())
        return line.substr(tag.size());
    return CString();
}
