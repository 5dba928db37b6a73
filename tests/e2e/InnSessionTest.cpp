// The program against a real INN2 set up as providers run theirs: logins,
// STARTTLS and TLS from the first byte with the run's own CA, certificates
// that must not pass, transit mode, and headers folded or in lowercase.
// A relay between the two shows what crossed the wire.
#include <gtest/gtest.h>

#include <filesystem>
#include <openssl/x509.h>

#include "filter/WordList.h"
#include "groups/Refresh.h"
#include "platform/Profile.h"
#include "support/Helpers.h"
#include "support/InnServer.h"
#include "support/RelayProxy.h"
#include "support/ScriptedServer.h"
#include "support/TempDir.h"
#include "support/TestGroupsDialog.h"

namespace {

const std::string kUser = "alice";
const std::string kPassword = "o'Brien$!pw";

std::string Data(std::size_t size, unsigned seed)
{
    std::string s(size, '\0');
    unsigned v = seed * 2654435761u;
    for (char& c : s) {
        v = v * 1103515245u + 12345u;
        c = char(v >> 16);
    }
    return s;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

struct Connection {
    std::string host = "127.0.0.1";
    unsigned port = 0;
    std::string security = "none";
    std::string user{};
    std::string password{};
    std::string caFile{};
};

// The profile of a pass over group on the connection c, in the current
// work directory.
void WriteProfile(const Connection& c, const std::string& group)
{
    const std::string dl = std::filesystem::current_path().string() + "/pictures/";
    std::filesystem::create_directories(dl);
    const std::pair<const char*, std::string> keys[] = {
        {"NNTPHost", c.host},         {"NNTPPort", std::to_string(c.port)}, {"NNTPSecurity", c.security},
        {"NNTPUser", c.user},         {"NNTPPassword", c.password},        {"NNTPCAFile", c.caFile},
        {"DownloadDirectory", dl},    {"MinLines", "20"},                  {"MaxLines", "10000"},
        {"SubjectIncl", "jpg:gif"},   {"SubjectIncl2", "1/1"},             {"SubjectExcl", "mime:base64"},
        {"GroupIncl", "pics"},
    };
    for (const auto& [key, value] : keys) WriteProfileString("Quillmoor", key, value);
    WriteFileBytes("Groups." + c.host, group + "\r\n");
}

std::string Saved(const std::string& name) { return ReadFileBytes("pictures/" + name); }

BatchRun Batch() { return RunBatch(QUILLMOOR_BATCH); }

TEST(InnSessionTest, PassAndRefreshOverStartTlsAndTlsWithALogin)
{
    CInnServer inn({.tlsPort = true, .user = kUser, .password = kPassword, .requireTls = true});
    ASSERT_TRUE(inn.Running());
    inn.Group("alt.test.pics");
    const std::string cat = Data(5000, 1), big = Data(400000, 7);
    ASSERT_NE(inn.PostFile("alt.test.pics", "cat.jpg", cat), "");
    // Many TLS records, some held whole inside OpenSSL while the socket is quiet.
    ASSERT_NE(inn.PostFile("alt.test.pics", "big.jpg", big), "");

    struct Case {
        const char* security;
        unsigned port;
        const char* host;  // an address, or a name the certificate must carry
    };
    for (const Case& c : {Case{"starttls", inn.Port(), "127.0.0.1"}, Case{"tls", inn.TlsPort(), "localhost"}}) {
        SCOPED_TRACE(c.security);
        CWorkDir dir;
        CRelayProxy relay(c.port, {.logClientBytes = true});
        ASSERT_NE(relay.Port(), 0u);
        WriteProfile({c.host, relay.Port(), c.security, kUser, kPassword, inn.CaFile()}, "alt.test.pics");

        BatchRun run = Batch();
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(LastLine(run.output), "  Operation complete");
        EXPECT_EQ(Saved("cat.jpg"), cat);
        EXPECT_EQ(Saved("big.jpg"), big);
        EXPECT_EQ(run.output.find(kPassword), std::string::npos);

        CStringList include;
        ReplaceWordList("pics", ':', include);
        CTestGroupsDialog dialog;
        dialog.Refresh(include, CStringList());
        ASSERT_TRUE(dialog.WaitDone());
        EXPECT_TRUE(StartsWith(dialog.Status(), "  Operation complete")) << dialog.Status();
        std::vector<std::string> entries = dialog.Entries();
        EXPECT_NE(std::find(entries.begin(), entries.end(), "alt.test.pics"), entries.end());

        // Neither the login nor anything of the reading crossed in the clear,
        // on any of the pass's eight connections or the refresh's one.
        relay.Stop();
        const std::vector<std::string> streams = relay.ClientStreams();
        ASSERT_EQ(streams.size(), 9u);
        for (const std::string& s : streams) {
            EXPECT_EQ(s.find(kPassword), std::string::npos);
            EXPECT_EQ(s.find("AUTHINFO"), std::string::npos);
            EXPECT_EQ(s.find("GROUP"), std::string::npos);
            if (c.security == std::string("starttls")) {
                EXPECT_TRUE(StartsWith(s, "CAPABILITIES\r\nSTARTTLS\r\n")) << s.substr(0, 40);
            }
        }
    }
}

// INN listening on ::1 as well: the pass reaches it by the address written
// plainly or in brackets, in the clear, by STARTTLS and by TLS from the
// first byte (the certificate checked for the address ::1), and so does the
// refresh.
TEST(InnSessionTest, AServerOnIpv6LoopbackIsReachedByItsAddress)
{
    if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no ::1 (none in /proc/net/if_inet6)";
    CInnServer inn({.tlsPort = true, .ipv6 = true});
    ASSERT_TRUE(inn.Running());
    inn.Group("alt.test.pics");
    const std::string cat = Data(5000, 8);
    ASSERT_NE(inn.PostFile("alt.test.pics", "cat.jpg", cat), "");
    struct Case {
        const char* host;
        const char* security;
        unsigned port;
    };
    const Case cases[] = {
        {"::1", "none", inn.Port()},
        {"[::1]", "none", inn.Port()},
        {"::1", "starttls", inn.Port()},
        {"[::1]", "tls", inn.TlsPort()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.security);
        CWorkDir dir;
        WriteProfile({c.host, c.port, c.security, "", "", inn.CaFile()}, "alt.test.pics");
        BatchRun run = Batch();
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(LastLine(run.output), "  Operation complete");
        EXPECT_TRUE(Saved("cat.jpg") == cat);  // not printed: binary

        CStringList include;
        ReplaceWordList("pics", ':', include);
        CTestGroupsDialog dialog;
        dialog.Refresh(include, CStringList());
        ASSERT_TRUE(dialog.WaitDone());
        EXPECT_TRUE(StartsWith(dialog.Status(), "  Operation complete")) << dialog.Status();
        const std::vector<std::string> entries = dialog.Entries();
        EXPECT_NE(std::find(entries.begin(), entries.end(), "alt.test.pics"), entries.end());
    }
}

TEST(InnSessionTest, CertificatesThatDoNotPassEndThePassBeforeAnythingIsSent)
{
    using Cert = CInnServer::Cert;
    struct Case {
        const char* name;
        Cert cert;
        bool withCa;  // NNTPCAFile names the run's CA
        long verdict;
    };
    const Case cases[] = {
        {"wrong name", Cert::WrongName, true, X509_V_ERR_IP_ADDRESS_MISMATCH},
        {"expired", Cert::Expired, true, X509_V_ERR_CERT_HAS_EXPIRED},
        {"self-signed", Cert::SelfSigned, true, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
        {"a private CA not named", Cert::Good, false, X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CInnServer inn({.tlsPort = true, .cert = c.cert, .user = kUser, .password = kPassword});
        ASSERT_TRUE(inn.Running());
        inn.Group("alt.test.pics");
        const std::string expected = std::string("  Can't verify 127.0.0.1: ") + X509_verify_cert_error_string(c.verdict);
        for (bool starttls : {false, true}) {
            SCOPED_TRACE(starttls ? "STARTTLS" : "TLS");
            CWorkDir dir;
            CRelayProxy relay(starttls ? inn.Port() : inn.TlsPort(), {.logClientBytes = true});
            WriteProfile({"127.0.0.1", relay.Port(), starttls ? "starttls" : "tls", kUser, kPassword,
                          c.withCa ? inn.CaFile() : ""},
                         "alt.test.pics");
            BatchRun run = Batch();
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(LastLine(run.output), expected) << run.output;
            relay.Stop();
            for (const std::string& s : relay.ClientStreams()) {
                EXPECT_EQ(s.find("AUTHINFO"), std::string::npos);
                if (starttls) {
                    // What went before the handshake, and nothing in the clear after it.
                    EXPECT_TRUE(StartsWith(s, "CAPABILITIES\r\nSTARTTLS\r\n"));
                    EXPECT_EQ(s.find("GROUP"), std::string::npos);
                }
            }
        }
    }
}

TEST(InnSessionTest, RefusalsEndThePassWithTheServersReason)
{
    struct Case {
        const char* name;
        CInnServer::Options server;
        const char* security;
        std::string user, password;
        std::string status;  // the last line, or its beginning when it ends with "..."
    };
    const Case cases[] = {
        {"wrong password", {.user = kUser, .password = kPassword}, "none", kUser, "wrong-password",
         "  Login refused by 127.0.0.1: 481 Authentication failed"},
        {"no user set", {.user = kUser, .password = kPassword}, "none", "", "",
         "  127.0.0.1 asks for a login -- set User and Password in Setup"},
        {"plain login where TLS is required", {.tls = true, .user = kUser, .password = kPassword, .requireTls = true},
         "none", kUser, kPassword, "  127.0.0.1 requires TLS -- set Security to STARTTLS or TLS in Setup"},
        {"STARTTLS not offered", {}, "starttls", kUser, kPassword, "  127.0.0.1 refused STARTTLS: 580 ..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CInnServer inn(c.server);
        ASSERT_TRUE(inn.Running());
        inn.Group("alt.test.pics");
        ASSERT_NE(inn.PostFile("alt.test.pics", "cat.jpg", Data(2000, 2)), "");
        CWorkDir dir;
        CRelayProxy relay(inn.Port(), {.logClientBytes = true});
        WriteProfile({"127.0.0.1", relay.Port(), c.security, c.user, c.password, inn.CaFile()}, "alt.test.pics");
        BatchRun run = Batch();
        EXPECT_EQ(run.status, 1);
        const std::string last = LastLine(run.output);
        if (c.status.size() > 3 && c.status.compare(c.status.size() - 3, 3, "...") == 0)
            EXPECT_TRUE(StartsWith(last, c.status.substr(0, c.status.size() - 3))) << last;
        else
            EXPECT_EQ(last, c.status) << run.output;
        EXPECT_FALSE(FileExists("pictures/cat.jpg"));
        EXPECT_EQ(GetProfileInt("127.0.0.1", "alt.test.pics", -1), -1);
        relay.Stop();
        // Only the wrong one was ever sent, and only where no TLS was asked for.
        EXPECT_FALSE(relay.ClientSent(kPassword));
    }
}

TEST(InnSessionTest, ATransitModeServerReadsAfterModeReader)
{
    CInnServer inn({.transit = true});
    ASSERT_TRUE(inn.Running());
    inn.Group("alt.test.pics");
    const std::string cat = Data(3000, 3);
    ASSERT_NE(inn.PostFile("alt.test.pics", "cat.jpg", cat), "");
    CWorkDir dir;
    CRelayProxy relay(inn.Port(), {.logClientBytes = true});
    WriteProfile({.port = relay.Port()}, "alt.test.pics");
    BatchRun run = Batch();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(LastLine(run.output), "  Operation complete");
    EXPECT_EQ(Saved("cat.jpg"), cat);
    relay.Stop();
    // Every connection of the pass reads only after it.
    ASSERT_EQ(relay.ClientStreams().size(), 8u);
    for (const std::string& stream : relay.ClientStreams())
        EXPECT_NE(stream.find("MODE READER\r\n"), std::string::npos);
}

TEST(InnSessionTest, FoldedAndLowercaseHeadersAreJudgedAsWritten)
{
    CInnServer inn;
    ASSERT_TRUE(inn.Running());
    inn.Group("alt.test.pics");
    const std::string folded = Data(3000, 4), lower = Data(3000, 5);
    // The "(1/1)" the subject must hold is on the fold's second line.
    ASSERT_NE(inn.PostFile("alt.test.pics", "folded.jpg", folded, "folded.jpg\r\n (1/1)"), "");
    // Too short by its lowercase Lines, however long the body.
    const std::string smallBody = UuencodeBody("small.jpg", Data(3000, 6));
    ASSERT_NE(inn.Post("alt.test.pics", "small.jpg (1/1)", smallBody, -1, "lines: 5\r\n"), "");
    const std::string lowerBody = UuencodeBody("lower.jpg", lower);
    ASSERT_NE(inn.Post("alt.test.pics", "lower.jpg (1/1)", lowerBody, -1, "lines: 60\r\n"), "");

    CWorkDir dir;
    WriteProfile({.port = inn.Port()}, "alt.test.pics");
    // Headers are what the walk reads; the overview gives the server's own
    // count of a body's lines instead of the poster's Lines: header.
    WriteProfileString("Quillmoor", "UseOverview", "no");
    BatchRun run = Batch();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Saved("folded.jpg"), folded);
    EXPECT_EQ(Saved("lower.jpg"), lower);
    EXPECT_FALSE(FileExists("pictures/small.jpg"));
    EXPECT_EQ(ReadFileBytes("HistList"), "folded.jpg\r\nlower.jpg\r\n");
}

}  // namespace
