// TLS sessions of the provider inside one process: secure descriptors over
// socket pairs, with this provider, or a bare OpenSSL peer, or a hostile
// byte source on the other end.
#include <gtest/gtest.h>

#include "jenbe_int.h"
#include "jentest.h"
#include "kyvtest.h"

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace {

const char *const PW = "session pw";

class JenbeSession : public testing::Test {
protected:
    // Makes the key database and stash at their default places, then the
    // provider's anchor (with `settings` in force) and hands the socket
    // layer our secure vector; the layer itself loads no module.
    void start(const std::vector<const char *> &settings = {})
    {
        ASSERT_TRUE(kyvtest::authority("ca"));
        ASSERT_TRUE(kyvtest::certificate("srv", "ca"));
        ASSERT_TRUE(kyvtest::database("jenbe.kdb", "srv", "jenbe", "ca", PW));
        ASSERT_EQ(0, kyv_stash_write("jenbe.sth", PW));
        BSS1_PutEnv("JENB_SSLMODULE=jenbe_absent");
        for (const char *s : settings)
            BSS1_PutEnv(s);
        pb = jentest::socket_process();
        ASSERT_EQ(nullptr, pb->secure);
        jenbe::secure_methods(pb, &pb->secure);
        ASSERT_EQ(jenbe::secure_vector(), pb->secure);
    }

    void TearDown() override
    {
        for (JENB_asd_t *a : open)
            JENB_SocketDestroy(a);
        for (int fd : fds)
            close(fd);
    }

    // A descriptor over fd (the client end when `client`), destroyed at the end.
    JENB_asd_t *descriptor(int fd, bool client)
    {
        JENB_asd_t *asd = nullptr;
        EXPECT_EQ(0u, JENB_NewASD(pb, &asd, &pb->ipv4, pb->base));
        JENB_SocketASD(pb, asd, fd);
        if (client)
            asd->flags |= JENB_ASD_CONNECTED;
        open.push_back(asd);
        return asd;
    }

    // Two connected sockets: ours non-blocking as the transport keeps them,
    // the peer's blocking.
    void socket_pair(int *ours, int *peer)
    {
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        fcntl(sv[0], F_SETFL, O_NONBLOCK);
        *ours = sv[0];
        *peer = sv[1];
        fds.push_back(sv[1]);
    }

    static uint32_t secure(JENB_asd_t *asd)
    {
        uint32_t one = 1;
        return asd->methods->Alter(asd, &one, JENB_OPT_SECURE);
    }

    // A client and a server descriptor with TLS laid over both.
    void secure_pair(JENB_asd_t **client, JENB_asd_t **server)
    {
        int a, b;
        socket_pair(&a, &b);
        fds.pop_back();
        fcntl(b, F_SETFL, O_NONBLOCK);
        *client = descriptor(a, true);
        *server = descriptor(b, false);
        uint32_t sst = 1;
        std::thread t([&] { sst = secure(*server); });
        uint32_t cst = secure(*client);
        t.join();
        ASSERT_EQ(0u, cst);
        ASSERT_EQ(0u, sst);
    }

    // Receives until `want` bytes arrived, waiting for the socket between tries.
    static std::string receive_all(JENB_asd_t *asd, size_t want)
    {
        std::string got;
        for (int i = 0; i < 200 && got.size() < want; ++i) {
            char buf[4096];
            uint32_t n = 0;
            uint32_t st = JENB_SocketReceive(asd, buf, sizeof buf, &n);
            if (st == JEN1_STC_NOTREADY) {
                JENB_SocketWait(asd, 5, JENB_EV_READ, nullptr);
                continue;
            }
            if (st)
                break;
            got.append(buf, n);
        }
        return got;
    }

    JENB_process_t *pb = nullptr;
    std::vector<JENB_asd_t *> open;
    std::vector<int> fds;
};

jenbe::session *session_of(JENB_asd_t *asd) { return static_cast<jenbe::session *>(asd->layer); }

TEST_F(JenbeSession, WithoutKeyDatabaseThereIsNoSecureVector)
{
    // No key database at the default place: the service hands out nothing,
    // and laying TLS over a descriptor answers "secure endpoint unavailable".
    BSS1_PutEnv("JENB_SSLMODULE=jenbe_absent");
    pb = jentest::socket_process();
    jenbe::secure_methods(pb, &pb->secure);
    EXPECT_EQ(nullptr, pb->secure);
    EXPECT_FALSE(jenbe::the_anchor()->flags & jenbe::ANCHOR_READY);
    int ours, peer;
    socket_pair(&ours, &peer);
    JENB_asd_t *asd = descriptor(ours, true);
    EXPECT_EQ((uint32_t)JEN1_STC_SECUREENDPOINTUNAVAILABLE, secure(asd));
    uint32_t one = 1;
    EXPECT_EQ((uint32_t)JEN1_STC_SECUREENDPOINTUNAVAILABLE, JENBE_Alter(asd, &one, JENB_OPT_SECURE));
    EXPECT_EQ(pb->base, asd->methods);
    EXPECT_EQ(nullptr, asd->layer);
}

TEST_F(JenbeSession, SessionLifecycleAndReceivePaths)
{
    start();
    JENB_asd_t *c = nullptr, *s = nullptr;
    secure_pair(&c, &s);
    jenbe::session *cs = session_of(c);
    ASSERT_NE(nullptr, cs);
    EXPECT_EQ(pb->secure, c->methods);
    EXPECT_EQ(pb->base, cs->previous);
    EXPECT_EQ(nullptr, cs->next);

    // A second code 6 on a secure descriptor adds nothing.
    EXPECT_EQ(0u, secure(c));
    EXPECT_EQ(cs, session_of(c));
    EXPECT_EQ(nullptr, cs->next);
    // Other options pass to the vector below.
    uint32_t size = 65536;
    EXPECT_EQ(0u, c->methods->Alter(c, &size, JENB_OPT_RCVBUF));
    EXPECT_EQ((uint32_t)JEN1_STC_FUNCTIONUNAVAILABLE, c->methods->Listen(c, 1));

    // Nothing has arrived: not ready, nothing read ahead.
    char buf[512];
    uint32_t n = 99;
    EXPECT_EQ((uint32_t)JEN1_STC_NOTREADY, JENB_SocketReceive(c, buf, 100, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(0u, cs->count);

    // One 300-byte record read 100 bytes at a time: a read that fills the
    // buffer is followed by reads straight from the toolkit, although the
    // socket holds nothing more.
    std::string record(300, 'r');
    for (size_t i = 0; i < record.size(); ++i)
        record[i] = (char)('a' + i % 26);
    uint32_t sent = 0;
    ASSERT_EQ(0u, JENB_SocketTransmit(s, record.data(), 300, &sent));
    EXPECT_EQ(300u, sent);
    ASSERT_EQ(0u, JENB_SocketWait(c, 10, JENB_EV_READ, nullptr));
    std::string got;
    for (int i = 0; i < 3; ++i) {
        n = 0;
        ASSERT_EQ(0u, JENB_SocketReceive(c, buf, 100, &n)) << i;
        ASSERT_EQ(100u, n) << i;
        EXPECT_TRUE(cs->flags & jenbe::SESSION_FULL) << i;
        got.append(buf, n);
        if (i == 0) {
            pollfd p = {c->fd, POLLIN, 0};
            EXPECT_EQ(0, poll(&p, 1, 0));   // the rest is in the session, not in the socket
        }
    }
    EXPECT_EQ(record, got);
    EXPECT_EQ((uint32_t)JEN1_STC_NOTREADY, JENB_SocketReceive(c, buf, 100, &n));

    // Bulk data both ways, larger than a record.
    std::string big(100000, 'x');
    std::thread t([&] {
        uint32_t k = 0;
        for (size_t off = 0; off < big.size(); off += k)
            if (JENB_SocketTransmit(c, big.data() + off, (uint32_t)(big.size() - off), &k) != 0)
                break;
    });
    EXPECT_EQ(big, receive_all(s, big.size()));
    t.join();

    // The peer's close ends the session: the receive reports the disconnect.
    JENB_SocketDestroy(s);
    open.erase(std::find(open.begin(), open.end(), s));
    ASSERT_EQ(0u, JENB_SocketWait(c, 10, JENB_EV_READ, nullptr));
    EXPECT_EQ((uint32_t)JEN1_STC_DISCONNECTED, JENB_SocketReceive(c, buf, sizeof buf, &n));
}

// What a hostile or broken peer does on its socket during our handshake.
struct peer_case {
    const char *name;
    std::function<void(int fd, std::atomic<bool> &stop)> act;
};

TEST_F(JenbeSession, HandshakeFailuresLeaveTheSessionForTheClose)
{
    // One second for a whole handshake, so that the trickling peer is cut off.
    start({"JENBE_HANDSHAKE_TIMEOUT=1"});
    const unsigned char hello_start[] = {0x16, 0x03, 0x01, 0x00, 0xC8, 0x01, 0x00, 0x00, 0xC4, 0x03, 0x03};
    peer_case cases[] = {
        {"closes at once", [](int fd, std::atomic<bool> &) { shutdown(fd, SHUT_RDWR); }},
        {"sends garbage",
         [](int fd, std::atomic<bool> &stop) {
             const char g[] = "GET / HTTP/1.0\r\n\r\n";
             send(fd, g, sizeof g - 1, MSG_NOSIGNAL);
             while (!stop)
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
         }},
        {"closes within the hello",
         [&](int fd, std::atomic<bool> &) {
             send(fd, hello_start, sizeof hello_start, MSG_NOSIGNAL);
             shutdown(fd, SHUT_RDWR);
         }},
        {"trickles a byte at a time",
         [&](int fd, std::atomic<bool> &stop) {
             send(fd, hello_start, 5, MSG_NOSIGNAL);
             while (!stop) {
                 send(fd, "\0", 1, MSG_NOSIGNAL);
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
             }
         }},
        {"says nothing", [](int, std::atomic<bool> &stop) {
             while (!stop)
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
         }},
    };
    for (bool client : {false, true}) {
        for (auto &pc : cases) {
            int ours, peer;
            socket_pair(&ours, &peer);
            JENB_asd_t *asd = descriptor(ours, client);
            std::atomic<bool> stop{false};
            std::thread t([&] { pc.act(peer, stop); });
            EXPECT_EQ((uint32_t)JEN1_STC_DISCONNECTED, secure(asd)) << pc.name << (client ? " (client)" : "");
            stop = true;
            t.join();
            // The session stays on the descriptor, open, until the close.
            EXPECT_EQ(pb->secure, asd->methods) << pc.name;
            ASSERT_NE(nullptr, session_of(asd)) << pc.name;
            EXPECT_TRUE(session_of(asd)->flags & jenbe::SESSION_OPEN) << pc.name;
        }
    }
    // The blocking mode of a socket is given back after the handshake.
    int ours, peer;
    socket_pair(&ours, &peer);
    fcntl(ours, F_SETFL, 0);
    JENB_asd_t *asd = descriptor(ours, false);
    shutdown(peer, SHUT_RDWR);
    EXPECT_EQ((uint32_t)JEN1_STC_DISCONNECTED, secure(asd));
    EXPECT_EQ(0, fcntl(ours, F_GETFL) & O_NONBLOCK);
}

TEST_F(JenbeSession, SeventeenthSessionSharesTheFirstSessionsLock)
{
    start();
    std::vector<jenbe::session *> sessions;
    for (int i = 0; i < 17; ++i) {
        int ours, peer;
        socket_pair(&ours, &peer);
        shutdown(peer, SHUT_RDWR);
        JENB_asd_t *asd = descriptor(ours, i % 2 == 0);
        EXPECT_EQ((uint32_t)JEN1_STC_DISCONNECTED, secure(asd));
        sessions.push_back(session_of(asd));
    }
    for (int i = 1; i < 16; ++i)
        EXPECT_NE(sessions[0]->lock, sessions[i]->lock) << i;
    EXPECT_EQ(sessions[0]->lock, sessions[16]->lock);
}

// --- a bare OpenSSL peer -----------------------------------------------------------------

// A server context of the OpenSSL library itself for the peer thread.
SSL_CTX *peer_context(const std::string &name, int version)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx, version);
    SSL_CTX_set_max_proto_version(ctx, version);
    EXPECT_EQ(1, SSL_CTX_use_certificate_file(ctx, (name + ".pem").c_str(), SSL_FILETYPE_PEM));
    EXPECT_EQ(1, SSL_CTX_use_PrivateKey_file(ctx, (name + ".key").c_str(), SSL_FILETYPE_PEM));
    return ctx;
}

TEST_F(JenbeSession, ClientVerifiesTheServersCertificate)
{
    start();
    ASSERT_TRUE(kyvtest::authority("rogue"));
    ASSERT_TRUE(kyvtest::certificate("imposter", "rogue"));
    struct {
        const char *cert;
        int version;
        uint32_t status;
    } cases[] = {
        {"srv", TLS1_2_VERSION, 0},
        {"srv", TLS1_3_VERSION, 0},
        {"imposter", TLS1_2_VERSION, JEN1_STC_DISCONNECTED},
        {"imposter", TLS1_3_VERSION, JEN1_STC_DISCONNECTED},
    };
    for (auto &k : cases) {
        int ours, peer;
        socket_pair(&ours, &peer);
        JENB_asd_t *asd = descriptor(ours, true);
        SSL_CTX *ctx = peer_context(k.cert, k.version);
        std::thread t([&] {
            SSL *ssl = SSL_new(ctx);
            SSL_set_fd(ssl, peer);
            SSL_accept(ssl);
            SSL_free(ssl);
            shutdown(peer, SHUT_RDWR);
        });
        EXPECT_EQ(k.status, secure(asd)) << k.cert << " " << k.version;
        t.join();
        SSL_CTX_free(ctx);
    }
}

TEST_F(JenbeSession, TicketsAndKeyUpdatesNeverBlockAReceive)
{
    start();
    int ours, peer;
    socket_pair(&ours, &peer);
    JENB_asd_t *asd = descriptor(ours, true);
    SSL_CTX *ctx = peer_context("srv", TLS1_3_VERSION);
    SSL_CTX_set_num_tickets(ctx, 2);
    std::atomic<int> step{0};
    std::string reply;
    std::thread t([&] {
        SSL *ssl = SSL_new(ctx);
        SSL_set_fd(ssl, peer);
        if (SSL_accept(ssl) == 1) {
            // Tickets went with the handshake; now a key update that asks
            // for ours, and only then data, when the test says so.
            SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED);
            SSL_do_handshake(ssl);
            step = 1;
            while (step < 2)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            SSL_write(ssl, "data", 4);
            char buf[16];
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n > 0)
                reply.assign(buf, (size_t)n);
        }
        SSL_free(ssl);
        shutdown(peer, SHUT_RDWR);
    });
    ASSERT_EQ(0u, secure(asd));
    while (step < 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Only records without data have come: each receive comes back not ready.
    char buf[64];
    uint32_t n = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ((uint32_t)JEN1_STC_NOTREADY, JENB_SocketReceive(asd, buf, sizeof buf, &n));
    step = 2;
    EXPECT_EQ("data", receive_all(asd, 4));
    uint32_t sent = 0;
    EXPECT_EQ(0u, JENB_SocketTransmit(asd, "back", 4, &sent));
    t.join();
    EXPECT_EQ("back", reply);
    SSL_CTX_free(ctx);
}

} // namespace
