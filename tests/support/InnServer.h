// A private INN2 server for end-to-end tests and benchmarks, run by
// scripts/news-server in a fresh directory on a free port, stopped (with
// every process of it) when the object goes.
#pragma once

#include <memory>
#include <string>

#include "support/Helpers.h"

class CInnServer {
public:
    // Starts a new instance; nodelay sets TCP_NODELAY on the server's side.
    explicit CInnServer(bool nodelay = false);
    ~CInnServer();
    CInnServer(const CInnServer&) = delete;
    CInnServer& operator=(const CInnServer&) = delete;

    bool Running() const { return m_running; }
    unsigned Port() const { return m_port; }
    const std::string& Dir() const { return m_dir; }

    void Group(const std::string& name);
    // Posts through the server's local feed socket; returns the message-id,
    // or "" when the server refused the article. Lines: is written when
    // lines >= 0.
    std::string Post(const std::string& group, const std::string& subject, const std::string& body,
                     long lines = -1);
    // A file uuencoded as the body, with a Lines: header counting its lines.
    std::string PostFile(const std::string& group, const std::string& name, const std::string& data,
                         const std::string& subject = "");

    static std::string Script();  // scripts/news-server of this source tree

private:
    std::string m_dir;
    unsigned m_port = 0;
    bool m_running = false;
    int m_feed = -1;
    std::unique_ptr<CLineReader> m_reader;
    unsigned long m_posted = 0;
};
