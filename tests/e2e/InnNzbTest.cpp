// NZB files against a real INN2: a pass writes what it saved, and our own
// import and nzbget (where it is installed) fetch exactly the same files
// from that NZB, by the Message-IDs INN2 gave; an NZB of articles INN2
// never had saves nothing of those files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

#include "nzb/NzbFile.h"
#include "platform/Profile.h"
#include "support/Helpers.h"
#include "support/InnFixture.h"
#include "support/InnServer.h"
#include "support/TempDir.h"
#include "support/YEncEncoder.h"

namespace {

constexpr const char* kGroup = "alt.binaries.pictures.nzb";

std::string Bytes(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

long CountLines(const std::string& body)
{
    long n = 0;
    for (char c : body) n += c == '\n';
    return n;
}

std::map<std::string, std::string> Files(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        files[e.path().filename().string()] = ReadFileBytes(e.path().string());
    return files;
}

// Names and sizes: what a failure shows.
std::string Names(const std::map<std::string, std::string>& files)
{
    std::string out;
    for (const auto& [name, bytes] : files) out += name + "(" + std::to_string(bytes.size()) + ") ";
    return out;
}

}  // namespace

class InnNzbTest : public InnFixture {
protected:
    void SetUp() override
    {
        InnFixture::SetUp();
        if (HasFatalFailure()) return;
        WriteProfileString("Quillmoor", "MinLines", "0");
        WriteProfileString("Quillmoor", "MaxLines", "100000");
        WriteProfileString("Quillmoor", "FirstScan", "0");
        WriteProfileString("Quillmoor", "NNTPConnections", "4");
        WriteFileBytes("Groups.127.0.0.1", std::string(kGroup) + "\r\n");
        m_inn.Group(kGroup);
    }

    // Three yEnc pictures, one of them a set of three parts, and a
    // uuencoded one; what each should be.
    void Post()
    {
        for (int n = 1; n <= 2; ++n) {
            CYEncArticle y;
            y.file = Bytes(40000 + 1000 * std::size_t(n), unsigned(n));
            y.name = "pic" + std::to_string(n) + ".jpg";
            const std::string body = y.Build();
            ASSERT_FALSE(m_inn.Post(kGroup, "\"" + y.name + "\" yEnc (1/1)", body, CountLines(body)).empty());
            m_posted[y.name] = y.file;
        }
        const std::string set = Bytes(90000, 7);
        const std::vector<std::string> bodies = YEncSetBodies(set, "set.jpg", 30000);
        for (int part = 1; part <= 3; ++part) {
            const std::string& body = bodies[std::size_t(part - 1)];
            ASSERT_FALSE(m_inn.Post(kGroup, "\"set.jpg\" yEnc (" + std::to_string(part) + "/3)", body,
                                    CountLines(body))
                             .empty());
        }
        m_posted["set.jpg"] = set;
        const std::string uu = Bytes(20000, 9);
        ASSERT_FALSE(m_inn.PostFile(kGroup, "uu.jpg", uu).empty());
        m_posted["uu.jpg"] = uu;
    }

    std::map<std::string, std::string> m_posted;
};

TEST_F(InnNzbTest, WhatAPassWroteFetchesTheSameFilesAgain)
{
    Post();
    BatchRun run = RunBatch(QUILLMOOR_BATCH, "--write-nzb saved.nzb");
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(Files(m_dl), m_posted) << Names(Files(m_dl));

    nzb::CNzb written;
    CString failure;
    ASSERT_TRUE(nzb::Read("saved.nzb", written, failure)) << failure;
    ASSERT_EQ(written.files.size(), 4u);
    for (const nzb::CFile& f : written.files) {
        // The Date the articles were posted with, as INN2's overview gives it.
        EXPECT_EQ(f.date, 1797897600) << f.subject;  // Tue, 22 Dec 2026 00:00:00 +0000
        EXPECT_EQ(f.groups, std::vector<CString>{kGroup});
        for (const nzb::CSegment& s : f.segments) {
            EXPECT_GT(s.bytes, 0);
            EXPECT_EQ(s.messageId.find('<'), CString::npos);
        }
    }

    // Our own import, into another directory.
    const std::string again = m_dir.Path() + "/again/";
    std::filesystem::create_directories(again);
    WriteProfileString("Quillmoor", "DownloadDirectory", again);
    run = RunBatch(QUILLMOOR_BATCH, "--nzb saved.nzb");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Files(again), m_posted) << Names(Files(again));

    // nzbget, as a user would run it on the same NZB: the yEnc files the
    // same (its uudecoding is broken in the version Debian has).
    if (std::system("command -v nzbget >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "nzbget is not installed (scripts/setup --bench): its half is not run";
    }
    const std::string d = m_dir.Path() + "/nzbget";
    std::filesystem::create_directories(d + "/main");
    std::filesystem::create_directories(d + "/dst");
    WriteFileBytes(d + "/nzbget.conf",
                   "MainDir=" + d + "/main\nDestDir=" + d + "/dst\nServer1.Active=yes\nServer1.Host=127.0.0.1\n"
                   "Server1.Port=" + std::to_string(m_inn.Port()) + "\nServer1.Connections=4\n"
                   "Server1.Encryption=no\nServer1.JoinGroup=no\nArticleCache=100\nDirectWrite=yes\n"
                   "ParCheck=manual\nParRepair=no\nParRename=no\nRarRename=no\nDirectRename=no\nUnpack=no\n"
                   "DupeCheck=no\nHealthCheck=none\nKeepHistory=0\nWriteLog=none\nOutputMode=loggable\n");
    std::filesystem::copy_file("saved.nzb", d + "/saved.nzb");
    const std::string command = "HOME=" + d + " nzbget -c " + d + "/nzbget.conf " + d + "/saved.nzb >" + d +
                                "/log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFileBytes(d + "/log");
    std::map<std::string, std::string> peer = Files(d + "/dst/saved");
    std::map<std::string, std::string> yenc = m_posted;
    yenc.erase("uu.jpg");
    peer.erase("uu.jpg");
    EXPECT_EQ(peer, yenc) << Names(peer);
}

// Message-IDs INN2 never had: those files are not saved, the one it has is.
TEST_F(InnNzbTest, FilesWhoseArticlesTheServerLacksAreNotSaved)
{
    const std::string data = Bytes(30000, 3);
    CYEncArticle y;
    y.file = data;
    y.name = "here.jpg";
    const std::string body = y.Build();
    const std::string id = m_inn.Post(kGroup, "\"here.jpg\" yEnc (1/1)", body, CountLines(body));
    ASSERT_FALSE(id.empty());
    nzb::CNzb nzb;
    nzb.files.resize(2);
    nzb.files[0].subject = "\"here.jpg\" yEnc (1/1)";
    nzb.files[0].groups = {kGroup};
    nzb.files[0].segments = {{30000, 1, id}};
    nzb.files[1].subject = "\"gone.jpg\" yEnc (1/2)";
    nzb.files[1].segments = {{100, 1, "never-posted-1@nowhere.invalid"}, {100, 2, "never-posted-2@nowhere.invalid"}};
    ASSERT_TRUE(nzb::Save("in.nzb", nzb));
    const BatchRun run = RunBatch(QUILLMOOR_BATCH, "--nzb in.nzb");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("  Incomplete gone.jpg: 0 of 2 segments"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("  1 of 2 files incomplete"), std::string::npos) << run.output;
    EXPECT_EQ(Files(m_dl), (std::map<std::string, std::string>{{"here.jpg", data}}));
}
