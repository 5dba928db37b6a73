// Many short passes against the scripted server with a fault injected at a
// random point of each, every pass checked afterwards: the end posted once,
// bookmarks never past the article a lost connection interrupted, the
// history and the profile whole, each picture whole (never a part of one,
// never a temporary file left), every wait ended within the time-out or at
// a stop, nothing written outside the download directory.
//
// QUILLMOOR_SOAK_PASSES sets the number of passes (default 60).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "support/Helpers.h"
#include "support/JobFixture.h"

namespace {

enum Fault { kNone, kCloseMidReply, kStallThenClose, kGarbage, kLongLine, kErrorReply, kSilence, kHugeLine,
             kStop, kNulByte, kFullDisk, kBadHistList, kHostileOverview, kFaults };
const char* const kFaultNames[] = {"none", "close mid-reply", "stall then close", "garbage lines",
                                   "100 KB line without an end", "error reply", "silence", "2 MB line",
                                   "stop mid-reply", "a NUL byte in a reply", "full download directory",
                                   "unwritable HistList", "hostile overview"};

class SoakTest : public JobFixture {
protected:
    static constexpr int kGroups = 2, kArticles = 6;

    std::string Name(int g, int n) { return "g" + std::to_string(g) + "p" + std::to_string(n) + ".jpg"; }
    std::string Group(int g) { return "alt.soak.g" + std::to_string(g); }

    std::map<std::string, std::string> m_originals;  // file name -> bytes

    // The overview of range ("first-last") of group as a careless server
    // gives it: its articles' lines out of order and some twice, lines for
    // numbers outside the range or past 2^63, sizes and line counts no
    // article has.
    std::string HostileOverview(const std::string& group, const std::string& range, std::mt19937& rng)
    {
        const int g = group.back() - '0';
        const std::int64_t first = std::atoll(range.c_str());
        const std::size_t dash = range.find('-');
        const std::int64_t last = dash == std::string::npos || dash + 1 == range.size()
                                      ? kArticles
                                      : std::min<std::int64_t>(kArticles, std::atoll(range.c_str() + dash + 1));
        const char* const bytes[] = {"3000", "9000000000000000000", "99999999999999999999", "-5", ""};
        const char* const lines[] = {"700", "700", "700", "9223372036854775807", "99999999999999999999", ""};
        auto line = [&](const std::string& number, int n) {
            return number + "\t" + Name(g, n) + " (1/1)\tposter" + std::to_string(n) + "@example.invalid\t\t<" +
                   number + "@scripted>\t\t" + bytes[rng() % std::size(bytes)] + "\t" +
                   lines[rng() % std::size(lines)] + "\t\r\n";
        };
        std::vector<std::string> out;
        for (std::int64_t n = first; n <= last; ++n) {
            out.push_back(line(std::to_string(n), int(n)));
            if (rng() % 3 == 0) out.push_back(line(std::to_string(n), int(n)));  // twice
        }
        for (const char* outside : {"0", "-1", "7", "1000", "99999999999999999999", "9223372036854775807"})
            if (rng() % 2 == 0) out.push_back(line(outside, 1 + int(rng() % kArticles)));
        std::shuffle(out.begin(), out.end(), rng);
        std::string reply = "224 Overview information follows\r\n";
        for (const std::string& l : out) reply += l;
        return reply + ".\r\n";
    }

    // A name the pass gave a picture whose own name was taken, back to the
    // picture's own: "g0p2 (3).jpg" -> "g0p2.jpg".
    static std::string Unnumbered(const std::string& name)
    {
        std::size_t open = name.rfind(" (");
        std::size_t dot = name.rfind('.');
        if (open == std::string::npos || dot == std::string::npos || dot < open || name[dot - 1] != ')')
            return name;
        return name.substr(0, open) + name.substr(dot);
    }
};

// Waits until the client has closed the connection (or a few seconds).
void WaitForClientClose(int fd)
{
    pollfd p{fd, POLLIN, 0};
    char buf[512];
    for (int i = 0; i < 100; ++i) {
        if (::poll(&p, 1, 100) > 0 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) == 0) return;
    }
}

TEST_F(SoakTest, PassesSurviveInjectedFaults)
{
    const char* env = std::getenv("QUILLMOOR_SOAK_PASSES");
    const int passes = env ? std::atoi(env) : 60;
    std::mt19937 rng(20261222);

    // One picture is a JPEG of a kilobyte whose header claims 30000 by
    // 30000 pixels: to the pass, bytes like any others.
    std::string bomb = "\xff\xd8\xff\xc2" + std::string("\x00\x11\x08\x75\x30\x75\x30\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 17);
    bomb += std::string(1000, '\x55') + "\xff\xd9";
    for (int g = 0; g < kGroups; ++g)
        for (int n = 1; n <= kArticles; ++n) {
            std::string data = g == 1 && n == 3 ? bomb : Data(1 + (g * 997 + n * 613) % 4000, char(g * 16 + n));
            m_originals[Name(g, n)] = data;
            m_server->AddArticle(Group(g), Picture(n, Name(g, n), data));
        }
    ActiveGroups(Group(0) + "\r\n" + Group(1) + "\r\n");

    // What the hook does this pass; guarded, as the server's thread reads it.
    std::mutex mutex;
    Fault fault = kNone;
    int faultAt = 0, commands = 0;
    std::map<std::string, std::int64_t> killedAt;  // group -> article the connection died on
    std::mt19937 faultRng(7);
    std::atomic<CProcessGroups*> running{nullptr};  // the pass the hook may stop
    m_server->SetHook([&](CScriptedServer::Conn& c, const std::string& cmd) {
        std::lock_guard<std::mutex> lock(mutex);
        const bool strikes = ++commands == faultAt;
        std::string word = cmd.substr(0, cmd.find(' '));
        if (fault == kHostileOverview) {
            // The whole pass, on every overview asked for; now and then an
            // article's reply numbered otherwise than asked, its message-id
            // the one asked for.
            if (cmd == "LIST OVERVIEW.FMT") {
                c.SendRaw("215 Order of fields in overview database.\r\nSubject:\r\nFrom:\r\nDate:\r\n"
                          "Message-ID:\r\nReferences:\r\n:bytes\r\n:lines\r\nXref:full\r\n.\r\n");
            } else if (word == "XOVER") {
                c.SendRaw(HostileOverview(c.currentGroup, cmd.substr(6), faultRng));
            } else if (word == "ARTICLE" && faultRng() % 3 == 0) {
                const std::string normal = m_server->Reply(c, cmd);
                if (normal.compare(0, 4, "220 ") != 0) return false;
                c.SendRaw("220 " + std::to_string(std::atoll(normal.c_str() + 4) + 1000) +
                          normal.substr(normal.find(' ', 4)));
            } else {
                return false;
            }
            return true;
        }
        if (!strikes || fault == kNone || fault >= kFullDisk) return false;
        std::int64_t article = word == "STAT" ? std::atoll(cmd.c_str() + 5) : c.currentArticle;
        std::string normal = m_server->Reply(c, cmd);
        switch (fault) {
        case kCloseMidReply:
            c.SendRaw(normal.substr(0, faultRng() % (normal.size() + 1)));
            break;
        case kStallThenClose:
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            break;
        case kLongLine:
            c.SendRaw(std::string(100 * 1024, 'L'));
            break;
        case kGarbage: {
            std::string junk;
            for (int i = 0; i < 5; ++i) {
                std::string line(faultRng() % 200, '\0');
                for (char& ch : line) ch = char(faultRng() % 255 + 1);
                for (char& ch : line)
                    if (ch == '\n') ch = ' ';
                junk += line + "\r\n";
            }
            c.SendRaw(normal.substr(0, normal.find('\n') + 1) + CScriptedServer::DotStuff(junk) +
                      (normal.find("\r\n.\r\n") != std::string::npos ? ".\r\n" : ""));
            return true;
        }
        case kSilence:
            // Nothing at all, until the pass's time-out gives up on us.
            WaitForClientClose(c.fd);
            break;
        case kHugeLine:
            c.SendRaw(std::string(2 * 1024 * 1024, 'H'));
            WaitForClientClose(c.fd);
            break;
        case kStop:
            c.SendRaw(normal.substr(0, faultRng() % (normal.size() + 1)));
            if (CProcessGroups* job = running.load()) job->RequestStop();
            WaitForClientClose(c.fd);
            break;
        case kNulByte: {
            // A NUL in place of one byte of the reply after its status line,
            // its end left as it is: the reply still ends at its "." line.
            const std::size_t body = normal.find('\n') + 1, end = normal.rfind("\r\n.\r\n");
            if (end == std::string::npos || end <= body) return false;
            std::size_t at = body + faultRng() % (end - body);
            if (normal[at] == '\r' || normal[at] == '\n') return false;
            normal[at] = '\0';
            c.SendRaw(normal);
            return true;
        }
        case kErrorReply:
            c.SendRaw(word == "GROUP" ? "411 No such group\r\n" : word == "STAT" ? "423 No such article\r\n"
                      : word == "HEAD" || word == "ARTICLE" ? "430 No such article\r\n" : "500 What?\r\n");
            return true;
        default: return false;
        }
        if (word != "GROUP") killedAt[c.currentGroup] = article;
        c.Close();
        return true;
    });
    WriteProfile();
    WriteProfileInt("Quillmoor", "NNTPTimeout", 1);

    int counts[kFaults] = {};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int run = 0;
    for (; run < passes && std::chrono::steady_clock::now() < deadline; ++run) {
        SCOPED_TRACE("pass " + std::to_string(run));
        std::int64_t start[kGroups];
        {
            std::lock_guard<std::mutex> lock(mutex);
            fault = Fault(rng() % kFaults);
            faultAt = 1 + int(rng() % 24);
            commands = 0;
            killedAt.clear();
        }
        ++counts[fault];
        for (int g = 0; g < kGroups; ++g) {
            start[g] = 1 + std::int64_t(rng() % kArticles);
            WriteProfileInt(kHost, Group(g), start[g]);
        }
        if (rng() % 3 == 0) std::filesystem::remove("HistList");
        if (fault == kBadHistList) {
            std::filesystem::remove("HistList");
            std::filesystem::create_directory("HistList");
        }
        std::unique_ptr<CFileSizeLimit> full;
        if (fault == kFullDisk) full = std::make_unique<CFileSizeLimit>(500 + rng() % 3000);

        m_window.Clear();
        m_job = std::make_unique<CProcessGroups>();
        running = m_job.get();
        m_job->CreateThread(&m_window);
        bool ended = m_window.WaitForPosted(WM_JOB_DONE, 1, std::chrono::seconds(30));
        ASSERT_TRUE(ended) << kFaultNames[fault] << " at command " << faultAt << ": the pass hung";
        m_job->Join();
        running = nullptr;
        full.reset();
        if (fault == kBadHistList) std::filesystem::remove_all("HistList");

        std::map<std::string, std::int64_t> killed;
        {
            std::lock_guard<std::mutex> lock(mutex);
            killed = killedAt;
        }
        EXPECT_EQ(m_window.CountPosted(WM_JOB_DONE), 1u);
        EXPECT_EQ(GetProfileString("Quillmoor", "NNTPHost", ""), kHost);  // the profile is whole
        for (int g = 0; g < kGroups; ++g) {
            std::int64_t bookmark = GetProfileInt(kHost, Group(g), -1);
            EXPECT_GE(bookmark, start[g]) << Group(g);
            EXPECT_LE(bookmark, kArticles) << Group(g);
            auto at = killed.find(Group(g));
            if (at != killed.end() && at->second > 0) {
                EXPECT_LE(bookmark, std::max(at->second, start[g]))
                    << Group(g) << ": past the article the connection died on";
            }
        }
        if (std::filesystem::is_regular_file("HistList")) {
            std::string hist = ReadFileBytes("HistList");
            EXPECT_TRUE(hist.empty() || (hist.size() >= 2 && hist.compare(hist.size() - 2, 2, "\r\n") == 0));
            std::size_t pos = 0;
            while (pos < hist.size()) {
                std::size_t end = hist.find("\r\n", pos);
                std::string name = hist.substr(pos, end - pos);
                EXPECT_TRUE(m_originals.count(Unnumbered(name))) << "HistList holds '" << name << "'";
                if (!name.empty()) {
                    EXPECT_TRUE(FileExists(m_dl + name)) << name << " is in HistList, not on disk";
                }
                pos = end + 2;
            }
        }
        for (auto& e : std::filesystem::directory_iterator(m_dl)) {
            std::string name = e.path().filename().string();
            ASSERT_TRUE(m_originals.count(Unnumbered(name))) << "unexpected file " << name;
            EXPECT_TRUE(ReadFileBytes(e.path().string()) == m_originals[Unnumbered(name)])
                << name << " is not whole";
        }
        for (auto& e : std::filesystem::recursive_directory_iterator(m_dir.Path())) {
            std::string rel = std::filesystem::relative(e.path(), m_dir.Path()).string();
            bool known = rel == "HistList" || rel == "~HistList" || rel == "Groups.127.0.0.1" ||
                         rel == "dl" || rel.compare(0, 3, "dl/") == 0 || rel == "quillmoor" ||
                         rel == "quillmoor/Quillmoor.ini" || rel == "quillmoor/Quillmoor.ini.lock" ||
                         rel == "HistList.lock" || rel == "HistContent" || rel == "HistContent.add" ||
                         rel == "HistContent.lock" || rel == "HistIds";
            EXPECT_TRUE(known) << "written outside the download directory: " << rel;
        }
    }
    std::printf("soak: %d passes;", run);
    for (int f = 0; f < kFaults; ++f) std::printf(" %s %d;", kFaultNames[f], counts[f]);
    std::printf("\n");
}

}  // namespace
