#include "support/InnServer.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/Helpers.h"
#include "support/ScriptedServer.h"

namespace {

int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

}  // namespace

std::string CInnServer::Script() { return QUILLMOOR_SOURCE_DIR "/scripts/news-server"; }

CInnServer::CInnServer(bool nodelay)
{
    // Short, and searchable by the news user INN switches to.
    char tmpl[] = "/tmp/qm-inn-XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    m_dir = tmpl;
    ::chmod(m_dir.c_str(), 0755);
    m_port = FreeLoopbackPort();
    m_running = Shell(Script() + " start " + m_dir + " " + std::to_string(m_port) +
                      (nodelay ? " --nodelay" : "") + " >&2") == 0;
}

CInnServer::~CInnServer()
{
    if (m_feed >= 0) ::close(m_feed);
    if (!m_dir.empty()) {
        Shell(Script() + " stop " + m_dir + " >&2");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
}

void CInnServer::Group(const std::string& name) { Shell(Script() + " group " + m_dir + " '" + name + "'"); }

std::string CInnServer::Post(const std::string& group, const std::string& subject, const std::string& body,
                             long lines)
{
    if (m_feed < 0) {
        m_feed = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::string path = m_dir + "/run/nntpin";
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (::connect(m_feed, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "";
        m_reader = std::make_unique<CLineReader>(m_feed, 4096);
        m_reader->ReadLine();  // greeting
    }
    std::string id = "<" + std::to_string(::getpid()) + "." + std::to_string(++m_posted) + "." +
                     std::to_string(m_port) + "@quillmoor.invalid>";
    std::string article = "Path: nntp-test.invalid!not-for-mail\r\n"
                          "From: Quillmoor Tests <tests@quillmoor.invalid>\r\n"
                          "Newsgroups: " + group + "\r\n"
                          "Subject: " + subject + "\r\n"
                          "Message-ID: " + id + "\r\n"
                          "Date: Tue, 22 Dec 2026 00:00:00 +0000\r\n";
    if (lines >= 0) article += "Lines: " + std::to_string(lines) + "\r\n";
    article += "\r\n" + body;
    SendAll(m_feed, "IHAVE " + id + "\r\n");
    if (m_reader->ReadLine().compare(0, 3, "335") != 0) return "";
    SendAll(m_feed, CScriptedServer::DotStuff(article) + ".\r\n");
    return m_reader->ReadLine().compare(0, 3, "235") == 0 ? id : "";
}

std::string CInnServer::PostFile(const std::string& group, const std::string& name, const std::string& data,
                                 const std::string& subject)
{
    std::string body = UuencodeBody(name, data);
    long lines = 0;
    for (char c : body) lines += c == '\n';
    return Post(group, subject.empty() ? name + " (1/1)" : subject, body, lines);
}
