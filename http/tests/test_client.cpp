// The client: URI interpretation with scheme options, client settings, and
// exchanges with real peers started by the tests on ports they choose
// themselves ("python3 -m http.server" serving a temporary directory, and
// the raw responder of tests/peers for interim responses, keep-alive,
// connections closed between requests, unframed and oversized bodies).
// Real TLS exchanges wait for the TLS module; here an "https" URI is seen to
// travel over the TLS stream transport with the transport's pass-through test
// module, and to fail cleanly without any module.
#include "jfqtest.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

using jfqtest::peer;
using jfqtest::status_name;

struct uri_case {
    const char *uri;
    JFQ1_stc_t status;
    const char *host;
    uint32_t port;
    const char *path;
    uint32_t version;
    uint32_t options;
};

TEST(HttpUri, InterpretationAndItsErrors)
{
    setenv("JENB_SSLMODULE", "no-such-tls-module", 1);
    const uri_case rows[] = {
        {"http://host:1920/path", 0, "host", 1920, "/path", 2, 0},
        {"http://host/", 0, "host", 80, "/", 2, 0},
        {"http://host", 0, "host", 80, "", 2, 0},
        {"HTTP://host/a/b?q=1", 0, "host", 80, "/a/b?q=1", 2, 0},
        {"http(=1.0,+CLOSE)://host/x", 0, "host", 80, "/x", 1, JFQ1_OPT_CLOSE},
        {"http(+close,-CLOSE,+IGNCNTLEN,OPTCNTLEN,MANUAL)://h/", 0, "h", 80, "/", 2,
         JFQ1_OPT_IGNCNTLEN | JFQ1_OPT_OPTCNTLEN | JFQ1_OPT_MANUAL},
        {"//host:81/p", 0, "host", 81, "/p", 2, 0},
        {"http(+BOGUS)://host/", JFQ1_STC_INVALIDSCHEMEOPTION, nullptr, 0, nullptr, 0, 0},
        {"http(=2.0)://host/", JFQ1_STC_BADREQUESTVERSION, nullptr, 0, nullptr, 0, 0},
        {"http+CLOSE)://host/", JFQ1_STC_BADURISCHEME, nullptr, 0, nullptr, 0, 0},
        {"ftp://host/", JFQ1_STC_BADURISCHEME, nullptr, 0, nullptr, 0, 0},
        {"/path", JFQ1_STC_ABSPATHURIDISALLOWED, nullptr, 0, nullptr, 0, 0},
        {"path/x", JFQ1_STC_RELPATHURIDISALLOWED, nullptr, 0, nullptr, 0, 0},
        {"http:/", JFQ1_STC_URITOOSHORT, nullptr, 0, nullptr, 0, 0},
        {"http://host:8a/", JFQ1_STC_URIBADENDPOINTVALUE, nullptr, 0, nullptr, 0, 0},
        {"http://host:/", JFQ1_STC_URIBADENDPOINTVALUE, nullptr, 0, nullptr, 0, 0},
        {"http://host:70000/", JFQ1_STC_URIBADENDPOINTVALUE, nullptr, 0, nullptr, 0, 0},
        {"http://:80/", JFQ1_STC_URIAUTHORITYREQUIRED, nullptr, 0, nullptr, 0, 0},
        {"http://host/a\r\nInjected: 1", JFQ1_STC_URICONTAINSBADCHARACTERS, nullptr, 0, nullptr, 0, 0},
        {"http://host/a\nb", JFQ1_STC_URICONTAINSBADCHARACTERS, nullptr, 0, nullptr, 0, 0},
        {"https://host/", JFQ1_STC_TRANSPORTNOTAVAILABLE, nullptr, 0, nullptr, 0, 0},
    };
    for (const uri_case &r : rows) {
        JFQC_uri_t u;
        JFQ1_stc_t st = JFQC0_InterpretURI(&u, r.uri, (uint32_t)strlen(r.uri), JFQC_URI_NORESOLVE, nullptr, 0);
        ASSERT_EQ(r.status, st) << r.uri << ": " << status_name(st);
        if (st)
            continue;
        EXPECT_EQ(r.host, std::string(u.host, u.host_length)) << r.uri;
        EXPECT_EQ(r.port, u.s.port) << r.uri;
        EXPECT_EQ(r.path, std::string(u.path, u.path_length)) << r.uri;
        EXPECT_EQ(r.version, u.s.version->code) << r.uri;
        EXPECT_EQ(r.options, u.s.options) << r.uri;
    }
}

TEST(HttpUri, HttpsPicksTheTlsStreamTransport)
{
    JFQC_uri_t u;
    EXPECT_EQ(0u, JFQC0_InterpretURI(&u, "https://h/", 10, JFQC_URI_NORESOLVE, nullptr, 0x12)) << "given protseq";
    EXPECT_EQ(0x32, JFQ0_schemes[JFQ1_SCHEME_HTTPS].protseq);
    EXPECT_EQ(443u, JFQ0_schemes[JFQ1_SCHEME_HTTPS].port);
}

TEST(HttpUri, UnknownHostIsRefusedWhenResolved)
{
    JFQC_uri_t u;
    const char *uri = "http://no-such-host.invalid/";
    EXPECT_EQ(JFQ1_STC_URIAUTHORITYUNKNOWN, JFQC0_InterpretURI(&u, uri, (uint32_t)strlen(uri), 0, nullptr, 0));
}

TEST(HttpClientSettings, OptionsRecordRoundTripAndLimits)
{
    JFQ1_client_t c = nullptr;
    ASSERT_EQ(0u, JFQ1_NewClient(&c, JFQ1_VERSION_10, nullptr, 0));
    JFQ1_clientoptions_t old, now = {};
    EXPECT_EQ(JFQ1_STC_BADSTRUCTURELENGTH, JFQ1_ClientOptions(c, 0, nullptr, &old));
    EXPECT_EQ(JFQ1_STC_BADSTRUCTURELENGTH, JFQ1_ClientOptions(c, 401, nullptr, &old));
    ASSERT_EQ(0u, JFQ1_ClientOptions(c, sizeof old, nullptr, &old));
    EXPECT_EQ(1u, old.version);
    EXPECT_EQ(120u, old.timeout);
    EXPECT_EQ(0u, old.proxy_length);
    EXPECT_EQ(0, strncmp(old.agent, "JFQ/6100.", 9)) << old.agent;

    now = old;
    now.options = JFQ1_OPT_CLOSE;
    now.timeout = 7;
    memset(now.agent, 'a', 127);
    now.agent[127] = 0;
    ASSERT_EQ(0u, JFQ1_ClientOptions(c, sizeof now, &now, nullptr)) << "127 characters are accepted";
    memset(now.agent, 'a', 128);
    EXPECT_EQ(JFQ1_STC_AGENTSTRINGTOOLONG, JFQ1_ClientOptions(c, sizeof now, &now, &old));
    EXPECT_EQ(JFQ1_OPT_CLOSE, old.options);
    EXPECT_EQ(127u, strlen(old.agent));
    now.agent[0] = 0;
    EXPECT_EQ(JFQ1_STC_AGENTSTRINGOMITTED, JFQ1_ClientOptions(c, sizeof now, &now, &old));
    now.version = 3;
    EXPECT_EQ(JFQ1_STC_BADVERSION, JFQ1_ClientOptions(c, 8, &now, &old));

    // Proxy: set, read back as text, and a proxy URI with a path refused.
    JFQ1_clientoptions_t p = {};
    ASSERT_EQ(0u, JFQ1_ClientOptions(c, 8, nullptr, &p));
    const char proxy[] = "http://127.0.0.1:3128";
    p.proxy_length = sizeof proxy - 1;
    memcpy(p.proxy, proxy, sizeof proxy - 1);
    ASSERT_EQ(0u, JFQ1_ClientOptions(c, offsetof(JFQ1_clientoptions_t, agent), &p, nullptr));
    ASSERT_EQ(0u, JFQ1_ClientOptions(c, offsetof(JFQ1_clientoptions_t, agent), &p, &old));
    std::string back(old.proxy, old.proxy_length);
    EXPECT_EQ(0u, back.find("http://")) << back;
    EXPECT_EQ(back.size() - 5, back.rfind(":3128")) << back;
    memcpy(p.proxy, "http://127.0.0.1:3128/", 22);
    p.proxy_length = 22;
    EXPECT_EQ(JFQ1_STC_PROXYPATHERROR, JFQ1_ClientOptions(c, offsetof(JFQ1_clientoptions_t, agent), &p, nullptr));
    JFQ1_DeleteClient(&c);
    EXPECT_EQ(nullptr, c);

    EXPECT_EQ(JFQ1_STC_PROXYPATHERROR, JFQ1_NewClient(&c, 2, "http://127.0.0.1:3128/", 22));
    EXPECT_EQ(JFQ1_STC_BADVERSION, JFQ1_NewClient(&c, 3, nullptr, 0));
    EXPECT_EQ(0u, JFQ1_NewClient(&c, 2, "http(=1.0)://127.0.0.1:3128", 27));
    ASSERT_EQ(0u, JFQ1_ClientOptions(c, 8, nullptr, &old));
    EXPECT_EQ(1u, old.version) << "the proxy's version option wins";
    JFQ1_DeleteClient(&c);
}

TEST(HttpClientSettings, DefaultClientFromTheSettings)
{
    setenv("JFQ_CLIENTHTTPVERSION", "HTTP/1.0", 1);
    setenv("JFQ_CLIENTPROXY", "not a uri", 1);
    JFQ1_clientoptions_t old;
    ASSERT_EQ(0u, JFQ1_ClientOptions(nullptr, sizeof old, nullptr, &old));
    EXPECT_EQ(1u, old.version);
    EXPECT_EQ(0u, old.proxy_length) << "a proxy that cannot be interpreted leaves none";
}

TEST(HttpClientSettings, UnknownVersionSettingKeepsHttp11)
{
    setenv("JFQ_CLIENTHTTPVERSION", "1.0", 1);
    JFQ1_clientoptions_t old;
    ASSERT_EQ(0u, JFQ1_ClientOptions(nullptr, 8, nullptr, &old));
    EXPECT_EQ(2u, old.version);
}

// One exchange; the entity, the result and the headers' newest values.
struct exchange {
    JFQ1_stc_t result = 0;
    std::string body;
    bool has_entity = false;
    std::string status, length;
    uint32_t status_count = 0;
};

exchange fetch(JFQ1_client_t client, const std::string &uri, uint32_t method = JFQ1_METHOD_GET,
               const std::string &post = "", uint32_t count = 0, const JFQ1_header_t *headers = nullptr)
{
    exchange x;
    JFQ1_activity_t act = nullptr;
    x.result = JFQ1_NewActivity(client, &act, uri.data(), (uint32_t)uri.size(), method, count, headers);
    if (x.result)
        return x;
    if (!post.empty()) {
        EXPECT_EQ(0u, JFQ1_CreateEntity(act, JFQ1_MEDIA_TEXT_PLAIN, (uint32_t)post.size()));
        EXPECT_EQ(0u, JFQ1_Put(act, post.data(), (uint32_t)post.size()));
    }
    JFQ1_headers_t *h = nullptr;
    x.result = JFQ1_RequestActivity(act, &h);
    if (h) {
        const char *v = JFQ1_HeaderValue(h, JFQ1_HDR_SYS_RESPONSESTATUS);
        x.status = v ? v : "";
        x.status_count = h->bycode[JFQ1_HDR_SYS_RESPONSESTATUS].count;
        v = JFQ1_HeaderValue(h, JFQ1_HDR_CONTENTLENGTH);
        x.length = v ? v : "";
    }
    uint32_t code, length;
    if (JFQ1_OpenEntity(act, &code, &length) == 0) {
        x.has_entity = true;
        char buf[1024];
        uint32_t n = sizeof buf;
        while (JFQ1_Get(act, buf, &n) == 0) {
            x.body.append(buf, n);
            n = sizeof buf;
        }
    }
    EXPECT_EQ(0u, JFQ1_DeleteActivity(act));
    return x;
}

std::string url(uint32_t port, const std::string &path, const std::string &scheme = "http")
{
    return scheme + "://127.0.0.1:" + std::to_string(port) + path;
}

class HttpFileServer : public testing::Test {
protected:
    void SetUp() override
    {
        mkdir("www", 0700);
        std::ofstream("www/hello.txt") << "hello from the file server\n";
        ASSERT_TRUE(jfqtest::start_file_server(server, "www")) << server.proc.output();
    }
    peer server;
};

TEST_F(HttpFileServer, GetHeadAndMissingFile)
{
    exchange ok = fetch(nullptr, url(server.port, "/hello.txt"));
    EXPECT_EQ(0u, ok.result) << status_name(ok.result);
    EXPECT_EQ("hello from the file server\n", ok.body);
    EXPECT_EQ("200", ok.status);

    exchange head = fetch(nullptr, url(server.port, "/hello.txt"), JFQ1_METHOD_HEAD);
    EXPECT_EQ(0u, head.result);
    EXPECT_FALSE(head.has_entity);
    EXPECT_EQ("27", head.length);

    exchange missing = fetch(nullptr, url(server.port, "/missing"));
    EXPECT_EQ(JFQ1_STC_NOTFOUND, missing.result) << status_name(missing.result);
    EXPECT_NE(std::string::npos, missing.body.find("404")) << missing.body;
}

TEST_F(HttpFileServer, EndToEndProgramPrintsTheFileAndTheResult)
{
    auto [st, out] = testenv::run({testenv::bin_dir() + "/jfq-get", url(server.port, "/hello.txt")});
    EXPECT_EQ(0, testenv::exit_code(st));
    EXPECT_EQ("hello from the file server\n\nresult 0x00000000 JFQ1_STC_OK\n", out);
    auto [st2, out2] = testenv::run({testenv::bin_dir() + "/jfq-get", url(server.port, "/missing")});
    EXPECT_EQ(0, testenv::exit_code(st2));
    EXPECT_NE(std::string::npos, out2.find("Error code: 404")) << out2;
    EXPECT_NE(std::string::npos, out2.find("\nresult 0x7C4C8019 JFQ1_STC_NOTFOUND\n")) << out2;
}

class HttpResponder : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(jfqtest::start_responder(server)) << server.proc.output(); }
    peer server;
};

TEST_F(HttpResponder, InterimContinueIsSkipped)
{
    exchange x = fetch(nullptr, url(server.port, "/continue"));
    EXPECT_EQ(0u, x.result) << status_name(x.result);
    EXPECT_EQ("ok", x.body);
    EXPECT_EQ("200", x.status);
    EXPECT_EQ(1u, x.status_count) << "only the final response's headers are kept";
}

TEST_F(HttpResponder, KeepAliveReusesTheConnectionAndReplacesADeadOne)
{
    EXPECT_EQ("conn 1 req 1", fetch(nullptr, url(server.port, "/keep")).body);
    EXPECT_EQ("conn 1 req 2", fetch(nullptr, url(server.port, "/keep")).body);
    EXPECT_EQ("conn 1 req 3", fetch(nullptr, url(server.port, "/close-after")).body);
    // The peer closed the kept connection after answering: the next request
    // finds it dead when it probes the reused circuit and opens another.
    ASSERT_TRUE(server.proc.wait_for("closed 1"));
    exchange x = fetch(nullptr, url(server.port, "/keep"));
    EXPECT_EQ(0u, x.result) << status_name(x.result);
    EXPECT_EQ("conn 2 req 1", x.body);
}

TEST_F(HttpResponder, ThreadsShareTheDefaultClient)
{
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                exchange x = fetch(nullptr, url(server.port, "/keep"));
                if (x.result == 0 && x.body.rfind("conn ", 0) == 0)
                    ++good;
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(100, good.load());
}

TEST_F(HttpResponder, SchemeOptionsChooseVersionAndClose)
{
    exchange x = fetch(nullptr, url(server.port, "/echo", "http(=1.0,+CLOSE)"));
    ASSERT_EQ(0u, x.result) << status_name(x.result);
    EXPECT_EQ(0u, x.body.find("GET /echo HTTP/1.0\r\n")) << x.body;
    EXPECT_NE(std::string::npos, x.body.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port) + "\r\n"));
    EXPECT_NE(std::string::npos, x.body.find("\r\nUser-Agent: JFQ/6100."));
    EXPECT_EQ("conn 2 req 1", fetch(nullptr, url(server.port, "/keep")).body) << "the first connection was closed";

    exchange y = fetch(nullptr, url(server.port, "/echo", "http(+CLOSE)"));
    EXPECT_NE(std::string::npos, y.body.find("\r\nConnection: Close\r\n")) << y.body;
}

TEST_F(HttpResponder, Http09ResponseIsReadToTheEnd)
{
    std::string u = url(server.port, "/old", "http(=0.9)");
    JFQ1_activity_t act = nullptr;
    ASSERT_EQ(0u, JFQ1_NewActivity(nullptr, &act, u.data(), (uint32_t)u.size(), JFQ1_METHOD_GET, 0, nullptr));
    JFQ1_headers_t *h = nullptr;
    EXPECT_EQ(0u, JFQ1_RequestActivity(act, &h));
    EXPECT_EQ(0u, h->count);
    uint32_t code = 0, length = 0;
    ASSERT_EQ(0u, JFQ1_OpenEntity(act, &code, &length));
    EXPECT_EQ(JFQ1_MEDIA_TEXT_HTML, code);
    char buf[100];
    uint32_t n = sizeof buf;
    ASSERT_EQ(0u, JFQ1_Get(act, buf, &n));
    EXPECT_EQ("<html>no status line, no headers</html>", std::string(buf, n));
    EXPECT_EQ(0u, JFQ1_DeleteActivity(act));
}

TEST_F(HttpResponder, PostWithEntityAndOwnHeaders)
{
    const JFQ1_header_t headers[] = {{JFQ1_HDR_HOST, 7, "example"}, {JFQ1_HDR_SOAPACTION, 2, "go"}};
    exchange x = fetch(nullptr, url(server.port, "/echo"), JFQ1_METHOD_POST, "hello", 2, headers);
    ASSERT_EQ(0u, x.result) << status_name(x.result);
    EXPECT_EQ(0u, x.body.find("POST /echo HTTP/1.1\r\n")) << x.body;
    EXPECT_NE(std::string::npos, x.body.find("\r\nHost: example\r\n"));
    EXPECT_EQ(std::string::npos, x.body.find("Host: 127.0.0.1")) << "the caller's Host replaces the default";
    EXPECT_NE(std::string::npos, x.body.find("\r\nContent-Length: 5\r\n\r\nhello"));
}

TEST_F(HttpResponder, OneRequestPerActivity)
{
    std::string u = url(server.port, "/keep");
    JFQ1_activity_t act = nullptr;
    ASSERT_EQ(0u, JFQ1_NewActivity(nullptr, &act, u.data(), (uint32_t)u.size(), JFQ1_METHOD_GET, 0, nullptr));
    JFQ1_headers_t *h = nullptr;
    EXPECT_EQ(0u, JFQ1_RequestActivity(act, &h));
    EXPECT_EQ(JFQ1_STC_INVALIDACTIVITYSTATE, JFQ1_RequestActivity(act, &h));
    EXPECT_EQ(JFQ1_STC_ENTITYCREATIONUNAVAILABLE, JFQ1_CreateEntity(act, JFQ1_MEDIA_TEXT_PLAIN, 1));
    EXPECT_EQ(0u, JFQ1_DeleteActivity(act));
}

TEST_F(HttpResponder, ChunkedResponse)
{
    exchange x = fetch(nullptr, url(server.port, "/chunked"));
    EXPECT_EQ(0u, x.result) << status_name(x.result);
    EXPECT_EQ("hello world", x.body);
    EXPECT_EQ("conn 1 req 2", fetch(nullptr, url(server.port, "/keep")).body) << "kept after a chunked body";
}

TEST_F(HttpResponder, EntityWithoutLength)
{
    exchange refused = fetch(nullptr, url(server.port, "/nolength"));
    EXPECT_EQ(JFQ1_STC_LENGTHREQUIRED, refused.result) << status_name(refused.result);
    exchange read = fetch(nullptr, url(server.port, "/nolength-close", "http(+OPTCNTLEN)"));
    EXPECT_EQ(0u, read.result) << status_name(read.result);
    EXPECT_EQ("no length here", read.body);
}

TEST_F(HttpResponder, ProxyGetsTheAbsoluteUri)
{
    JFQ1_client_t c = nullptr;
    std::string proxy = url(server.port, "");
    ASSERT_EQ(0u, JFQ1_NewClient(&c, 2, proxy.data(), (uint32_t)proxy.size()));
    exchange x = fetch(c, "http://far-away.invalid:8081/echo");
    EXPECT_EQ(0u, x.result) << status_name(x.result);
    EXPECT_EQ(0u, x.body.find("GET http://far-away.invalid:8081/echo HTTP/1.1\r\n")) << x.body;
    JFQ1_DeleteClient(&c);
}

TEST_F(HttpResponder, ResponseEntityIsBounded)
{
    setenv("JFQ_MAXENTITY", "1000", 1);
    exchange x = fetch(nullptr, url(server.port, "/big"));
    EXPECT_EQ(JFQ1_STC_REQUESTTOOLARGE, x.result) << status_name(x.result);
    EXPECT_EQ("conn 2 req 1", fetch(nullptr, url(server.port, "/keep")).body) << "the connection was abandoned";
}

TEST_F(HttpResponder, OutOfStepResponsesAreNotTrusted)
{
    exchange nocode = fetch(nullptr, url(server.port, "/nocode"));
    EXPECT_EQ(JFQ1_STC_BADGATEWAY, nocode.result) << status_name(nocode.result);
    exchange extra = fetch(nullptr, url(server.port, "/extra"));
    EXPECT_EQ(0u, extra.result) << status_name(extra.result);
    EXPECT_EQ("ok", extra.body);
    EXPECT_EQ("conn 3 req 1", fetch(nullptr, url(server.port, "/keep")).body)
        << "neither connection is reused after a response that left it out of step";
}

TEST(HttpsClient, TravelsOverTheTlsStreamTransport)
{
    // The transport's pass-through test module stands in for the TLS module.
    setenv("JENB_SSLMODULE", "jenbe_test", 1);
    peer server;
    ASSERT_TRUE(jfqtest::start_responder(server, {"--hello"})) << server.proc.output();
    exchange x = fetch(nullptr, url(server.port, "/keep", "https"));
    EXPECT_EQ(0u, x.result) << status_name(x.result);
    EXPECT_EQ("conn 1 req 1", x.body);
    EXPECT_EQ("conn 1 req 2", fetch(nullptr, url(server.port, "/keep", "https")).body);
}

TEST(HttpClientFailures, NobodyListening)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a));
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    uint32_t port = ntohs(a.sin_port);
    close(fd);   // bound and closed without listening: connections are refused
    exchange x = fetch(nullptr, url(port, "/"));
    EXPECT_EQ(JFQ1_STC_URIAUTHORITYNOTFOUND, x.result) << status_name(x.result);
    EXPECT_EQ(JFQ1_STC_BADREQUESTMETHOD, fetch(nullptr, url(port, "/"), 7).result);
}

} // namespace
