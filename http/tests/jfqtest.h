// Helpers of the HTTP library's tests: a bare activity on a connection block
// whose output is captured buffer by buffer, feeding bytes to the parser in
// pieces, and the python peers (the raw responder of tests/peers and
// "python3 -m http.server") started on ports they choose themselves.
#pragma once
#include <gtest/gtest.h>

#include "jfq0.h"
#include "testenv.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace jfqtest {

// The developer's own HTTP settings never reach a test: removed before the
// test program's main runs.
inline const bool settings_scrubbed = [] {
    std::vector<std::string> names;
    for (char **e = environ; *e; ++e)
        if (strncmp(*e, "JFQ", 3) == 0)
            names.emplace_back(*e, strcspn(*e, "="));
    for (const auto &n : names)
        unsetenv(n.c_str());
    return true;
}();

// One activity with its connection block; every buffer the activity
// flushes is kept (data, and whether it was marked the message's last).
struct activity {
    JFQ0_activity_t act{};
    JFQ0_acb_t acb{};
    std::vector<std::string> sent;
    std::vector<bool> last;

    explicit activity(int32_t version = 2, bool server = false)
    {
        EXPECT_EQ(0u, JFQ0_InitActivity(&act, &acb, this, version, capture, this));
        if (server)
            act.flags |= JFQ0_AF_SERVER;
    }
    ~activity()
    {
        JFQ0_EndActivity(&act);
        JFQ0_ClearConnection(&acb);
    }
    activity(const activity &) = delete;
    activity &operator=(const activity &) = delete;

    JFQ1_activity_t handle() { return &act; }
    std::string wire() const
    {
        std::string all;
        for (const auto &s : sent)
            all += s;
        return all;
    }
    // The stored value of a header code (the newest), "" when none.
    std::string header(JFQ1_hdr_t code, uint32_t *count = nullptr) const
    {
        if (count)
            *count = act.bycode[code].count;
        const char *v = JFQ1_HeaderValue(&act.headers, code);
        return v ? v : "";
    }
    // The entity bytes the parser collected in the connection block.
    std::string collected() const
    {
        std::string all;
        for (JEN1_buffer_t *b = acb.in_head; b; b = b->chain)
            all.append(reinterpret_cast<const char *>(b->data), b->length);
        return all;
    }

    static JFQ1_stc_t capture(JFQ0_activity_t *, JEN1_buffer_t *b, void *arg)
    {
        activity *self = static_cast<activity *>(arg);
        self->sent.emplace_back(reinterpret_cast<const char *>(b->data), b->length);
        self->last.push_back(b->capacity == 0);
        JEN1_FreeBuffer(b);
        return 0;
    }
};

// Feeds the pieces to the parser one transport buffer each, doing what a
// caller does with a start line (state 1) and calling again while a buffer
// holds bytes. Returns the first status other than NOTREADY and 0, or
// NOTREADY when the pieces ran out.
inline JFQ1_stc_t feed(activity &a, const std::vector<std::string> &pieces)
{
    JFQ0_cdb_t *cdb = JFQ0_CDB();
    for (const std::string &p : pieces) {
        JEN1_buffer_t *b = nullptr;
        EXPECT_EQ(0u, JEN1_GetBuffer(&b, cdb->pool, (uint32_t)p.size()));
        memcpy(b->data, p.data(), p.size());
        b->length = (uint32_t)p.size();
        uint8_t *base = b->data;
        JFQ1_stc_t st = JFQ1_STC_NOTREADY;
        while (b->length) {
            const JFQ0_hte_t *h = nullptr;
            st = JFQ0_Receive(cdb, &a.acb, &a.act, b, &h);
            if (st == 0 && a.acb.state == JFQ0_PS_START)
                a.acb.state = JFQ0_PS_HEADERS;
            else if (st != JFQ1_STC_NOTREADY && st != 0)
                break;
        }
        b->data = base;
        JEN1_FreeBuffer(b);
        if (st != JFQ1_STC_NOTREADY && st != 0)
            return st;
    }
    return JFQ1_STC_NOTREADY;
}

// The message cut into pieces of at most n bytes.
inline std::vector<std::string> pieces(const std::string &msg, size_t n)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < msg.size(); i += n)
        out.push_back(msg.substr(i, n));
    return out;
}

inline std::string status_name(JFQ1_stc_t st)
{
    JFQ1_querystatus_t q;
    if (JFQ1_QueryStatus(sizeof q, &q, st) != 0)
        return "?";
    return std::string(q.symbol, q.symbol_length);
}

// A python peer that reports its port on its output as "<tag> N".
struct peer {
    testenv::process proc;
    uint32_t port = 0;

    bool start(const std::vector<std::string> &argv, const std::string &tag, const std::string &cwd = "")
    {
        if (!proc.start(argv, {"PYTHONUNBUFFERED=1"}, cwd))
            return false;
        if (!proc.wait_for(tag))
            return false;
        const std::string &o = proc.output();
        size_t at = o.find(tag) + tag.size();
        port = (uint32_t)std::strtoul(o.c_str() + at, nullptr, 10);
        return port != 0;
    }
};

// The raw responder of tests/peers.
inline bool start_responder(peer &p, const std::vector<std::string> &args = {})
{
    std::vector<std::string> argv{"python3", std::string(JFQ_TEST_PEERS) + "/responder.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    return p.start(argv, "port ");
}

// "python3 -m http.server" serving `dir` on a port of its choosing.
inline bool start_file_server(peer &p, const std::string &dir)
{
    return p.start({"python3", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir}, " port ");
}

} // namespace jfqtest
