// The APPC verb engine of the emulation: logical units from the map file,
// transaction programs, and conversations over stream connections (TCP on
// the loopback address between processes, socket pairs inside one), with
// the half-duplex send/receive states of a mapped conversation.
//
// Design notes:
// - All process state lives in one block made on first use and never
//   freed, so threads still blocked in a verb at process exit touch live
//   storage.
// - The engine mutex guards the tables (LUs, TPs, conversations, pending
//   attaches); it is never held across a network wait. Each conversation
//   has a state mutex (state and output buffer) and a reader mutex (one
//   receiver at a time; the blocking read happens under it alone).
// - A conversation is shared by the verbs running on it; its connection is
//   shut down when it ends and closed when the last verb lets go of it.
// - Every buffer a partner can fill is bounded: a record carries at most
//   65536 bytes of data, an LU keeps at most 64 attaches waiting, and an
//   attach that no RECEIVE_ALLOCATE takes within 30 seconds is refused.
#include "appc.h"
#include "appc_wire.h"
#include "bss1.h"
#include "ras1.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The transport's EBCDIC tables.
extern "C" void JENP1_ToEBCDIC(void *buffer, uint32_t length);
extern "C" void JENP1_FromEBCDIC(void *buffer, uint32_t length);

RAS1_UNIT("APPC", "1.0");

namespace appc {
namespace {

constexpr size_t kOutFlush = 32768;     // buffered output written at this size
constexpr size_t kMaxPending = 64;      // attaches waiting per LU
constexpr time_t kAttachWait = 30;      // seconds an attach may wait for its TP
constexpr time_t kAttachRead = 10;      // seconds to receive the attach record
constexpr int kConnectMs = 5000;
constexpr int kSendTimeout = 30;        // seconds a blocked send may wait

enum state_t { S_SEND, S_RECEIVE, S_ENDED };

struct record {
    uint8_t type = 0, flags = 0;
    std::vector<uint8_t> data;
};

struct conv {
    uint32_t id = 0;
    uint64_t tp = 0;
    int fd = -1;
    uint8_t sync = 0;
    std::mutex m;                       // state, pending, out, rts
    state_t state = S_SEND;
    uint8_t pending = 0;                // record type of a confirmation asked by the partner
    bool rts = false;
    std::vector<uint8_t> out;
    size_t last_data = SIZE_MAX;        // offset of the last DATA head still in out
    std::mutex rx;                      // the reading side
    std::vector<uint8_t> in;
    std::vector<uint8_t> cur;           // a data record being handed out in parts
    size_t pos = 0;
    bool have_cur = false, cur_status = false;
    time_t since = 0;
    ~conv()
    {
        if (fd >= 0)
            close(fd);
    }
};
using conv_p = std::shared_ptr<conv>;

struct pending_attach {
    conv_p c;
    uint8_t sync = 0;
    char tp_name[64], mode[8], fqplu[17];
    time_t since = 0;
};

struct lu {
    std::string alias, netid, luname;
    bool inproc = true;
    uint32_t host = 0;                  // network order
    uint16_t port = 0;
    bool started = false;
    int listener = -1;
    uint16_t bound = 0;
    std::deque<pending_attach> queue;
    std::condition_variable cv;
    std::string fq() const { return netid + "." + luname; }
};

struct tp_t {
    lu *l = nullptr;
    char name[64];
};

struct script_t {
    uint16_t op, primary;
    uint32_t secondary, skip;
};

struct engine {
    std::mutex m;
    int appc = 0, csv = 0;              // 0 never started, 1 started, 2 stopped
    bool loaded = false;
    std::vector<std::unique_ptr<lu>> lus;
    std::map<uint64_t, tp_t> tps;
    std::map<uint32_t, conv_p> convs;
    uint64_t next_tp = 0;
    uint32_t next_conv = 0;
    std::vector<script_t> scripts;
};

engine &E()
{
    static engine *e = new engine;
    return *e;
}

// --- small helpers -------------------------------------------------------------

void rc(APPC_hdr_t *h, uint16_t primary, uint32_t secondary = 0)
{
    h->primary_rc = primary;
    h->secondary_rc = secondary;
}

std::string trimmed(const char *p, size_t n)
{
    while (n && (p[n - 1] == ' ' || p[n - 1] == 0))
        --n;
    return std::string(p, n);
}

void padded(char *field, size_t size, const std::string &text)
{
    memset(field, ' ', size);
    memcpy(field, text.data(), std::min(size, text.size()));
}

std::string from_ebcdic(const char *p, size_t n)
{
    std::string s(p, n);
    JENP1_FromEBCDIC(s.data(), (uint32_t)n);
    return trimmed(s.data(), s.size());
}

void to_ebcdic(char *field, size_t size, const std::string &text)
{
    padded(field, size, text);
    JENP1_ToEBCDIC(field, (uint32_t)size);
}

void put_id(uint8_t out[8], uint64_t v)
{
    for (int i = 7; i >= 0; --i, v >>= 8)
        out[i] = (uint8_t)v;
}

uint64_t get_id(const uint8_t in[8])
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | in[i];
    return v;
}

bool name_chars(const std::string &s, size_t max)
{
    if (s.empty() || s.size() > max)
        return false;
    for (char ch : s)
        if (!isalnum((unsigned char)ch) && ch != '$' && ch != '#' && ch != '@')
            return false;
    return true;
}

// Caller holds the engine mutex.
lu *find_lu(const std::string &alias, const std::string &fq)
{
    for (auto &l : E().lus)
        if ((!alias.empty() && l->alias == alias) || (!fq.empty() && l->fq() == fq))
            return l.get();
    return nullptr;
}

lu *local_lu(const char alias[8])
{
    std::string a = trimmed(alias, 8);
    if (a.empty())
        return E().lus.empty() ? nullptr : E().lus.front().get();
    return find_lu(a, "");
}

void socket_options(int fd, bool tcp)
{
    timeval tv = {kSendTimeout, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (tcp) {
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
}

// --- records -----------------------------------------------------------------

void append(conv &c, uint8_t type, const void *data = nullptr, uint32_t length = 0)
{
    if (type == R_DATA)
        c.last_data = c.out.size();
    uint8_t head[HEAD] = {type, 0, 0, 0, (uint8_t)(length >> 24), (uint8_t)(length >> 16), (uint8_t)(length >> 8),
                          (uint8_t)length};
    c.out.insert(c.out.end(), head, head + HEAD);
    if (length)
        c.out.insert(c.out.end(), static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + length);
}

// A status record goes out with the data still buffered before it.
void append_status(conv &c, uint8_t type)
{
    if (c.last_data != SIZE_MAX)
        c.out[c.last_data + 1] |= F_STATUS_FOLLOWS;
    append(c, type);
}

bool write_all(int fd, const uint8_t *p, size_t n, int flags = 0)
{
    while (n) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL | flags);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// Writes the buffered records. Caller holds the state mutex.
bool write_out(conv &c)
{
    bool ok = c.out.empty() || write_all(c.fd, c.out.data(), c.out.size());
    c.out.clear();
    c.last_data = SIZE_MAX;
    return ok;
}

// One record: 1, 0 when none is at hand (only without waiting), -1 when
// the connection ended or broke or carried something that is no record.
// Caller holds the reader mutex.
int read_record(conv &c, bool wait, record &r)
{
    for (;;) {
        if (c.in.size() >= HEAD) {
            uint32_t len = (uint32_t)c.in[4] << 24 | (uint32_t)c.in[5] << 16 | (uint32_t)c.in[6] << 8 | c.in[7];
            if (!valid_record(c.in[0], len, APPC_MAX_DATA))
                return -1;
            if (c.in.size() >= HEAD + len) {
                r.type = c.in[0];
                r.flags = c.in[1];
                r.data.assign(c.in.begin() + HEAD, c.in.begin() + HEAD + len);
                c.in.erase(c.in.begin(), c.in.begin() + HEAD + len);
                return 1;
            }
        }
        uint8_t buf[16384];
        ssize_t n = recv(c.fd, buf, sizeof buf, wait ? 0 : MSG_DONTWAIT);
        if (n > 0) {
            c.in.insert(c.in.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return -1;
    }
}

// Takes the conversation out of the table and shuts its connection; a
// final record is sent first when given (best effort, without waiting).
void end_conv(const conv_p &c, uint8_t last = 0, uint32_t secondary = 0)
{
    {
        std::lock_guard<std::mutex> g(E().m);
        auto it = E().convs.find(c->id);
        if (it != E().convs.end() && it->second == c)
            E().convs.erase(it);
    }
    std::lock_guard<std::mutex> g(c->m);
    if (c->state == S_ENDED)
        return;
    if (last) {
        c->out.clear();
        uint8_t sc[4] = {(uint8_t)(secondary >> 24), (uint8_t)(secondary >> 16), (uint8_t)(secondary >> 8),
                         (uint8_t)secondary};
        append(*c, last, last == R_REFUSED ? sc : nullptr, last == R_REFUSED ? 4 : 0);
        write_all(c->fd, c->out.data(), c->out.size(), MSG_DONTWAIT);
        c->out.clear();
    }
    c->state = S_ENDED;
    shutdown(c->fd, SHUT_RDWR);
}

// The primary code of a record that ends the conversation from the other
// side, with the secondary in *sc; 0 for records that do not.
uint16_t ending(const record &r, uint32_t *sc)
{
    *sc = 0;
    switch (r.type) {
    case R_DEALLOC_FLUSH: return APPC_RC_DEALLOC_NORMAL;
    case R_DEALLOC_ABEND: return APPC_RC_DEALLOC_ABEND;
    case R_REFUSED:
        *sc = (uint32_t)r.data[0] << 24 | (uint32_t)r.data[1] << 16 | (uint32_t)r.data[2] << 8 | r.data[3];
        return APPC_RC_ATTACH_REFUSED;
    default: return 0;
    }
}

// Records that arrived while this side sends: requests to send, or the end
// of the conversation. 0, or the primary code that ended it.
uint16_t check_inbound(const conv_p &c, uint32_t *sc)
{
    *sc = 0;
    std::unique_lock<std::mutex> rx(c->rx, std::try_to_lock);
    if (!rx)
        return 0;
    record r;
    for (;;) {
        int got = read_record(*c, false, r);
        if (got == 0)
            return 0;
        if (got < 0)
            return APPC_RC_CONV_FAILURE;
        if (r.type == R_RTS) {
            std::lock_guard<std::mutex> g(c->m);
            c->rts = true;
            continue;
        }
        uint16_t p = ending(r, sc);
        return p ? p : (uint16_t)APPC_RC_CONV_FAILURE;
    }
}

// Waits for the partner's CONFIRMED: 0 or the primary code that ended the
// conversation instead.
uint16_t wait_confirmed(const conv_p &c, uint32_t *sc)
{
    std::lock_guard<std::mutex> rx(c->rx);
    record r;
    for (;;) {
        if (read_record(*c, true, r) < 0)
            return APPC_RC_CONV_FAILURE;
        if (r.type == R_RTS) {
            std::lock_guard<std::mutex> g(c->m);
            c->rts = true;
            continue;
        }
        if (r.type == R_CONFIRMED)
            return 0;
        uint16_t p = ending(r, sc);
        return p ? p : (uint16_t)APPC_RC_CONV_FAILURE;
    }
}

// --- logical units and attaches ---------------------------------------------------

void refuse(pending_attach &p, uint32_t secondary)
{
    RAS1_ENTRY_NAMED("APPC_Refuse");
    RAS1_PRINTF(RAS1_ERROR, "attach for TP '%s' refused: 0x%08X\n", from_ebcdic(p.tp_name, 64).c_str(), secondary);
    end_conv(p.c, R_REFUSED, secondary);
}

// Attaches that waited too long for their TP. Caller holds the engine mutex;
// the refused ones are handed back to be refused outside it.
void reap(lu &l, std::vector<pending_attach> &stale)
{
    time_t now = time(nullptr);
    for (auto it = l.queue.begin(); it != l.queue.end();) {
        if (now - it->since > kAttachWait) {
            stale.push_back(std::move(*it));
            it = l.queue.erase(it);
        } else {
            ++it;
        }
    }
}

// Queues an attach on its LU; false when the queue is full. Caller holds
// the engine mutex.
bool queue_attach(lu &l, pending_attach &&p)
{
    if (l.queue.size() >= kMaxPending)
        return false;
    p.since = time(nullptr);
    l.queue.push_back(std::move(p));
    l.cv.notify_all();
    return true;
}

// Takes a received attach record apart and queues it.
void attach_arrived(lu &l, const conv_p &c, const record &r)
{
    RAS1_ENTRY_NAMED("APPC_Attach");
    pending_attach p;
    p.c = c;
    p.sync = r.data[0];
    memcpy(p.tp_name, &r.data[1], 64);
    memcpy(p.mode, &r.data[65], 8);
    memcpy(p.fqplu, &r.data[73], 17);
    std::string caller = from_ebcdic(p.fqplu, 17);
    std::vector<pending_attach> stale;
    uint32_t refused = 0;
    {
        std::lock_guard<std::mutex> g(E().m);
        // Only LUs of the map may start conversations here.
        reap(l, stale);
        if (p.sync > 1 || !find_lu("", caller))
            refused = APPC_SC_PARTNER_NOT_ALLOWED;
        else if (!queue_attach(l, std::move(p)))
            refused = APPC_SC_QUEUE_FULL;
    }
    for (auto &s : stale)
        refuse(s, APPC_SC_TP_NOT_RECOGNIZED);
    if (refused) {
        RAS1_PRINTF(RAS1_ERROR, "attach from '%s' on %s refused: 0x%08X\n", caller.c_str(), l.fq().c_str(), refused);
        end_conv(c, R_REFUSED, refused);
    }
}

// Accepts the connections of one LU and reads their attach records.
void accept_loop(lu *l)
{
    struct unparsed {
        conv_p c;
        time_t since;
    };
    std::vector<unparsed> fresh;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(E().m);
            if (E().appc == 2)
                break;
        }
        std::vector<pollfd> fds;
        fds.push_back({l->listener, POLLIN, 0});
        for (auto &u : fresh)
            fds.push_back({u.c->fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR)
            break;
        time_t now = time(nullptr);
        std::vector<unparsed> keep;
        for (size_t i = 0; i < fresh.size(); ++i) {
            auto &u = fresh[i];
            int got = 0;
            record r;
            if (fds[i + 1].revents) {
                std::lock_guard<std::mutex> rx(u.c->rx);
                got = read_record(*u.c, false, r);
            }
            if (got > 0 && r.type == R_ATTACH)
                attach_arrived(*l, u.c, r);
            else if (got == 0 && now - u.since <= kAttachRead)
                keep.push_back(u);
            // anything else (no attach first, broken, too slow) is dropped
        }
        fresh.swap(keep);
        if (fds[0].revents & POLLIN) {
            int fd = accept4(l->listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0 && fresh.size() >= kMaxPending) {
                close(fd);
            } else if (fd >= 0) {
                socket_options(fd, true);
                auto c = std::make_shared<conv>();
                c->fd = fd;
                fresh.push_back({c, now});
            }
        }
        std::vector<pending_attach> stale;
        {
            std::lock_guard<std::mutex> g(E().m);
            reap(*l, stale);
        }
        for (auto &s : stale)
            refuse(s, APPC_SC_TP_NOT_RECOGNIZED);
    }
}

// Makes a local LU ready to take conversations. Caller holds the engine mutex.
bool start_lu(lu &l)
{
    RAS1_ENTRY_NAMED("APPC_StartLU");
    if (l.started)
        return true;
    if (!l.inproc) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = l.host;
        a.sin_port = htons(l.port);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 64) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
            RAS1_PRINTF(RAS1_ERROR, "LU %s cannot listen on port %u: %s\n", l.fq().c_str(), l.port, strerror(errno));
            if (fd >= 0)
                close(fd);
            return false;
        }
        l.listener = fd;
        l.bound = ntohs(a.sin_port);
        try {
            std::thread(accept_loop, &l).detach();
        } catch (const std::system_error &) {
            close(fd);
            l.listener = -1;
            return false;
        }
    }
    l.started = true;
    RAS1_PRINTF(RAS1_STATE, "LU %s started, port %u\n", l.fq().c_str(), l.bound);
    return true;
}

// --- the map ------------------------------------------------------------------

int load_map()
{
    RAS1_ENTRY_NAMED("APPC_LoadMap");
    if (E().loaded)
        return APPC_SU_OK;
    const char *path = BSS1_GetEnv("APPC_MAP", nullptr);
    if (!path || !*path)
        return APPC_SU_NOT_CONFIGURED;
    std::ifstream f(path);
    if (!f)
        return APPC_SU_NOT_CONFIGURED;
    std::vector<std::unique_ptr<lu>> lus;
    std::string line;
    int n = 0;
    while (std::getline(f, line)) {
        ++n;
        std::istringstream s(line);
        std::string kw, alias, fq, addr, extra;
        if (!(s >> kw) || kw[0] == '#')
            continue;
        auto bad = [&] {
            RAS1_PRINTF(RAS1_ERROR, "%s line %d: %s\n", path, n, line.c_str());
            return APPC_SU_BAD_MAP;
        };
        if (kw != "lu" || !(s >> alias >> fq >> addr) || (s >> extra))
            return bad();
        auto l = std::make_unique<lu>();
        l->alias = alias;
        size_t dot = fq.find('.');
        if (dot == std::string::npos)
            return bad();
        l->netid = fq.substr(0, dot);
        l->luname = fq.substr(dot + 1);
        if (!name_chars(alias, 8) || !name_chars(l->netid, 8) || !name_chars(l->luname, 8))
            return bad();
        if (addr != "-") {
            size_t colon = addr.rfind(':');
            char *end = nullptr;
            unsigned long port = colon == std::string::npos ? 70000 : strtoul(addr.c_str() + colon + 1, &end, 10);
            in_addr host;
            if (port > 65535 || !end || *end || inet_pton(AF_INET, addr.substr(0, colon).c_str(), &host) != 1)
                return bad();
            l->inproc = false;
            l->host = host.s_addr;
            l->port = (uint16_t)port;
        }
        for (auto &o : lus)
            if (o->alias == l->alias || o->fq() == l->fq())
                return bad();
        lus.push_back(std::move(l));
    }
    if (lus.empty())
        return APPC_SU_BAD_MAP;
    E().lus = std::move(lus);
    E().loaded = true;
    return APPC_SU_OK;
}

// --- verbs -------------------------------------------------------------------------

void tp_started(APPC_tp_started_t *v)
{
    std::lock_guard<std::mutex> g(E().m);
    lu *l = local_lu(v->lu_alias);
    if (!l)
        return rc(&v->hdr, APPC_RC_PARAMETER_CHECK, APPC_SC_BAD_LU_ALIAS);
    if (!start_lu(*l))
        return rc(&v->hdr, APPC_RC_PARAMETER_CHECK, APPC_SC_LU_UNAVAILABLE);
    uint64_t id = ++E().next_tp;
    tp_t &t = E().tps[id];
    t.l = l;
    memcpy(t.name, v->tp_name, 64);
    put_id(v->tp_id, id);
    rc(&v->hdr, APPC_RC_OK);
}

void tp_ended(APPC_tp_ended_t *v)
{
    uint64_t id = get_id(v->tp_id);
    std::vector<conv_p> open;
    {
        std::lock_guard<std::mutex> g(E().m);
        if (!E().tps.erase(id))
            return rc(&v->hdr, APPC_RC_PARAMETER_CHECK, APPC_SC_BAD_TP_ID);
        for (auto &[cid, c] : E().convs)
            if (c->tp == id)
                open.push_back(c);
    }
    for (auto &c : open)
        end_conv(c, R_DEALLOC_ABEND);
    rc(&v->hdr, APPC_RC_OK);
}

void get_tp_properties(APPC_get_tp_properties_t *v)
{
    std::lock_guard<std::mutex> g(E().m);
    auto it = E().tps.find(get_id(v->tp_id));
    if (it == E().tps.end())
        return rc(&v->hdr, APPC_RC_PARAMETER_CHECK, APPC_SC_BAD_TP_ID);
    memcpy(v->tp_name, it->second.name, 64);
    padded(v->lu_alias, 8, it->second.l->alias);
    to_ebcdic(v->fqlu_name, 17, it->second.l->fq());
    rc(&v->hdr, APPC_RC_OK);
}

int connect_to(uint32_t host, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = host;
    a.sin_port = htons(port);
    int r = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    if (r != 0 && errno == EINPROGRESS) {
        pollfd p = {fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (poll(&p, 1, kConnectMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
            r = 0;
    }
    if (r != 0) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    socket_options(fd, true);
    return fd;
}

void allocate(APPC_allocate_t *v)
{
    RAS1_ENTRY_NAMED("APPC_Allocate");
    if (v->sync_level > 1)
        return rc(&v->c.hdr, APPC_RC_PARAMETER_CHECK, APPC_SC_BAD_SYNC_LEVEL);
    uint64_t tp = get_id(v->c.tp_id);
    std::string alias = trimmed(v->plu_alias, 8);
    std::string fq = alias.empty() ? from_ebcdic(v->fqplu_name, 17) : "";
    auto c = std::make_shared<conv>();
    c->tp = tp;
    c->sync = v->sync_level;
    std::string caller;
    uint32_t host = 0;
    uint16_t port = 0;
    {
        std::lock_guard<std::mutex> g(E().m);
        auto it = E().tps.find(tp);
        if (it == E().tps.end())
            return rc(&v->c.hdr, APPC_RC_PARAMETER_CHECK, APPC_SC_BAD_TP_ID);
        caller = it->second.l->fq();
        lu *partner = find_lu(alias, fq);
        if (!partner) {
            RAS1_PRINTF(RAS1_ERROR, "partner LU '%s' is not in the map\n", alias.empty() ? fq.c_str() : alias.c_str());
            return rc(&v->c.hdr, APPC_RC_ALLOCATION_ERROR, APPC_SC_UNKNOWN_PARTNER);
        }
        if (partner->inproc) {
            // A partner in this process: the two ends of a socket pair.
            int sv[2];
            if (!partner->started || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
                return rc(&v->c.hdr, APPC_RC_ALLOCATION_ERROR, APPC_SC_UNREACHABLE);
            socket_options(sv[0], false);
            socket_options(sv[1], false);
            c->fd = sv[0];
            pending_attach p;
            p.c = std::make_shared<conv>();
            p.c->fd = sv[1];
            p.sync = v->sync_level;
            memcpy(p.tp_name, v->tp_name, 64);
            memcpy(p.mode, v->mode_name, 8);
            to_ebcdic(p.fqplu, 17, caller);
            if (!queue_attach(*partner, std::move(p)))
                return rc(&v->c.hdr, APPC_RC_ALLOCATION_ERROR, APPC_SC_QUEUE_FULL);
        } else {
            host = partner->host;
            port = partner->port ? partner->port : partner->bound;
            if (!port)
                return rc(&v->c.hdr, APPC_RC_ALLOCATION_ERROR, APPC_SC_UNREACHABLE);
        }
    }
    if (c->fd < 0) {
        c->fd = connect_to(host, port);
        if (c->fd < 0) {
            RAS1_PRINTF(RAS1_ERROR, "partner LU %s unreachable on port %u\n", alias.empty() ? fq.c_str() : alias.c_str(),
                        port);
            return rc(&v->c.hdr, APPC_RC_ALLOCATION_ERROR, APPC_SC_UNREACHABLE);
        }
        uint8_t a[ATTACH_LEN];
        a[0] = v->sync_level;
        memcpy(a + 1, v->tp_name, 64);
        memcpy(a + 65, v->mode_name, 8);
        to_ebcdic(reinterpret_cast<char *>(a + 73), 17, caller);
        append(*c, R_ATTACH, a, sizeof a);
        if (!write_out(*c))
            return rc(&v->c.hdr, APPC_RC_ALLOCATION_ERROR, APPC_SC_UNREACHABLE);
    }
    std::lock_guard<std::mutex> g(E().m);
    c->id = ++E().next_conv;
    if (!c->id)
        c->id = ++E().next_conv;
    E().convs[c->id] = c;
    v->c.conv_id = c->id;
    rc(&v->c.hdr, APPC_RC_OK);
}

void receive_allocate(APPC_receive_allocate_t *v)
{
    std::unique_lock<std::mutex> g(E().m);
    lu *l = local_lu(v->lu_alias);
    if (!l)
        return rc(&v->hdr, APPC_RC_PARAMETER_CHECK, APPC_SC_BAD_LU_ALIAS);
    if (!start_lu(*l))
        return rc(&v->hdr, APPC_RC_PARAMETER_CHECK, APPC_SC_LU_UNAVAILABLE);
    std::deque<pending_attach>::iterator it;
    auto match = [&] {
        if (E().appc != 1)
            return true;
        for (it = l->queue.begin(); it != l->queue.end(); ++it)
            if (memcmp(it->tp_name, v->tp_name, 64) == 0)
                return true;
        return false;
    };
    l->cv.wait(g, match);
    if (E().appc != 1)
        return rc(&v->hdr, APPC_RC_STATE_CHECK, APPC_SC_RA_CANCELLED);
    pending_attach p = std::move(*it);
    l->queue.erase(it);
    uint64_t id = ++E().next_tp;
    tp_t &t = E().tps[id];
    t.l = l;
    memcpy(t.name, p.tp_name, 64);
    p.c->tp = id;
    p.c->sync = p.sync;
    p.c->state = S_RECEIVE;
    p.c->id = ++E().next_conv;
    if (!p.c->id)
        p.c->id = ++E().next_conv;
    E().convs[p.c->id] = p.c;
    put_id(v->tp_id, id);
    v->conv_id = p.c->id;
    v->sync_level = p.sync;
    memcpy(v->mode_name, p.mode, 8);
    memcpy(v->fqplu_name, p.fqplu, 17);
    rc(&v->hdr, APPC_RC_OK);
}

// The conversation a verb names, or nullptr with the codes set.
conv_p conversation(APPC_conv_t *v)
{
    std::lock_guard<std::mutex> g(E().m);
    auto it = E().convs.find(v->conv_id);
    if (it == E().convs.end()) {
        rc(&v->hdr, APPC_RC_PARAMETER_CHECK, APPC_SC_BAD_CONV_ID);
        return nullptr;
    }
    if (it->second->tp != get_id(v->tp_id)) {
        rc(&v->hdr, APPC_RC_PARAMETER_CHECK, APPC_SC_BAD_TP_ID);
        return nullptr;
    }
    return it->second;
}

// Ends the conversation when a verb found it over.
void failed(APPC_hdr_t *h, const conv_p &c, uint16_t primary, uint32_t secondary)
{
    end_conv(c);
    rc(h, primary, secondary);
}

void send_data(APPC_send_data_t *v, const conv_p &c)
{
    if (v->dlen > APPC_MAX_DATA)
        return rc(&v->c.hdr, APPC_RC_PARAMETER_CHECK, APPC_SC_BAD_LENGTH);
    uint32_t sc = 0;
    uint16_t p = check_inbound(c, &sc);
    if (p)
        return failed(&v->c.hdr, c, p, sc);
    std::unique_lock<std::mutex> g(c->m);
    if (c->state != S_SEND)
        return rc(&v->c.hdr, APPC_RC_STATE_CHECK, APPC_SC_NOT_SEND_STATE);
    append(*c, R_DATA, v->dptr, v->dlen);
    if (c->out.size() >= kOutFlush && !write_out(*c)) {
        g.unlock();
        return failed(&v->c.hdr, c, APPC_RC_CONV_FAILURE, 0);
    }
    v->rts_rcvd = c->rts;
    c->rts = false;
    rc(&v->c.hdr, APPC_RC_OK);
}

void flush(APPC_conv_t *v, const conv_p &c)
{
    bool sending;
    {
        std::lock_guard<std::mutex> g(c->m);
        sending = c->state == S_SEND;
    }
    uint32_t sc = 0;
    uint16_t p = sending ? check_inbound(c, &sc) : 0;
    if (p)
        return failed(&v->hdr, c, p, sc);
    std::unique_lock<std::mutex> g(c->m);
    if (!write_out(*c)) {
        g.unlock();
        return failed(&v->hdr, c, APPC_RC_CONV_FAILURE, 0);
    }
    rc(&v->hdr, APPC_RC_OK);
}

// Sends a status record that asks for confirmation and waits for it; the
// state afterwards is `after`, or the conversation ends when it is S_ENDED.
void confirmation(APPC_hdr_t *h, const conv_p &c, uint8_t type, state_t after)
{
    {
        std::unique_lock<std::mutex> g(c->m);
        if (c->state != S_SEND)
            return rc(h, APPC_RC_STATE_CHECK, APPC_SC_NOT_SEND_STATE);
        append_status(*c, type);
        if (!write_out(*c)) {
            g.unlock();
            return failed(h, c, APPC_RC_CONV_FAILURE, 0);
        }
    }
    uint32_t sc = 0;
    uint16_t p = wait_confirmed(c, &sc);
    if (p)
        return failed(h, c, p, sc);
    if (after == S_ENDED) {
        end_conv(c);
    } else {
        std::lock_guard<std::mutex> g(c->m);
        c->state = after;
    }
    rc(h, APPC_RC_OK);
}

void confirm(APPC_confirm_t *v, const conv_p &c)
{
    if (!c->sync)
        return rc(&v->c.hdr, APPC_RC_STATE_CHECK, APPC_SC_BAD_SYNC_LEVEL);
    confirmation(&v->c.hdr, c, R_CONFIRM, S_SEND);
    std::lock_guard<std::mutex> g(c->m);
    v->rts_rcvd = c->rts;
    c->rts = false;
}

// Gives the partner the right to send. Caller holds the state mutex.
bool turn(conv &c)
{
    append_status(c, R_TURN);
    c.state = S_RECEIVE;
    return write_out(c);
}

void prepare_to_receive(APPC_prepare_to_receive_t *v, const conv_p &c)
{
    if (v->ptr_type > APPC_T_FLUSH)
        return rc(&v->c.hdr, APPC_RC_PARAMETER_CHECK, APPC_SC_BAD_TYPE);
    if (v->ptr_type == APPC_T_SYNC_LEVEL && c->sync)
        return confirmation(&v->c.hdr, c, R_CONFIRM_SEND, S_RECEIVE);
    std::unique_lock<std::mutex> g(c->m);
    if (c->state != S_SEND)
        return rc(&v->c.hdr, APPC_RC_STATE_CHECK, APPC_SC_NOT_SEND_STATE);
    if (!turn(*c)) {
        g.unlock();
        return failed(&v->c.hdr, c, APPC_RC_CONV_FAILURE, 0);
    }
    rc(&v->c.hdr, APPC_RC_OK);
}

void deallocate(APPC_deallocate_t *v, const conv_p &c)
{
    if (v->dealloc_type > APPC_T_ABEND)
        return rc(&v->c.hdr, APPC_RC_PARAMETER_CHECK, APPC_SC_BAD_TYPE);
    if (v->dealloc_type == APPC_T_ABEND) {
        end_conv(c, R_DEALLOC_ABEND);
        return rc(&v->c.hdr, APPC_RC_OK);
    }
    if (v->dealloc_type == APPC_T_SYNC_LEVEL && c->sync)
        return confirmation(&v->c.hdr, c, R_DEALLOC_CONFIRM, S_ENDED);
    {
        std::lock_guard<std::mutex> g(c->m);
        if (c->state != S_SEND)
            return rc(&v->c.hdr, APPC_RC_STATE_CHECK, APPC_SC_NOT_SEND_STATE);
        append(*c, R_DEALLOC_FLUSH);
        write_out(*c);
    }
    end_conv(c);
    rc(&v->c.hdr, APPC_RC_OK);
}

void confirmed(APPC_conv_t *v, const conv_p &c)
{
    std::unique_lock<std::mutex> g(c->m);
    uint8_t asked = c->pending;
    if (!asked)
        return rc(&v->hdr, APPC_RC_STATE_CHECK, APPC_SC_NOT_CONFIRM_STATE);
    c->pending = 0;
    append(*c, R_CONFIRMED);
    bool ok = write_out(*c);
    if (asked == R_CONFIRM_SEND)
        c->state = S_SEND;
    g.unlock();
    if (asked == R_DEALLOC_CONFIRM)
        end_conv(c);
    else if (!ok)
        return failed(&v->hdr, c, APPC_RC_CONV_FAILURE, 0);
    rc(&v->hdr, APPC_RC_OK);
}

void request_to_send(APPC_conv_t *v, const conv_p &c)
{
    std::lock_guard<std::mutex> g(c->m);
    if (c->state != S_RECEIVE)
        return rc(&v->hdr, APPC_RC_STATE_CHECK, APPC_SC_NOT_SEND_STATE);
    append(*c, R_RTS);
    write_out(*c);
    rc(&v->hdr, APPC_RC_OK);
}

// The status bits of a record, with the confirmation it leaves pending
// and the state it leaves; false for records that carry no status.
bool status_of(conv &c, const record &r, uint16_t *what)
{
    std::lock_guard<std::mutex> g(c.m);
    switch (r.type) {
    case R_TURN: *what |= APPC_WR_SEND; c.state = S_SEND; return true;
    case R_CONFIRM: *what |= APPC_WR_CONFIRM; c.pending = r.type; return true;
    case R_CONFIRM_SEND: *what |= APPC_WR_CONFIRM | APPC_WR_SEND; c.pending = r.type; return true;
    case R_DEALLOC_CONFIRM: *what |= APPC_WR_CONFIRM_DEALLOC; c.pending = r.type; return true;
    default: return false;
    }
}

void receive_and_wait(APPC_receive_and_wait_t *v, const conv_p &c)
{
    std::unique_lock<std::mutex> rx(c->rx, std::try_to_lock);
    if (!rx)
        return rc(&v->c.hdr, APPC_RC_STATE_CHECK, APPC_SC_BUSY);
    {
        std::unique_lock<std::mutex> g(c->m);
        if (c->pending)
            return rc(&v->c.hdr, APPC_RC_STATE_CHECK, APPC_SC_NOT_CONFIRM_STATE);
        // Receiving in send state gives the partner the turn first.
        if (c->state == S_SEND && !turn(*c)) {
            g.unlock();
            rx.unlock();
            return failed(&v->c.hdr, c, APPC_RC_CONV_FAILURE, 0);
        }
    }
    v->what_rcvd = 0;
    v->dlen = 0;
    record r;
    while (!c->have_cur) {
        if (read_record(*c, true, r) < 0) {
            rx.unlock();
            return failed(&v->c.hdr, c, APPC_RC_CONV_FAILURE, 0);
        }
        if (r.type == R_DATA) {
            c->cur.swap(r.data);
            c->pos = 0;
            c->have_cur = true;
            c->cur_status = r.flags & F_STATUS_FOLLOWS;
        } else if (r.type == R_RTS) {
            std::lock_guard<std::mutex> g(c->m);
            c->rts = true;
        } else if (status_of(*c, r, &v->what_rcvd)) {
            break;
        } else {
            uint32_t sc = 0;
            uint16_t p = ending(r, &sc);
            rx.unlock();
            return failed(&v->c.hdr, c, p ? p : (uint16_t)APPC_RC_CONV_FAILURE, sc);
        }
    }
    if (c->have_cur) {
        size_t n = std::min<size_t>(v->max_len, c->cur.size() - c->pos);
        memcpy(v->dptr, c->cur.data() + c->pos, n);
        c->pos += n;
        v->dlen = (uint32_t)n;
        if (c->pos < c->cur.size()) {
            v->what_rcvd = APPC_WR_DATA_INCOMPLETE;
        } else {
            v->what_rcvd = APPC_WR_DATA_COMPLETE;
            c->have_cur = false;
            c->cur.clear();
            if (c->cur_status && v->rtn_status) {
                if (read_record(*c, true, r) < 0 || !status_of(*c, r, &v->what_rcvd)) {
                    rx.unlock();
                    return failed(&v->c.hdr, c, APPC_RC_CONV_FAILURE, 0);
                }
            }
        }
    }
    std::lock_guard<std::mutex> g(c->m);
    v->rts_rcvd = c->rts;
    c->rts = false;
    rc(&v->c.hdr, APPC_RC_OK);
}

void cnos(APPC_cnos_t *v)
{
    std::lock_guard<std::mutex> g(E().m);
    if (!local_lu(v->lu_alias))
        return rc(&v->hdr, APPC_RC_PARAMETER_CHECK, APPC_SC_BAD_LU_ALIAS);
    rc(&v->hdr, APPC_RC_OK);
}

// Characters of the CONVERT sets (in ASCII).
bool in_set(uint8_t ch, uint8_t set)
{
    if (set == APPC_CS_G)
        return ch >= 0x20 && ch < 0x7F;
    if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '$' || ch == '#' || ch == '@' || ch == ' ')
        return true;
    return set == APPC_CS_AE && ((ch >= 'a' && ch <= 'z') || ch == '.' || ch == '_' || ch == '/');
}

void convert(APPC_convert_t *v)
{
    if (v->direction > APPC_E_TO_A || v->char_set > APPC_CS_G)
        return rc(&v->hdr, APPC_RC_PARAMETER_CHECK, APPC_SC_BAD_TYPE);
    std::vector<uint8_t> t(v->source, v->source + v->len);
    if (v->direction == APPC_E_TO_A)
        JENP1_FromEBCDIC(t.data(), v->len);
    for (uint8_t ch : t)
        if (!in_set(ch, v->char_set))
            return rc(&v->hdr, APPC_RC_PARAMETER_CHECK, APPC_SC_BAD_CHARACTER);
    if (v->direction == APPC_A_TO_E)
        JENP1_ToEBCDIC(t.data(), v->len);
    memcpy(v->target, t.data(), t.size());
    rc(&v->hdr, APPC_RC_OK);
}

// A scripted result for this verb: true when it was given.
bool scripted(APPC_hdr_t *h)
{
    std::lock_guard<std::mutex> g(E().m);
    for (auto it = E().scripts.begin(); it != E().scripts.end(); ++it) {
        if (it->op != h->opcode)
            continue;
        if (it->skip) {
            --it->skip;
            return false;
        }
        rc(h, it->primary, it->secondary);
        E().scripts.erase(it);
        return true;
    }
    return false;
}

bool running(APPC_hdr_t *h, int state)
{
    if (state == 1)
        return true;
    rc(h, state == 0 ? APPC_RC_NOT_STARTED : APPC_RC_STOPPED);
    return false;
}

int startup(int *state, uint16_t version, APPC_startup_t *data, const char *what)
{
    if (version >> 8 != 1)
        return APPC_SU_VERSION;
    std::lock_guard<std::mutex> g(E().m);
    int r = load_map();
    if (r != APPC_SU_OK)
        return r;
    *state = 1;
    if (data) {
        data->version = 0x0100;
        snprintf(data->description, sizeof data->description, "%s emulation over stream connections", what);
    }
    return APPC_SU_OK;
}

} // namespace
} // namespace appc

using namespace appc;

APPC_API int WinAPPCStartup(uint16_t version, APPC_startup_t *data)
{
    return startup(&E().appc, version, data, "APPC");
}

// Blocked verbs stay blocked: this runs at process end too.
APPC_API int WinAPPCCleanup(void)
{
    std::lock_guard<std::mutex> g(E().m);
    bool was = E().appc == 1;
    E().appc = 2;
    return was;
}

APPC_API int WinCSVStartup(uint16_t version, APPC_startup_t *data)
{
    return startup(&E().csv, version, data, "Common services");
}

APPC_API int WinCSVCleanup(void)
{
    std::lock_guard<std::mutex> g(E().m);
    bool was = E().csv == 1;
    E().csv = 2;
    return was;
}

APPC_API void APPC(void *verb)
{
    RAS1_ENTRY();
    APPC_hdr_t *h = static_cast<APPC_hdr_t *>(verb);
    if (scripted(h))
        return;
    int state;
    {
        std::lock_guard<std::mutex> g(E().m);
        state = E().appc;
    }
    if (!running(h, state))
        return;
    rc(h, APPC_RC_OK);
    switch (h->opcode) {
    case APPC_V_TP_STARTED: return tp_started(static_cast<APPC_tp_started_t *>(verb));
    case APPC_V_TP_ENDED: return tp_ended(static_cast<APPC_tp_ended_t *>(verb));
    case APPC_V_GET_TP_PROPERTIES: return get_tp_properties(static_cast<APPC_get_tp_properties_t *>(verb));
    case APPC_V_ALLOCATE: return allocate(static_cast<APPC_allocate_t *>(verb));
    case APPC_V_RECEIVE_ALLOCATE: return receive_allocate(static_cast<APPC_receive_allocate_t *>(verb));
    case APPC_V_CNOS: return cnos(static_cast<APPC_cnos_t *>(verb));
    default: break;
    }
    APPC_conv_t *v = static_cast<APPC_conv_t *>(verb);
    switch (h->opcode) {
    case APPC_V_SEND_DATA: case APPC_V_RECEIVE_AND_WAIT: case APPC_V_FLUSH: case APPC_V_CONFIRM:
    case APPC_V_CONFIRMED: case APPC_V_PREPARE_TO_RECEIVE: case APPC_V_DEALLOCATE: case APPC_V_REQUEST_TO_SEND:
        break;
    default:
        return rc(h, APPC_RC_PARAMETER_CHECK, APPC_SC_BAD_VERB);
    }
    conv_p c = conversation(v);
    if (!c)
        return;
    switch (h->opcode) {
    case APPC_V_SEND_DATA: return send_data(static_cast<APPC_send_data_t *>(verb), c);
    case APPC_V_RECEIVE_AND_WAIT: return receive_and_wait(static_cast<APPC_receive_and_wait_t *>(verb), c);
    case APPC_V_FLUSH: return flush(v, c);
    case APPC_V_CONFIRM: return confirm(static_cast<APPC_confirm_t *>(verb), c);
    case APPC_V_CONFIRMED: return confirmed(v, c);
    case APPC_V_PREPARE_TO_RECEIVE: return prepare_to_receive(static_cast<APPC_prepare_to_receive_t *>(verb), c);
    case APPC_V_DEALLOCATE: return deallocate(static_cast<APPC_deallocate_t *>(verb), c);
    case APPC_V_REQUEST_TO_SEND: return request_to_send(v, c);
    }
}

APPC_API void ACSSVC_C(void *verb)
{
    APPC_hdr_t *h = static_cast<APPC_hdr_t *>(verb);
    if (scripted(h))
        return;
    int state;
    {
        std::lock_guard<std::mutex> g(E().m);
        state = E().csv;
    }
    if (!running(h, state))
        return;
    if (h->opcode != APPC_V_CONVERT)
        return rc(h, APPC_RC_PARAMETER_CHECK, APPC_SC_BAD_VERB);
    convert(static_cast<APPC_convert_t *>(verb));
}

APPC_API void APPC_Script(uint16_t opcode, uint16_t primary, uint32_t secondary, uint32_t skip)
{
    std::lock_guard<std::mutex> g(E().m);
    E().scripts.push_back({opcode, primary, secondary, skip});
}

APPC_API void APPC_ScriptClear(void)
{
    std::lock_guard<std::mutex> g(E().m);
    E().scripts.clear();
}
