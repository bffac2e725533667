// The HTTP server side in this test process: server objects and services,
// request lines and routing, connections (keep-alive, pipelining),
// rejections, sessions and cookies. Each test runs in a process of its own
// and starts the server side on ports it chooses.
#include "jfqserver.h"

#include <condition_variable>
#include <mutex>

namespace {

using namespace jfqserver;

bool wait_routed(uint32_t port, const std::string &path)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (get(port, path).code != 404)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Writes the request's routing headers, one "name=value" line each.
JFQ1_stc_t probe(JFQS_arb_t *r)
{
    std::string out;
    const JFQ1_headers_t *h = r->headers;
    for (uint32_t i = 0; i < h->count; ++i) {
        const JFQ0_hdrinfo_t &e = h->entries[i];
        if (JFQ0_headers[e.code].hclass == 4)
            out += std::string(JFQ0_headers[e.code].name + 5) + "=" + std::string(h->end - e.offset, e.length) + "\n";
    }
    out += "path=" + std::string(r->path, r->path_length) + "\n";
    JFQ1_Response(r->handle, 0, 0, nullptr);
    JFQ1_CreateEntity(r->handle, JFQ1_MEDIA_TEXT_HTML, 0);
    JFQ1_Printf(r->handle, "%s", out.c_str());
    return 0;
}

TEST(HttpServerApi, NamingErrorsAndListeningTwice)
{
    home h;
    ASSERT_NE(start(h), 0u);
    JFQ1_server_t s = 0, other = 0;
    ASSERT_EQ(JFQ1_New(&s, "api", probe, 0, 0, nullptr), 0u);
    const struct {
        const char *name;
        JFQ1_stc_t status;
    } cases[] = {
        {"a/b", JFQ1_STC_BADSERVERNAME}, {"  ", JFQ1_STC_BADSERVERNAME}, {"console", 0},
        {"Console", JFQ1_STC_DUPLICATESERVICE}, {" other ", 0}, {"OTHER", JFQ1_STC_DUPLICATESERVICE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(JFQ1_Register(s, c.name, probe, 0), c.status) << c.name;
    EXPECT_EQ(JFQ1_New(&other, "jfq", probe, 0, 0, nullptr), JFQ1_STC_DUPLICATESERVICE);
    EXPECT_EQ(JFQ1_New(&other, "API", probe, 0, 0, nullptr), JFQ1_STC_DUPLICATESERVICE);
    EXPECT_EQ(JFQ1_New(&other, "x/y", probe, 0, 0, nullptr), JFQ1_STC_BADSERVERNAME);
    EXPECT_EQ(JFQ1_Register(s + 1000, "z", probe, 0), JFQ1_STC_BADHANDLE);
    EXPECT_EQ(JFQ1_Publish(s, "missing", 0, "d", 0), JFQ1_STC_SERVICENOTFOUND);

    std::thread first([&] { EXPECT_EQ(JFQ1_Listen(s, 0), 0u); });
    uint32_t port = *JFQ0_CDB()->http_port;
    ASSERT_TRUE(wait_routed(port, "/api/x"));   // answered: the first listen runs
    EXPECT_EQ(JFQ1_Listen(s, 0), JFQ1_STC_ALREADYLISTENING);
    EXPECT_EQ(JFQ1_Delete(s), 0u);
    first.join();
    EXPECT_EQ(JFQ1_Delete(s), JFQ1_STC_BADHANDLE);
    // Deleted, its name stays taken.
    EXPECT_EQ(JFQ1_New(&other, "api", probe, 0, 0, nullptr), JFQ1_STC_DUPLICATESERVICE);
}

TEST(HttpServerRouting, RequestLinesAndUrlDecoding)
{
    home h;
    uint32_t port = start(h);
    ASSERT_NE(port, 0u);
    server p("probe", probe), a("a", probe);
    ASSERT_EQ(JFQ1_Register(p.handle, "svc", probe, 0), 0u);
    ASSERT_TRUE(wait_routed(port, "/probe/x"));
    ASSERT_TRUE(wait_routed(port, "/a/x"));
    std::string P = std::to_string(port);
    const struct {
        std::string line;
        int code;
        std::vector<std::string> has, lacks;
    } cases[] = {
        {"get /probe/x HTTP/1.0", 200, {"Method=get", "URI=/probe/x", "Server=probe", "path=x"}, {"Service="}},
        {"GET /probe/svc/rest/more HTTP/1.0", 200, {"Service=svc", "path=/rest/more"}, {}},
        {"GET /a%2Fb HTTP/1.0", 200, {"URI=/a/b", "Server=a", "path=b"}, {}},
        {"GET /a%3Fb HTTP/1.0", 404, {}, {"Query"}},
        {"GET /probe/x;p1;p2?q#f HTTP/1.0", 200,
         {"URI=/probe/x", "Parameters=p1\r\n", "Parameters=p2\r\n", "Query=q\r\n", "Fragment=f\r\n"}, {}},
        {"GET http://host:/path HTTP/1.0", 404, {}, {}},
        {"GET http://example.invalid:80/probe/x HTTP/1.0", 403, {}, {}},
        {"GET http://127.0.0.1:" + P + "/probe/y HTTP/1.0", 200, {"path=y"}, {}},
        {"GET //nosuchpoint/x HTTP/1.0", 404, {}, {}},
    };
    for (const auto &c : cases) {
        response r = request(port, c.line + "\r\n\r\n");
        EXPECT_EQ(r.code, c.code) << c.line << "\n" << r.head << r.body;
        for (const auto &s : c.has)
            EXPECT_NE(r.body.find(s), std::string::npos) << c.line << " lacks " << s << "\n" << r.body;
        for (const auto &s : c.lacks)
            EXPECT_EQ(r.body.find(s), std::string::npos) << c.line << " has " << s;
    }
    // Protocol errors end the connection without a page.
    for (const char *bad : {"GET /probe/x\r\n\r\n", "FETCH /probe/x HTTP/1.0\r\n\r\n", "GET /x HTTP/2.0\r\n\r\n",
                            "<html>raw</html>\r\n"}) {
        conn c(port);
        c.send(bad);
        EXPECT_TRUE(c.read_to_eof()) << bad;
        EXPECT_EQ(c.in, "") << bad;
    }
    // HTTP/0.9: no status line, no headers.
    conn c(port);
    c.send("GET /probe/z HTTP/0.9\r\n");
    ASSERT_TRUE(c.read_to_eof());
    EXPECT_EQ(c.in.rfind("Raw-URI=/probe/z", 0), 0u) << "no status line: " << c.in;
    EXPECT_NE(c.in.find("URI=/probe/z"), std::string::npos) << c.in;
}

TEST(HttpServerConnections, PipelinedRequestsAnswerInOrderAndHttp10Closes)
{
    home h;
    uint32_t port = start(h);
    ASSERT_NE(port, 0u);
    server p("probe", probe);
    ASSERT_TRUE(wait_routed(port, "/probe/x"));
    conn c(port);
    std::string reqs;
    for (int i = 1; i <= 3; ++i)
        reqs += "GET /probe/" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n" + (i == 3 ? "Connection: close\r\n" : "") +
                "\r\n";
    c.send(reqs);
    std::vector<response> got;
    c.read_until([&](std::string &in) {
        response r;
        while (take_response(in, false, false, r))
            got.push_back(r);
        return got.size() == 3;
    });
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(got[i].body.find("path=" + std::to_string(i + 1)), std::string::npos) << got[i].body;
    EXPECT_TRUE(c.read_to_eof());
    // Keep-alive across separate writes, then an HTTP/1.0 request closes.
    conn k(port);
    for (int i = 0; i < 2; ++i) {
        k.send("GET /probe/k HTTP/1.1\r\nHost: x\r\n\r\n");
        response r;
        ASSERT_TRUE(k.read_until([&](std::string &in) { return take_response(in, false, false, r); }));
        EXPECT_EQ(r.code, 200);
    }
    k.send("GET /probe/k HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(k.read_to_eof());
    EXPECT_NE(k.in.find("HTTP/1.0 200"), std::string::npos);
}

std::mutex mu;
std::condition_variable cv;
std::map<std::string, JFQ1_stc_t> seen;

void note(const std::string &what, JFQ1_stc_t st)
{
    std::lock_guard<std::mutex> g(mu);
    seen[what] = st;
    cv.notify_all();
}

JFQ1_stc_t reject_probe(JFQS_arb_t *r)
{
    std::string p(r->path, r->path_length);
    if (p == "zero")
        return 0;
    if (p == "outside")
        return 0x7C4C80FF;
    if (p == "cache") {
        static const char cc[] = "max-age=60";
        JFQ1_header_t h{JFQ1_HDR_CACHECONTROL, sizeof cc - 1, cc};
        note("response", JFQ1_Response(r->handle, 0, 1, &h));
        note("twice", JFQ1_Response(r->handle, 0, 0, nullptr));
        return 0;
    }
    note("nosession", JFQ1_NewSession(r->handle, nullptr));
    note("nodelete", JFQ1_DeleteSession(r->handle));
    JFQ1_Response(r->handle, 0, 0, nullptr);
    note("late", JFQ1_DeleteSession(r->handle));
    return 0;
}

TEST(HttpServerRejections, FailurePagesAndResponseRules)
{
    home h;
    uint32_t port = start(h);
    ASSERT_NE(port, 0u);
    server s("rej", reject_probe, 0xFFFFFFFFu);
    ASSERT_TRUE(wait_routed(port, "/rej/plain"));
    response r = get(port, "/rej/zero");
    EXPECT_EQ(r.code, 501);
    EXPECT_NE(r.body.find("JFQ1_STC_NOTIMPLEMENTED"), std::string::npos);
    r = get(port, "/rej/outside");
    EXPECT_EQ(r.code, 500);
    EXPECT_NE(r.body.find("0x7C4C80FF"), std::string::npos);
    r = get(port, "/nowhere/x", "X-Probe: <b>bold</b>\r\n");
    EXPECT_EQ(r.code, 404);
    EXPECT_NE(r.body.find("&lt;b&gt;bold&lt;/b&gt;"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("<b>"), std::string::npos);
    r = request(port, "HEAD /nowhere/x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", true);
    EXPECT_EQ(r.code, 404);
    conn c(port);
    c.send("HEAD /nowhere/x HTTP/1.0\r\n\r\n");
    c.read_to_eof();
    EXPECT_EQ(c.in.find("<HTML>"), std::string::npos) << c.in;
    // A response that sets Cache-Control gets no Pragma; a second response is refused.
    r = get(port, "/rej/cache");
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.header("Cache-Control"), "max-age=60");
    EXPECT_EQ(r.count("Pragma"), 0u) << r.head;
    EXPECT_EQ(r.header("Content-Length"), "0");
    r = get(port, "/rej/plain");
    EXPECT_EQ(r.header("Pragma"), "no-cache");
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(seen["response"], 0u);
    EXPECT_EQ(seen["twice"], JFQ1_STC_RESPONSEDECLARED);
    EXPECT_EQ(seen["nosession"], JFQ1_STC_SESSIONDISALLOWED);
    EXPECT_EQ(seen["nodelete"], JFQ1_STC_NOSESSION);
    EXPECT_EQ(seen["late"], JFQ1_STC_NOSESSION);
}

std::atomic<int> ended{0};
void session_dtor(uint32_t, void *data)
{
    delete static_cast<std::string *>(data);
    ++ended;
    std::lock_guard<std::mutex> g(mu);
    cv.notify_all();
}

JFQ1_stc_t session_probe(JFQS_arb_t *r)
{
    std::string p(r->path, r->path_length);
    std::string had = r->session ? *static_cast<std::string *>(r->session) : "none";
    if (p == "end") {
        note("delete1", JFQ1_DeleteSession(r->handle));
        note("delete2", JFQ1_DeleteSession(r->handle));
    } else if (!r->session) {
        std::string *data = new std::string("data-" + p);
        JFQ1_stc_t st = JFQ1_NewSession(r->handle, data);
        if (st)
            delete data;
        note("new", st);
    }
    if (r->version == 0) {
        note("v09", JFQ1_NewSession(r->handle, nullptr));
        note("v09response", JFQ1_Response(r->handle, 0, 0, nullptr));
    } else {
        JFQ1_Response(r->handle, 0, 0, nullptr);
    }
    JFQ1_CreateEntity(r->handle, JFQ1_MEDIA_TEXT_HTML, 0);
    JFQ1_Printf(r->handle, "session=%s", had.c_str());
    return 0;
}

std::string cookie_value(const response &r, char form)
{
    std::string key = std::string("JFQ1_session_t=") + form;
    size_t at = r.head.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    return r.head.substr(at, r.head.find_first_of(";\r", at) - at);
}

TEST(HttpServerSessions, CookieFormsTokensAndDeletion)
{
    home h;
    uint32_t port = start(h);
    ASSERT_NE(port, 0u);
    server s("sess", session_probe, 0, session_dtor), t("other", session_probe, 0, session_dtor);
    ASSERT_TRUE(wait_routed(port, "/sess/w"));
    ASSERT_TRUE(wait_routed(port, "/other/w"));
    response r = get(port, "/sess/one");
    EXPECT_EQ(r.body, "session=none");
    EXPECT_EQ(r.count("Set-Cookie: JFQ1_session_t="), 3u) << r.head;
    EXPECT_EQ(r.count("Set-Cookie2: JFQ1_session_t=d"), 1u) << r.head;
    EXPECT_NE(r.head.find("; Version=1; Path=/sess"), std::string::npos) << r.head;
    std::string id = cookie_value(r, 'b');
    ASSERT_NE(id.find('-'), std::string::npos) << "handle and token: " << id;
    // Form b returned: the session is found, later cookies use that form only.
    r = get(port, "/sess/two", "Cookie: JFQ1_session_t=b" + id + "\r\n");
    EXPECT_EQ(r.body, "session=data-one");
    EXPECT_EQ(r.count("Set-Cookie"), 1u) << r.head;
    EXPECT_NE(r.head.find("Set-Cookie: JFQ1_session_t=" + id + "; Version=1\r\n"), std::string::npos) << r.head;
    // The handle with another token, or at another server, finds no session.
    std::string handle = id.substr(0, id.find('-'));
    for (const std::string &c : {"b" + handle, "b" + handle + "-0000000000000001", "b" + handle + "-"}) {
        r = get(port, "/sess/guess", "Cookie: JFQ1_session_t=" + c + "\r\n");
        EXPECT_EQ(r.body, "session=none") << c;
    }
    r = get(port, "/other/x", "Cookie: JFQ1_session_t=a" + id + "\r\n");
    EXPECT_EQ(r.body, "session=none");
    // Deleting twice: the second call does nothing; the session ends.
    int before = ended;
    r = get(port, "/sess/end", "Cookie2: $Version=1\r\nCookie: JFQ1_session_t=d" + id + "\r\n");
    EXPECT_EQ(r.body, "session=data-one");
    EXPECT_NE(r.head.find("Set-Cookie: JFQ1_session_t=0"), std::string::npos) << r.head;
    {
        std::unique_lock<std::mutex> g(mu);
        EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return ended > before; }));
        EXPECT_EQ(seen["delete1"], 0u);
        EXPECT_EQ(seen["delete2"], 0u);
    }
    r = get(port, "/sess/after", "Cookie: JFQ1_session_t=b" + id + "\r\n");
    EXPECT_EQ(r.body, "session=none");
    // HTTP/0.9: no sessions, no status line.
    conn c(port);
    c.send("GET /sess/old HTTP/0.9\r\n");
    c.read_to_eof();
    EXPECT_EQ(c.in, "session=none");
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(seen["v09"], JFQ1_STC_SESSIONNOTSUPPORTED);
    EXPECT_EQ(seen["v09response"], 0u);
}

TEST(HttpServerSessions, UnusedSessionsEndAfterTheTimeout)
{
    home h;
    uint32_t port = start(h);
    ASSERT_NE(port, 0u);
    server s("brief", session_probe, 1, session_dtor);
    ASSERT_TRUE(wait_routed(port, "/brief/w"));
    int before = ended;
    response r = get(port, "/brief/one");
    ASSERT_EQ(r.count("Set-Cookie2"), 1u);
    std::unique_lock<std::mutex> g(mu);
    EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(15), [&] { return ended > before; }))
        << "every session of the server ends without traffic";
}

} // namespace
