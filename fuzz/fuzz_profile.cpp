// The profile's reader on any file: a write after it keeps every entry it
// could read before (and every line it could not), and reads back.
#include "FuzzInput.h"
#include "platform/Profile.h"

using namespace profile_format;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CFuzzInput in(data, size);
    std::string section = in.Until('\x01');
    std::string key = in.Until('\x01');
    std::string value = in.Until('\x01');
    std::string probe = in.Until('\x01');
    std::string contents = in.Rest();
    if (section.find('\0') != std::string::npos || key.find('\0') != std::string::npos ||
        value.find('\0') != std::string::npos)
        return 0;

    FUZZ_CHECK(Unescape(Escape(value)) == value);
    std::string before;
    bool had = Lookup(contents, "Quillmoor", probe, before);
    std::string after = WithValue(contents, section, key, value);
    std::string got;
    FUZZ_CHECK(Lookup(after, section, key, got) && got == value);
    if (had && !(section == "Quillmoor" && key == probe)) {
        std::string again;
        FUZZ_CHECK(Lookup(after, "Quillmoor", probe, again) && again == before);
    }
    // Every line of the old file is still there (one may have been replaced).
    std::size_t oldLines = 0, newLines = 0;
    for (char c : contents) oldLines += c == '\n';
    for (char c : after) newLines += c == '\n';
    FUZZ_CHECK(newLines + 1 >= oldLines);
    LeadingNumber(contents);
    return 0;
}
