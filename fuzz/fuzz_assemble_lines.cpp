// AssembleLines fed arbitrary blocks, against a model: every byte counts
// (a NUL too), and the lines handed out are the complete lines of what was
// fed, in order; the rest waits as the partial line.
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "net/Socket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CNntpSocket connection;
    CNntpSocket* socket = &connection;

    CFuzzInput in(data, size);
    std::string pending;
    std::vector<std::string> expected;
    while (!in.Empty()) {
        std::size_t len = in.Byte() * 4u % (CNntpSocket::kBlockSize + 1);
        std::string block = in.Take(len);
        char buf[CNntpSocket::kBlockSize + 1];
        std::memcpy(buf, block.data(), block.size());
        buf[block.size()] = '\0';
        socket->AssembleLines(buf, int(block.size()));

        pending += block;
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            expected.push_back(pending.substr(0, nl + 1));
            pending.erase(0, nl + 1);
        }
    }
    std::vector<std::string> got(socket->ReceivedLines().begin(), socket->ReceivedLines().end());
    FUZZ_CHECK(got == expected);
    FUZZ_CHECK(socket->PartialLine() == pending);
    return 0;
}
