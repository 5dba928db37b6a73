// CUUDecoder::ProcessLine over any sequence of lines, then Commit: it writes
// only inside its download directory, never more bytes than the lines
// carry, and leaves no temporary file.
#include <filesystem>
#include <unistd.h>

#include "FuzzInput.h"
#include "decode/UUDecoder.h"

namespace {

struct CSandbox {
    std::filesystem::path root, dl;
    CSandbox()
    {
        char tmpl[] = "/tmp/qm-fuzz-XXXXXX";
        root = ::mkdtemp(tmpl);
        dl = root / "dl";
        std::filesystem::create_directories(dl);
        // Run inside the sandbox: a file that escaped the download directory
        // by a relative name would land here, where the check below sees it,
        // and not in whatever directory the fuzzer was started from.
        std::filesystem::create_directories(root / "cwd");
        if (::chdir((root / "cwd").c_str()) != 0) std::abort();
    }
    ~CSandbox()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

std::uintmax_t Bytes(const std::filesystem::path& dir, std::size_t& files)
{
    std::uintmax_t total = 0;
    files = 0;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
        if (e.is_regular_file()) {
            total += e.file_size();
            ++files;
        }
    }
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CSandbox box;
    for (auto& e : std::filesystem::directory_iterator(box.dl)) std::filesystem::remove_all(e.path());

    CFuzzInput in(data, size);
    std::uintmax_t carried = 0;
    {
        CUUDecoder decoder(box.dl.string() + "/");
        while (!in.Empty()) {
            std::string line = in.Until('\n') + "\r\n";
            std::string asC = line.substr(0, line.find('\0'));
            if (asC.size() > 1) carried += 63;  // the most one line can carry
            decoder.ProcessLine(asC.c_str());
        }
        decoder.Commit();  // what a finished article does; also the path under test
    }
    std::size_t files = 0;
    FUZZ_CHECK(Bytes(box.dl, files) <= carried);
    FUZZ_CHECK(files <= 1);
    std::size_t all = 0;
    Bytes(box.root, all);
    FUZZ_CHECK(all == files);  // nothing beside the download directory
    return 0;
}
