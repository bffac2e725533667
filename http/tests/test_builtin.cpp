// The built-in server "jfq": the file server, the index page, the console
// with its page generator, and the directory service's registration form.
#include "jfqserver.h"

#include <sys/stat.h>

namespace {

using namespace jfqserver;

TEST(HttpLibService, FilesByExtensionAndRefusedPaths)
{
    home h;
    h.file("a.txt", "one\ntwo\r\nthree");
    h.file("b.gif", std::string("GIF89a\r\n\0\x01", 10));
    h.file("noext", "raw\n");
    h.file("page.html", "<p>x</p>\n");
    mkdir((h.dir + "/sub").c_str(), 0700);
    h.file("sub/c.css", "p{}\n");
    h.file("jenbe.sth", "secret");
    h.file("custom.dat", "custom\n");
    h.file("jfqcfg", "filetype text/plain dat\nfiletype nosuch/ txt\nbogus x\n");
    uint32_t port = start(h);
    ASSERT_NE(port, 0u);
    const struct {
        std::string path;
        int code;
        std::string body, type;
    } cases[] = {
        {"/jfq/lib/a.txt", 200, "one\r\ntwo\r\nthree", "text/plain"},
        {"/jfq/lib/A.TXT", 404, "", ""},
        {"/jfq/lib/b.gif", 200, std::string("GIF89a\r\n\0\x01", 10), "image/gif"},
        {"/jfq/lib/noext", 200, "raw\n", "application/octet-stream"},
        {"/jfq/lib/page.html", 200, "<p>x</p>\r\n", "text/html"},
        {"/jfq/lib/sub/c.css", 200, "p{}\r\n", "text/css"},
        {"/jfq/lib/custom.dat", 200, "custom\r\n", "text/plain"},
        {"/jfq/lib/a.", 404, "", ""},
        {"/jfq/lib/jenbe.sth", 403, "", ""},
        {"/jfq/lib/jenbe.sth%00.txt", 403, "", ""},
        {"/jfq/lib/a.txt%00.gif", 403, "", ""},
        {"/jfq/lib/../a.txt", 403, "", ""},
        {"/jfq/lib/sub/..%2fa.txt", 403, "", ""},
        {"/jfq/lib/sub%5cc.css", 403, "", ""},
        {"/jfq/lib//etc/hostname", 403, "", ""},
        {"/jfq/lib/", 404, "", ""},
        {"/jfq/lib/missing.txt", 404, "", ""},
    };
    for (const auto &c : cases) {
        response r = get(port, c.path);
        EXPECT_EQ(r.code, c.code) << c.path;
        if (c.code != 200)
            continue;
        EXPECT_EQ(r.body, c.body) << c.path;
        EXPECT_EQ(r.header("Content-Type"), c.type) << c.path;
        EXPECT_FALSE(r.header("Last-Modified").empty()) << c.path;
    }
    // Binary files carry their length; text files go out chunked.
    response bin = get(port, "/jfq/lib/b.gif");
    EXPECT_EQ(bin.header("Content-Length"), "10");
    EXPECT_EQ(get(port, "/jfq/lib/a.txt").header("Transfer-Encoding"), "chunked");
    // HEAD: the headers only, on a connection that stays usable.
    conn k(port);
    k.send("HEAD /jfq/lib/b.gif HTTP/1.1\r\nHost: x\r\n\r\nGET /jfq/lib/noext HTTP/1.1\r\nHost: x\r\n\r\n");
    response head, next;
    ASSERT_TRUE(k.read_until([&](std::string &in) { return take_response(in, false, true, head); }));
    EXPECT_EQ(head.header("Content-Length"), "10");
    ASSERT_TRUE(k.read_until([&](std::string &in) { return take_response(in, false, false, next); }));
    EXPECT_EQ(next.body, "raw\n");
}

TEST(HttpIndexPage, ListsEscapedPublicationsAndRedirectsToServicePoints)
{
    home h;
    h.file("jfqcfg", "publish /x/cfg From the <configuration>\npublish /x/nodesc\n");
    uint32_t port = start(h, {"JFQ_SERVICEPOINT=here"});
    ASSERT_NE(port, 0u);
    JFQ1_server_t s = 0;
    ASSERT_EQ(JFQ1_New(&s, "pub", nullptr, 0, 0, nullptr), 0u);
    ASSERT_EQ(JFQ1_Register(s, "svc", nullptr, 0), 0u);
    ASSERT_EQ(JFQ1_Publish(s, "svc", 0, "first", 0), 0u);
    ASSERT_EQ(JFQ1_Publish(s, "svc", 0, "<script>alert(1)</script>", 0), 0u);
    ASSERT_EQ(JFQ1_PublishService(s, nullptr, 0, "elsewhere \"q\"", 0, "<b>pt</b>", 0), 0u);
    response r = get(port, "/");
    EXPECT_NE(r.body.find("<li>Service Point: here<ul>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("<a href=\"/pub/svc\">&lt;script&gt;alert(1)&lt;/script&gt;</a>"), std::string::npos)
        << r.body;
    EXPECT_EQ(r.body.find("first"), std::string::npos) << "replaced in place";
    EXPECT_NE(r.body.find("From the &lt;configuration&gt;"), std::string::npos);
    EXPECT_EQ(r.body.find("nodesc"), std::string::npos);
    EXPECT_NE(r.body.find("Service Point: &lt;b&gt;pt&lt;/b&gt;"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("elsewhere &quot;q&quot;"), std::string::npos);
    EXPECT_NE(r.body.find("jfq/console"), std::string::npos);
    ASSERT_EQ(JFQ1_Publish(s, "svc", 0, "", 0), 0u);
    EXPECT_EQ(get(port, "/").body.find("/pub/svc"), std::string::npos);

    // A registration (as a secondary posts it) and the redirect to that port.
    std::string form = "n=peer&e=4321&d=Peer+one&a=0&s=%2Fp%2Fone&n=peer&e=4321&d=Peer+%3Ctwo%3E&a=0&s=%2Fp%2Ftwo";
    r = request(port, "POST /jfq/directory HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: "
                      "application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(form.size()) + "\r\n\r\n" + form);
    EXPECT_EQ(r.code, 200);
    r = get(port, "/");
    EXPECT_NE(r.body.find("<a href=\"http://127.0.0.1:4321/p/one\">Peer one</a>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("4321/p/two\">Peer &lt;two&gt;</a>"), std::string::npos);
    // This process's own service point: handled here, as if not named.
    EXPECT_NE(get(port, "//here/jfq/lib/").code, 302);
    EXPECT_EQ(get(port, "//here/").code, 200);
    r = get(port, "//peer/p/one?x");
    EXPECT_EQ(r.code, 302);
    EXPECT_EQ(r.header("Location"), "http://127.0.0.1:4321/p/one?x");
    // A Host header that does not name this host is not echoed into the redirect.
    r = request(port, "GET //peer/p/one HTTP/1.1\r\nHost: evil.example:80\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.header("Location"), "http://localhost:4321/p/one");
    // Withdrawal: a record without description.
    form = "n=peer&e=4321&a=1&s=%2Fp%2Fone";
    r = request(port, "POST /jfq/directory HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: "
                      "application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(form.size()) + "\r\n\r\n" + form);
    EXPECT_EQ(r.code, 200);
    r = get(port, "/");
    EXPECT_EQ(r.body.find("p/one"), std::string::npos);
    EXPECT_NE(r.body.find("p/two"), std::string::npos);
}

uint32_t test_login(const char *u, uint32_t ul, const char *p, uint32_t pl)
{
    return std::string(u, ul) == "op" && std::string(p, pl) == "pw:1" ? 0 : 2;
}

std::string basic(const std::string &cred)
{
    char out[4096];
    uint32_t n = sizeof out;
    BSS1_Encode64(out, &n, cred.data(), (uint32_t)cred.size());
    return "Authorization: Basic " + std::string(out, n) + "\r\n";
}

JFQ1_stc_t generate(JFQS_arb_t *r)
{
    static const char t[] = "a&test.xyz;b&nope.q;c&jfq.bogus;d&sysenv.JFQ_TEST_VALUE;e&x";
    JFQ1_Response(r->handle, 0, 0, nullptr);
    return JFQS_GenerateHTML(r, t, sizeof t - 1);
}

TEST(HttpConsole, BasicLoginSessionsPagesAndCommands)
{
    home h;
    setenv("JFQ_TEST_VALUE", "<v>", 1);
    uint32_t port = start(h, {"JFQ_SERVICEPOINT=console.point"});
    ASSERT_NE(port, 0u);
    JFQS_SetLogin(test_login);
    response r = get(port, "/jfq/console");
    EXPECT_EQ(r.code, 401);
    EXPECT_EQ(r.header("WWW-Authenticate"), "Basic realm=\"Norvex Vessin Monitoring Service Console\"");
    EXPECT_NE(r.body.find("Console at console.point</h1>"), std::string::npos) << r.body;
    for (const std::string &bad : {basic("op:wrong"), basic("op"), basic(":pw:1"), basic("op:" + std::string(2000, 'x')),
                                   std::string("Authorization: Basic !!!\r\n")})
        EXPECT_EQ(get(port, "/jfq/console", bad).code, 401) << bad;
    r = get(port, "/jfq/console", basic("op:pw:1"));
    ASSERT_EQ(r.code, 200);
    EXPECT_NE(r.body.find("<frameset"), std::string::npos);
    EXPECT_NE(r.head.find("; HttpOnly; SameSite=Strict"), std::string::npos) << r.head;
    size_t at = r.head.find("JFQ1_session_t=b");
    ASSERT_NE(at, std::string::npos);
    std::string id = r.head.substr(at + 16, r.head.find(';', at) - at - 16);
    std::string cookie = "Cookie: JFQ1_session_t=b" + id + "\r\n";
    r = get(port, "/jfq/console/TOP.html", cookie);
    EXPECT_EQ(r.code, 200);
    EXPECT_NE(r.body.find("console.point"), std::string::npos);
    EXPECT_EQ(get(port, "/jfq/console/nopage.html", cookie).code, 404);
    std::string form = "command1=http";
    r = request(port, "POST /jfq/console/command.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + cookie +
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(form.size()) + "\r\n\r\n" + form);
    EXPECT_EQ(r.code, 200);
    EXPECT_NE(r.body.find("HTTP Endpoint: " + std::to_string(port)), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("'Inbound': Backlog("), std::string::npos);
    r = get(port, "/jfq/console/command.html", cookie);
    EXPECT_NE(r.body.find("<pre>"), std::string::npos);
    EXPECT_GT(r.body.size(), 70u) << "the environment display fills the page";
    // Another server's session does not open the console.
    EXPECT_EQ(get(port, "/jfq/console", "Cookie: JFQ1_session_t=b1-0000000000000000\r\n").code, 401);

    JFQ1_server_t s = 0;
    ASSERT_EQ(JFQ1_New(&s, "gen", generate, 0, 0, nullptr), 0u);
    std::thread t([&] { JFQ1_Listen(s, 1); });
    std::string body;
    for (int i = 0; i < 1000 && (body = get(port, "/gen").body).find("axyz") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(body, "axyzb&nope.q;cbogusd&lt;v&gt;e&x");
    JFQ1_Delete(s);
    t.join();
}

} // namespace

namespace {

using namespace jfqserver;

// Transport keywords of the server side, given in the transport list.
TEST(HttpServerSettings, KeywordsAndServicePointName)
{
    home h;
    uint32_t port = free_port();
    std::string list = "ip.tcp http:" + std::to_string(port) + " http_console:u http_maxage:0 http_concurrency:0 "
                       "http_server:5";
    setenv("JEN_TRANSPORT", list.c_str(), 1);
    setenv("JFQ_HOME", (h.dir + "/").c_str(), 1);
    setenv("JFQ_CONFIG", (h.dir + "/none").c_str(), 1);
    setenv("JFQ_SERVICEPOINT", std::string(128, 's').c_str(), 1);
    JFQ1_Initialize();
    ASSERT_TRUE(wait_serving(port)) << "a rejected http_server value leaves the server side on";
    JFQS_sdb_t *sdb = JFQS_SDB();
    ASSERT_NE(sdb, nullptr);
    EXPECT_EQ(sdb->maxage, 300u);
    EXPECT_EQ(sdb->threads, 8u);
    EXPECT_EQ(std::string(sdb->home, sdb->home_length), h.dir);
    EXPECT_NE(std::string(sdb->svcpt, sdb->svcpt_length), std::string(128, 's'));
    response r = get(port, "/");
    EXPECT_EQ(r.body.find("jfq/console"), std::string::npos) << "unlisted";
    EXPECT_EQ(get(port, "/jfq/console").code, 401) << "but answering";
}

TEST(HttpServerSettings, ServerSideSwitchedOff)
{
    setenv("JEN_TRANSPORT", ("ip.tcp http:" + std::to_string(free_port()) + " http_server:n").c_str(), 1);
    JFQ1_Initialize();
    JFQ1_server_t s = 0;
    EXPECT_EQ(JFQ1_New(&s, "x", nullptr, 0, 0, nullptr), JFQ1_STC_UNAVAILABLE);
    EXPECT_EQ(JFQS_SDB(), nullptr);
}

} // namespace

namespace {

using namespace jfqserver;

// An https listener through the TLS stream transport; the transport's
// pass-through test module stands in for TLS (a 4-byte hello, then plain
// bytes).
TEST(HttpsListener, ServesThroughTheTlsTransport)
{
    home h;
    uint32_t sport = 0;
    uint32_t port = start(h, {"JENB_SSLMODULE=jenbe_test"}, "ip.tcp ip.ssl", &sport);
    ASSERT_NE(port, 0u);
    JFQS_sdb_t *sdb = JFQS_SDB();
    bool https = false;
    for (JFQS_dir_t *d = sdb->entries; d; d = d->next)
        https |= d->scheme && d->scheme->code == JFQ1_SCHEME_HTTPS;
    if (!https)
        GTEST_SKIP() << "no TLS module";
    response r;
    for (int i = 0; i < 1000 && r.code != 200; ++i) {
        conn c(sport);
        if (c.ok()) {
            // The hello first: the module reads the peer's hello on its own.
            c.send("TLS0");
            if (c.read_until([](const std::string &in) { return in.size() >= 4; }) && c.in == "TLS0") {
                c.send("GET /jfq/console HTTP/1.0\r\nHost: x\r\n\r\n");
                c.read_to_eof();
                std::string rest = c.in.substr(4);
                take_response(rest, true, false, r);
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(r.code, 401) << r.head;
    EXPECT_NE(r.body.find("Authorization is required"), std::string::npos);
}

} // namespace
