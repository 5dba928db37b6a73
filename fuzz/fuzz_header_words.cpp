// The header selection's line tests: word lists split from any setting,
// header values taken from any line, the case-blind search.
#include "FuzzInput.h"
#include "filter/WordList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CFuzzInput in(data, size);
    std::string setting = in.Until('\n');
    std::string line = in.Until('\n');
    std::string tag = in.Rest();

    CStringList words;
    int n = SplitWordList(setting, ':', words);
    FUZZ_CHECK(n == int(words.GetCount()));
    std::string joined;
    bool firstWord = true;
    for (const std::string& w : words) {
        FUZZ_CHECK(w.find(':') == std::string::npos);
        if (!firstWord) joined += ':';
        joined += w;
        firstWord = false;
    }
    FUZZ_CHECK(joined == setting);

    int found = ContainsNoCase(words, line);
    bool any = false;
    for (const std::string& w : words) any = any || MakeUpper(line).find(MakeUpper(w)) != std::string::npos;
    FUZZ_CHECK(found == (any ? 1 : 0));

    std::string value = HeaderValue(line, tag);
    if (line.compare(0, tag.size(), tag) == 0) {
        FUZZ_CHECK(tag + value == line);
    } else {
        FUZZ_CHECK(value.empty());
    }
    return 0;
}
