// The text-file line reader on any file, against a model: lines end at LF,
// one CR before the LF is dropped, a last line without LF counts.
#include <unistd.h>
#include <vector>

#include "FuzzInput.h"
#include "platform/TextFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const struct CScratch {
        std::string path;
        CScratch()
        {
            char tmpl[] = "/tmp/qm-fuzz-text-XXXXXX";
            ::close(::mkstemp(tmpl));
            path = tmpl;
        }
        ~CScratch() { ::unlink(path.c_str()); }
    } scratch;
    const std::string& path = scratch.path;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(AtomicWriteFile(path, bytes, 0600, false));
    CStringList lines;
    FUZZ_CHECK(ReadTextLines(path, lines));

    std::vector<std::string> expected;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t nl = bytes.find('\n', pos);
        std::string line = bytes.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
        expected.push_back(line);
        pos = nl == std::string::npos ? bytes.size() : nl + 1;
    }
    FUZZ_CHECK(std::vector<std::string>(lines.begin(), lines.end()) == expected);
    return 0;
}
