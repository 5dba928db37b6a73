// Everything a pass uses from the profile, read once when it starts: a hand
// edit of the profile during a pass counts from the next pass, so one pass
// never checks one directory and saves into another.
#pragma once

#include <cstdint>
#include <vector>

#include "net/Session.h"
#include "platform/String.h"

struct CJobSettings {
    nntp::CServer server;  // host, port, login and security
    // Asked in turn, by Message-ID, for an article the main server lacks.
    std::vector<nntp::CServer> fills;
    int timeoutSeconds = 60;  // NNTPTimeout
    CString downloadDirectory;
    std::int64_t minLines = 0;
    std::int64_t maxLines = 0;
    // The subject word lists, split at ':'.
    CStringList subjectIncl;
    CStringList subjectIncl2;
    CStringList subjectExcl;
    bool logHistAct = false;
    std::int64_t firstScan = 0;  // 0: a first visit starts at the group's first article
    bool useOverview = false;
    int pipeline = 1;  // article requests that may wait for their replies at once
    bool multiPart = true;  // parts of sets are fetched and assembled

    static CJobSettings Read();
};
