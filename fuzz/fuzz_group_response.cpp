// ParseGroupResponse on any reply: never fails, and a well-formed reply
// reads back as its numbers.
#include <cinttypes>
#include <cstdio>

#include "FuzzInput.h"
#include "job/ProcessGroups.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CFuzzInput in(data, size);
    std::string reply = in.Rest();
    std::int64_t code = 7, count = 7, first = 7, last = 7;
    CProcessGroups::ParseGroupResponse(reply, code, count, first, last);

    // The same numbers printed as a server would must come back.
    char text[128];
    std::snprintf(text, sizeof text, "211 %" PRId64 " %" PRId64 " %" PRId64 " alt.x\r\n", count, first, last);
    std::int64_t c2, n2, f2, l2;
    CProcessGroups::ParseGroupResponse(text, c2, n2, f2, l2);
    FUZZ_CHECK(c2 == 211 && n2 == count && f2 == first && l2 == last);
    return 0;
}
