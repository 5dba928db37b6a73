/*
 * Runs a news server through shell calls to a script and feeds it articles over a Unix socket. The
 * constructor makes the directory, then the certificates if TLS is on, then starts the server; a
 * failed step leaves m_running false instead of throwing, so check Running() before use. The first
 * Post opens the feed connection and later ones reuse it. The destructor closes the feed, stops
 * the server and only then deletes its directory.
 */
#include "support/InnServer.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/Helpers.h"
#include "support/ScriptedServer.h"

namespace {

int Shell(const std::string& cmd) { return std::system(cmd.c_str()); }

// Makes s one shell word. A quote inside closes the string, adds an escaped quote and opens it
// again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

const char* CertName(CInnServer::Cert cert)
{
    switch (cert) {
    case CInnServer::Cert::Good: return "good";
    case CInnServer::Cert::WrongName: return "wrong-name";
    case CInnServer::Cert::Expired: return "expired";
    case CInnServer::Cert::SelfSigned: return "self-signed";
    }
    return "good";
}

}  // namespace

std::string CInnServer::Script() { return QUILLMOOR_SOURCE_DIR "/scripts/news-server"; }

CInnServer::CInnServer(bool nodelay) : CInnServer(Options{.nodelay = nodelay}) {}

CInnServer::CInnServer(Options options) : m_options(std::move(options))
{
    // Must come before the flags are built, since the certificates and CaFile() depend on tls
    // alone.
    if (m_options.tlsPort) m_options.tls = true;
    // Short, and searchable by the news user INN switches to.
    char tmpl[] = "/tmp/qm-inn-XXXXXX";
    // m_dir stays empty here, which tells the destructor that there is nothing to stop or remove.
    if (!::mkdtemp(tmpl)) return;
    m_dir = tmpl;
    ::chmod(m_dir.c_str(), 0755);
    std::string flags;
    if (m_options.nodelay) flags += " --nodelay";
    if (m_options.tls) {
        if (Shell(Script() + " make-certs " + m_dir + "/certs >&2") != 0) return;
        flags += std::string(" --cert ") + m_dir + "/certs/" + CertName(m_options.cert);
    }
    if (!m_options.user.empty()) flags += " --login " + Quote(m_options.user + ":" + m_options.password);
    if (m_options.requireTls) flags += " --require-tls";
    if (m_options.transit) flags += " --transit";
    if (m_options.ipv6) flags += " --ipv6";
    // The ports were free a moment ago; a parallel test may have taken one since.
    for (int attempt = 0; attempt < 3 && !m_running; ++attempt) {
        m_port = FreeLoopbackPort();
        std::string tls;
        if (m_options.tlsPort) {
            // The first port is not held open, so the kernel may offer it again; the two must
            // differ.
            do m_tlsPort = FreeLoopbackPort();
            while (m_tlsPort == m_port);
            tls = " --tls-port " + std::to_string(m_tlsPort);
        }
        // Exit status 0 counts as started; otherwise the next attempt picks new ports.
        m_running = Shell(Script() + " start " + m_dir + " " + std::to_string(m_port) + tls + flags + " >&2") == 0;
    }
}

std::string CInnServer::CaFile() const { return m_options.tls ? m_dir + "/certs/ca.pem" : std::string(); }

CInnServer::~CInnServer()
{
    if (m_feed >= 0) ::close(m_feed);
    if (!m_dir.empty()) {
        Shell(Script() + " stop " + m_dir + " >&2");
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, which in a destructor
        // would end the program.
        std::filesystem::remove_all(m_dir, ec);
    }
}

void CInnServer::Group(const std::string& name) { Shell(Script() + " group " + m_dir + " '" + name + "'"); }

std::string CInnServer::Post(const std::string& group, const std::string& subject, const std::string& body,
                             long lines, const std::string& moreHead, const std::string& givenId)
{
    if (m_feed < 0) {
        m_feed = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The path has to fit sun_path, a small fixed array, so m_dir must stay short.
        std::string path = m_dir + "/run/nntpin";
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (::connect(m_feed, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "";
        m_reader = std::make_unique<CLineReader>(m_feed, 4096);
        m_reader->ReadLine();  // greeting
    }
    ++m_posted;
    std::string id = !givenId.empty() ? givenId
                                      : "<" + std::to_string(::getpid()) + "." + std::to_string(m_posted) + "." +
                                            std::to_string(m_port) + "@quillmoor.invalid>";
    std::string article = "Path: nntp-test.invalid!not-for-mail\r\n"
                          "From: Quillmoor Tests <tests@quillmoor.invalid>\r\n"
                          "Newsgroups: " + group + "\r\n"
                          "Subject: " + subject + "\r\n"
                          "Message-ID: " + id + "\r\n"
                          "Date: Tue, 22 Dec 2026 00:00:00 +0000\r\n";
    if (lines >= 0) article += "Lines: " + std::to_string(lines) + "\r\n";
    // moreHead is empty or ends in CR LF, so the CR LF added here is the blank line that ends the
    // head.
    article += moreHead + "\r\n" + body;
    SendAll(m_feed, "IHAVE " + id + "\r\n");
    // IHAVE has two replies: 335 asks for the article, 235 after the closing dot confirms it. Both
    // must be read, or the next post would take a stale reply for its own.
    if (m_reader->ReadLine().compare(0, 3, "335") != 0) return "";
    SendAll(m_feed, CScriptedServer::DotStuff(article) + ".\r\n");
    return m_reader->ReadLine().compare(0, 3, "235") == 0 ? id : "";
}

std::string CInnServer::PostFile(const std::string& group, const std::string& name, const std::string& data,
                                 const std::string& subject)
{
    std::string body = UuencodeBody(name, data);
    long lines = 0;
    // Each LF counts as one line, as the comparison adds 0 or 1.
    for (char c : body) lines += c == '\n';
    return Post(group, subject.empty() ? name + " (1/1)" : subject, body, lines);
}
