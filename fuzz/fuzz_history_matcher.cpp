// The history test: a list built, trimmed and cleared by the input, asked
// about subjects from the input, must answer as the plain loop over every
// entry does (same entry, same place, same log text).
#include <deque>

#include "FuzzInput.h"
#include "history/HistoryList.h"

namespace {

// Found at the start, else " " + entry anywhere, else "\"" + entry anywhere;
// the oldest entry wins.
bool Loop(const std::deque<std::string>& upper, const std::string& subject, std::size_t& index,
          std::string& logText)
{
    for (std::size_t i = 0; i < upper.size(); ++i) {
        const std::string& e = upper[i];
        if (e.size() <= 3) continue;
        std::size_t at = subject.find(e);
        if (at == std::string::npos) continue;
        if (at == 0)
            logText = e;
        else if (subject.find(" " + e) != std::string::npos)
            logText = " " + e;
        else if (subject.find("\"" + e) != std::string::npos)
            logText = "\"" + e;
        else
            continue;
        index = i;
        return true;
    }
    return false;
}

}  // namespace

// Each step is one byte: 'a' adds the name up to the next newline, 'r'
// drops the oldest, 'c' clears, anything else asks about the subject up to
// the next newline (upper-cased, as the selection passes it).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CFuzzInput in(data, size);
    CHistoryList list;
    std::deque<std::string> upper;
    while (!in.Empty()) {
        const char op = char(in.Byte());
        if (op == 'a') {
            std::string name = in.Until('\n');
            list.AddTail(name);
            upper.push_back(MakeUpper(name));
        } else if (op == 'r') {
            if (list.IsEmpty()) continue;
            list.RemoveHead();
            upper.pop_front();
        } else if (op == 'c') {
            list.RemoveAll();
            upper.clear();
        } else {
            const std::string subject = MakeUpper(in.Until('\n'));
            std::size_t index = 0;
            std::string logText;
            const bool want = Loop(upper, subject, index, logText);
            CHistoryMatcher::Match match;
            FUZZ_CHECK(list.FindInSubject(subject, &match) == want);
            if (want) {
                FUZZ_CHECK(match.index == index);
                FUZZ_CHECK(CHistoryMatcher::LogText(match) == logText);
            }
        }
        FUZZ_CHECK(list.GetCount() == upper.size());
    }
    return 0;
}
