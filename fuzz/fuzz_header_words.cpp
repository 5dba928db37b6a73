// The header selection's tests: word lists split from any setting, the
// case-blind search, header fields gathered and named from any text.
#include "FuzzInput.h"
#include "filter/WordList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CFuzzInput in(data, size);
    std::string setting = in.Until('\n');
    std::string line = in.Until('\n');
    // The name goes in as a C string: its text up to a NUL byte.
    std::string name = in.Until('\n').c_str();
    std::string header = in.Rest();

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

    // The header: unfolding loses line ends only, and leaves one at most,
    // at a field's end; a named field's value is a blank-free tail of it.
    CHeaderFields fields;
    std::string joined2, unfolded;
    auto take = [&](const std::string& field) {
        std::size_t nl = field.find('\n');
        FUZZ_CHECK(nl == std::string::npos || nl + 1 == field.size());
        joined2 += field;
        std::string value;
        if (HeaderField(field, name.c_str(), value)) {
            FUZZ_CHECK(field.size() > name.size() && field[name.size()] == ':');
            FUZZ_CHECK(MakeUpper(field.substr(0, name.size())) == MakeUpper(name));
            FUZZ_CHECK(field.compare(field.size() - value.size(), value.size(), value) == 0);
            FUZZ_CHECK(value.empty() || (value[0] != ' ' && value[0] != '\t'));
        }
    };
    for (std::size_t at = 0; at < header.size();) {
        std::size_t nl = header.find('\n', at);
        std::size_t end = nl == std::string::npos ? header.size() : nl + 1;
        if (fields.Add(header.substr(at, end - at))) take(fields.Field());
        at = end;
    }
    if (fields.End()) take(fields.Field());
    auto noBreaks = [](std::string s) {
        std::erase(s, '\r');
        std::erase(s, '\n');
        return s;
    };
    FUZZ_CHECK(noBreaks(joined2) == noBreaks(header));
    return 0;
}
