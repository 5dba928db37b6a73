// AssembleLines fed arbitrary blocks, with ReadLine taking lines between
// them, against a model: every byte counts (a NUL too), each line read is
// the oldest complete line of what was fed (none: the empty string, as the
// connection is not up), and what is left is the complete lines not yet
// read, in order, and the partial line.
#include <cstring>
#include <deque>
#include <vector>

#include "FuzzInput.h"
#include "net/Socket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CNntpSocket connection;
    CNntpSocket* socket = &connection;

    CFuzzInput in(data, size);
    std::string pending;
    std::deque<std::string> expected;
    while (!in.Empty()) {
        const std::uint8_t op = in.Byte();
        if (op % 4 == 0) {
            const std::string want = expected.empty() ? std::string() : expected.front();
            if (!expected.empty()) expected.pop_front();
            FUZZ_CHECK(socket->ReadLine() == want);
            continue;
        }
        std::size_t len = op * 4u % (CNntpSocket::kBlockSize + 1);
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
    const CStringList lines = socket->ReceivedLines();
    FUZZ_CHECK(std::vector<std::string>(lines.begin(), lines.end()) ==
               std::vector<std::string>(expected.begin(), expected.end()));
    FUZZ_CHECK(socket->PartialLine() == pending);
    return 0;
}
