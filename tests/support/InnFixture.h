// A test against a fresh INN2, in a fresh work directory whose profile
// points at it, the pictures going to pictures/ there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Profile.h"
#include "support/InnServer.h"
#include "support/TempDir.h"

class InnFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_inn.Running()) << "INN2 did not start (scripts/news-server install)";
        m_dl = m_dir.Path() + "/pictures/";
        std::filesystem::create_directories(m_dl);
        WriteProfileString("Quillmoor", "NNTPHost", "127.0.0.1");
        WriteProfileString("Quillmoor", "NNTPPort", std::to_string(m_inn.Port()));
        WriteProfileString("Quillmoor", "DownloadDirectory", m_dl);
    }

    CWorkDir m_dir;
    CInnServer m_inn;
    std::string m_dl;
};
