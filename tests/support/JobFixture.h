// A download job against the scripted server, in a fresh work directory
// with a profile pointing at it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "job/ProcessGroups.h"
#include "platform/Profile.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"
#include "support/TestWindow.h"
#include "support/YEncEncoder.h"

class JobFixture : public ::testing::Test {
public:
    static constexpr const char* kHost = "127.0.0.1";

    JobFixture()
    {
        m_dl = m_dir.Path() + "/dl/";
        std::filesystem::create_directories(m_dl);
        m_server = std::make_unique<CScriptedServer>();
    }

    void UseServer(CScriptedServer::Options o) { m_server = std::make_unique<CScriptedServer>(o); }

    static CScriptedServer::Article Picture(std::int64_t number, const std::string& file,
                                            const std::string& data,
                                            const std::string& subject = "",
                                            std::int64_t lines = 700)
    {
        CScriptedServer::Article a;
        a.number = number;
        a.head = "From: poster" + std::to_string(number) + "@example.invalid\r\n"
                 "Subject: " + (subject.empty() ? file + " (1/1)" : subject) + "\r\n"
                 "Lines: " + std::to_string(lines) + "\r\n";
        a.body = UuencodeBody(file, data);
        return a;
    }

    // The same picture yEnc-encoded.
    static CScriptedServer::Article YEncPicture(std::int64_t number, const std::string& file,
                                                const std::string& data, const std::string& subject = "")
    {
        CScriptedServer::Article a = Picture(number, file, data, subject);
        CYEncArticle y;
        y.file = data;
        y.name = file;
        a.body = y.Build();
        return a;
    }

    static std::string Data(std::size_t size, char seed)
    {
        std::string s(size, '\0');
        for (std::size_t i = 0; i < size; ++i) s[i] = char(seed + i * 7 + (i >> 5));
        return s;
    }

    void ActiveGroups(const std::string& bytes)
    {
        WriteFileBytes(std::string("Groups.") + kHost, bytes);  // in the current directory
    }

    // Starts the server if needed and points the profile at it; keys a test
    // wrote beforehand stay as they are unless overwrite is set.
    void WriteProfile(bool overwrite = true)
    {
        if (!m_server->Port()) m_server->Start();
        auto set = [overwrite](const char* key, const std::string& value) {
            if (overwrite || GetProfileString("Quillmoor", key, "\x01") == "\x01")
                WriteProfileString("Quillmoor", key, value);
        };
        set("NNTPHost", kHost);
        set("NNTPPort", std::to_string(m_server->Port()));
        set("DownloadDirectory", m_dl);
        set("MinLines", "0");
        set("MaxLines", "100000");
        // These tests look at what one connection sends and receives; those
        // of several connections set the key themselves, and it stays.
        if (GetProfileString("Quillmoor", "NNTPConnections", "\x01") == "\x01")
            WriteProfileString("Quillmoor", "NNTPConnections", "1");
    }

    // Writes the profile (unless told otherwise beforehand), starts the
    // server and runs one job to its end.
    void Go()
    {
        WriteProfile(/*overwrite=*/false);
        m_window.Clear();
        m_job = std::make_unique<CProcessGroups>();
        if (m_beforeStart) m_beforeStart(*m_job);
        m_job->CreateThread(&m_window);
        ASSERT_TRUE(m_window.WaitForPosted(WM_JOB_DONE)) << "the job never ended";
        m_job->Join();
        EXPECT_EQ(m_window.CountPosted(WM_JOB_DONE), 1u);
    }

    std::int64_t Bookmark(const std::string& group) { return GetProfileInt(kHost, group, -1); }
    std::string Status() { return m_window.Text(1001); }
    std::vector<std::string> Statuses() { return m_window.TextsOf(1001); }
    std::vector<std::string> CommandsStartingWith(const std::string& word)
    {
        std::vector<std::string> out;
        for (const std::string& c : m_server->Commands())
            if (c.compare(0, word.size(), word) == 0) out.push_back(c);
        return out;
    }

    CWorkDir m_dir;
    std::string m_dl;
    CTestWindow m_window;
    std::unique_ptr<CScriptedServer> m_server;
    std::unique_ptr<CProcessGroups> m_job;
    std::function<void(CProcessGroups&)> m_beforeStart;
};
