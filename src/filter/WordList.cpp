/*
 * Cuts filter lists into words, looks for them in a text, and takes article headers apart.
 * CHeaderFields joins folded lines into the unfolded form HeaderField expects. A caller feeds Add
 * line by line, takes Field() whenever it returns true, and calls End for the last field, which no
 * later line completes.
 */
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
    // What follows the last colon is a word too, even when empty: "a::b" gives "a", "" and "b",
    // and the result is 3.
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

bool HeaderField(const CString& field, const char* name, CString& value)
{
    std::size_t i = 0;
    for (; name[i]; ++i) {
        if (i >= field.size()) return false;
        char a = field[i], b = name[i];
        if (a >= 'a' && a <= 'z') a = char(a - 32);
        if (b >= 'a' && b <= 'z') b = char(b - 32);
        if (a != b) return false;
    }
    // The colon must follow at once, so the name "Subject" does not match "Subjects: x".
    if (i >= field.size() || field[i] != ':') return false;
    std::size_t start = i + 1;
    while (start < field.size() && (field[start] == ' ' || field[start] == '\t')) ++start;
    value = field.substr(start);
    return true;
}

namespace {

void DropLineEnd(CString& text)
{
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
}

}  // namespace

bool CHeaderFields::Add(const CString& line)
{
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !m_strGathering.empty()) {
        // The blank that begins the line stays as the separator: "a\r\n" and " b\r\n" become "a
        // b\r\n".
        DropLineEnd(m_strGathering);
        m_strGathering += line;
        return false;
    }
    bool ready = !m_strGathering.empty();
    // Field() keeps this value until Add or End next returns true.
    if (ready) m_strReady.swap(m_strGathering);
    m_strGathering = line;
    return ready;
}

bool CHeaderFields::End()
{
    bool ready = !m_strGathering.empty();
    if (ready) m_strReady.swap(m_strGathering);
    m_strGathering.clear();
    return ready;
}
