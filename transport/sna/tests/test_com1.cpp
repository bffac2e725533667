// The conversation library and the SNA pipe provider over the APPC
// emulation in one process: the verb-result classes, bad arguments,
// the buffer pool, conversations between two local LUs over socket pairs,
// and what a receive makes of each way a partner can hand back the turn or
// end the conversation. Scripted verb results stand in for the failures a
// partner cannot be made to produce.
#include <gtest/gtest.h>
#include "jenc.h"
#include "bss1.h"
#include "loopback_ports.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <future>
#include <string>
#include <thread>

namespace {

// Two LUs reachable only in this process, and one on a TCP port of its own.
void configure()
{
    FILE *f = fopen("appc.map", "w");
    ASSERT_TRUE(f);
    fputs("# test LUs\nlu LUA NETA.LUA -\nlu LUB NETA.LUB -\nlu LUT NETA.LUT 127.0.0.1:0\n", f);
    fclose(f);
    setenv("APPC_MAP", "appc.map", 1);
    APPC_ScriptClear();
}

RES1_handle_t local_lu(const char *alias)
{
    RES1_handle_t lu = 0;
    EXPECT_EQ(0u, COM1_CreateLocalLu(&lu, alias, (uint32_t)strlen(alias)));
    return lu;
}

// An outbound conversation from `lu` to `partner`'s TP `tp` (sync level 1).
RES1_handle_t outbound(RES1_handle_t lu, const char *partner, const char *tp, uint32_t *status = nullptr)
{
    RES1_handle_t conv = 0;
    EXPECT_EQ(0u, COM1_CreateConversation(lu, &conv, nullptr));
    EXPECT_EQ(0u, COM1_SetSyncLevel(conv, 1));
    EXPECT_EQ(0u, COM1_SetPartnerLuName(conv, partner, (uint32_t)strlen(partner)));
    EXPECT_EQ(0u, COM1_SetModeName(conv, "mode1", 5));
    EXPECT_EQ(0u, COM1_SetTpName(conv, tp, (uint32_t)strlen(tp)));
    uint32_t st = COM1_Allocate(conv);
    if (status)
        *status = st;
    else
        EXPECT_EQ(0u, st);
    return conv;
}

// The partner's side of a conversation, driven by raw verbs: it takes the
// attach waiting on LUB for `tp`.
struct raw_partner {
    uint8_t tp_id[8] = {};
    uint32_t conv_id = 0;

    explicit raw_partner(const char *tp)
    {
        APPC_receive_allocate_t v = {};
        v.hdr.opcode = APPC_V_RECEIVE_ALLOCATE;
        memcpy(v.lu_alias, "LUB     ", 8);
        memset(v.tp_name, ' ', 64);
        memcpy(v.tp_name, tp, strlen(tp));
        JENP1_ToEBCDIC(v.tp_name, 64);
        APPC(&v);
        EXPECT_EQ(0, v.hdr.primary_rc);
        memcpy(tp_id, v.tp_id, 8);
        conv_id = v.conv_id;
    }
    template <typename V> uint16_t verb(V &v, uint16_t code)
    {
        APPC_conv_t *c = reinterpret_cast<APPC_conv_t *>(&v);
        c->hdr.opcode = code;
        c->hdr.opext = APPC_MAPPED;
        memcpy(c->tp_id, tp_id, 8);
        c->conv_id = conv_id;
        APPC(&v);
        return c->hdr.primary_rc;
    }
    uint16_t send(const std::string &data)
    {
        APPC_send_data_t v = {};
        v.dlen = (uint32_t)data.size();
        v.dptr = reinterpret_cast<const uint8_t *>(data.data());
        return verb(v, APPC_V_SEND_DATA);
    }
    // Receives one unit: {data, what received}.
    std::pair<std::string, uint16_t> receive(uint32_t max = 4096)
    {
        std::string buf(max, '\0');
        APPC_receive_and_wait_t v = {};
        v.max_len = max;
        v.dptr = reinterpret_cast<uint8_t *>(buf.data());
        v.rtn_status = 1;
        EXPECT_EQ(0, verb(v, APPC_V_RECEIVE_AND_WAIT));
        buf.resize(v.dlen);
        return {buf, v.what_rcvd};
    }
    uint16_t control(uint16_t code, uint8_t type)
    {
        APPC_deallocate_t v = {};
        v.dealloc_type = type;   // PREPARE_TO_RECEIVE's type sits in the same place
        return verb(v, code);
    }
};

// A pipe channel's context for the provider's operations.
struct channel {
    RES1_handle_t lu;
    JENA_channel_t area = {};
    JENP_vctx_t ctx = {};
    explicit channel(RES1_handle_t l) : lu(l)
    {
        ctx.transport_area = &lu;
        ctx.channel_area = &area;
    }
};

// An SNA address in EBCDIC, as the pipe layer hands it over.
JENS1_epaddr_t sna_address(const char *net, const char *lu, const char *mode, const char *tp)
{
    JENS1_epaddr_t a;
    memset(&a, ' ', sizeof a);
    a.endpoint[0] = a.endpoint[1] = 0;
    memcpy(a.netid, net, strlen(net));
    memcpy(a.luname, lu, strlen(lu));
    memcpy(a.mode, mode, strlen(mode));
    memcpy(a.tpname, tp, strlen(tp));
    JENP1_ToEBCDIC(a.netid, 88);
    return a;
}

bool alive(RES1_handle_t conv) { return COM1_SetSyncLevel(conv, 1) == 0; }

TEST(Com1Verbs, ResultClasses)
{
    // Before the emulation is started every verb answers "not started".
    JENC_verb_t v = {};
    EXPECT_EQ(COM1_UNAVAILABLE, JENC_CallAPPC(&v, APPC_V_TP_STARTED));
    EXPECT_EQ(APPC_RC_NOT_STARTED, v.hdr.primary_rc);

    const struct {
        uint16_t verb, primary;
        uint32_t secondary, cls;
    } cases[] = {
        {APPC_V_SEND_DATA, 0x0000, 0x12345678, 0},
        {APPC_V_SEND_DATA, 0x0009, 0, 10},
        {APPC_V_RECEIVE_AND_WAIT, 0x0009, 0x00000001, 10},
        {APPC_V_RECEIVE_ALLOCATE, 0x0002, 0x00000506, 10},
        {APPC_V_RECEIVE_ALLOCATE, 0x0002, 0x00000509, 9},
        {APPC_V_ALLOCATE, 0x0002, 0x00000506, 9},
        {APPC_V_ALLOCATE, 0xF003, 0, 8},
        {APPC_V_FLUSH, 0xF004, 0, 8},
        {APPC_V_TEST_RTS, 0x0014, 0, 10},
        {APPC_V_SEND_DATA, 0x0014, 0, 9},
        {APPC_V_ALLOCATE, 0x0003, 0x00000004, 9},
        {APPC_V_DEALLOCATE, 0x0006, 0, 9},
    };
    for (const auto &c : cases) {
        APPC_Script(c.verb, c.primary, c.secondary, 0);
        JENC_verb_t b = {};
        EXPECT_EQ(c.cls, JENC_CallAPPC(&b, c.verb)) << "verb " << c.verb << " primary " << std::hex << c.primary
                                                     << " secondary " << c.secondary;
    }
}

TEST(Com1Verbs, ConvertKeepsToItsCharacterSets)
{
    configure();
    ASSERT_EQ(0, WinCSVStartup(0x0100, nullptr));
    const struct {
        const char *text;
        uint8_t set;
        uint32_t result;
        const char *back;   // after a round trip
    } cases[] = {
        {"mode1", APPC_CS_A, 0, "MODE1"},            // set A is upper-cased first
        {"NET.lu_x/1", APPC_CS_AE, 0, "NET.lu_x/1"},
        {"NET.LU", APPC_CS_A, 1, nullptr},           // no '.' in set A
        {"TP-NAME", APPC_CS_AE, 1, nullptr},
    };
    for (const auto &c : cases) {
        std::string t = c.text;
        EXPECT_EQ(c.result, JENC_TranslateBuffer(t.data(), (uint32_t)t.size(), APPC_A_TO_E, c.set)) << c.text;
        if (!c.back)
            continue;
        EXPECT_EQ(0u, JENC_TranslateBuffer(t.data(), (uint32_t)t.size(), APPC_E_TO_A, c.set));
        EXPECT_EQ(c.back, t);
    }
}

TEST(Com1Buffers, SmallestSizeThatHolds)
{
    configure();
    const struct {
        uint32_t want, size;
    } cases[] = {{1, 4096}, {4096, 4096}, {4097, 8192}, {16385, 32768}, {65536, 65536}, {65537, 0}, {70000, 0}};
    for (const auto &c : cases) {
        uint32_t size = 0;
        void *b = JENC_GetBuffer(c.want, &size);
        EXPECT_EQ(c.size != 0, b != nullptr) << c.want;
        if (b) {
            EXPECT_EQ(c.size, size) << c.want;
        }
        JENC_FreeBuffer(b);
    }
    // A freed buffer serves the next request of its size.
    void *a = JENC_GetBuffer(5000, nullptr);
    JENC_FreeBuffer(a);
    void *b = JENC_GetBuffer(8000, nullptr);
    EXPECT_EQ(a, b);
    JENC_FreeBuffer(b);
}

TEST(Com1Arguments, BadInputGivesItsStatus)
{
    configure();
    RES1_handle_t lu = 0;
    EXPECT_EQ(COM1_BADARG, COM1_CreateLocalLu(&lu, "ALIAS6789", 9));
    lu = local_lu("LUA");
    char net[8], name[8];
    uint32_t nl = 8, ll = 8;
    ASSERT_EQ(0u, COM1_QueryNetworkInfo(lu, net, &nl, name, &ll));
    EXPECT_EQ("NETA", std::string(net, nl));
    EXPECT_EQ("LUA", std::string(name, ll));
    nl = 3;
    EXPECT_EQ(COM1_BADARG, COM1_QueryNetworkInfo(lu, net, &nl, name, &ll));
    EXPECT_EQ(COM1_BADLU, COM1_QueryNetworkInfo(lu + 1, net, &nl, name, &ll));

    auto attach = [] {};
    EXPECT_EQ(COM1_BADARG, COM1_DefineLocalTp(lu, "", 0, nullptr, attach));
    EXPECT_EQ(COM1_BADARG, COM1_DefineLocalTp(lu, std::string(65, 'T').c_str(), 65, nullptr, attach));
    EXPECT_EQ(0u, COM1_DefineLocalTp(lu, "TPONE", 5, nullptr, attach));
    EXPECT_EQ(COM1_DUPTP, COM1_DefineLocalTp(lu, "TPONE", 5, nullptr, attach));

    RES1_handle_t conv = 0;
    ASSERT_EQ(0u, COM1_CreateConversation(lu, &conv, nullptr));
    const struct {
        const char *name;
        uint32_t result;
    } partners[] = {
        {"NETA.LUB", 0}, {"LUB", 0}, {"NETWORKID.LU", 1}, {"NET.LUNAME789", 1}, {".LU", 1}, {"ABCDEFGHI", 1},
    };
    for (const auto &p : partners)
        EXPECT_EQ(p.result, COM1_SetPartnerLuName(conv, p.name, (uint32_t)strlen(p.name))) << p.name;
    EXPECT_EQ(COM1_BADARG, COM1_SetTpName(conv, std::string(65, 'T').c_str(), 65));
    EXPECT_EQ(COM1_BADARG, COM1_SetModeName(conv, "LONGMODE9", 9));
    EXPECT_EQ(COM1_BADARG, COM1_SetSyncLevel(conv, 2));

    // No TP name: 6, and no ALLOCATE reaches APPC (the scripted failure
    // stays for the next one).
    APPC_Script(APPC_V_ALLOCATE, 0xF003, 0, 0);
    EXPECT_EQ(COM1_INCOMPLETE, COM1_Allocate(conv));
    JENC_verb_t v = {};
    EXPECT_EQ(COM1_UNAVAILABLE, JENC_CallAPPC(&v, APPC_V_ALLOCATE));

    RES1_handle_t none = 0;
    EXPECT_EQ(COM1_NOINBOUND, COM1_ReceiveAllocate(nullptr, &none));
    EXPECT_EQ(0u, COM1_InitializeSessionLimit(lu, "NETA.LUB", 8, "mode1", 5, 32, 1, 1));
    EXPECT_EQ(COM1_BADARG, COM1_InitializeSessionLimit(lu, "", 0, "mode1", 5, 32, 1, 1));
    EXPECT_EQ(COM1_BADARG, COM1_ResetSessionLimit(lu, "NETWORK8.LUNAME78", 18, "mode1", 5, 1));
    EXPECT_EQ(COM1_BADARG, COM1_ResetSessionLimit(lu, "LUB", 3, "mode.1", 6, 1));
    uint32_t rts = 0;
    EXPECT_EQ(COM1_NOMEMORY, COM1_SendData(conv, std::string(70000, 'x').data(), 70000, &rts));
}

// A TP on LUB that echoes what it receives, turning the conversation round
// after each unit, until its partner ends the conversation.
std::promise<uint32_t> echo_end;
void echo_tp()
{
    RES1_handle_t conv = 0;
    if (COM1_ReceiveAllocate(nullptr, &conv) != 0)
        return echo_end.set_value(99);
    for (;;) {
        char buf[4096];
        uint32_t what, got, status, rts;
        uint32_t rc = COM1_Receive(conv, buf, sizeof buf, &what, &got, &status, &rts);
        if (rc)
            return echo_end.set_value(rc);
        if (COM1_SendData(conv, buf, got, &rts) || COM1_PrepareToReceive(conv))
            return echo_end.set_value(98);
    }
}

TEST(Com1Conversation, EchoBetweenTwoLocalLus)
{
    configure();
    RES1_handle_t a = local_lu("LUA"), b = local_lu("LUB");
    ASSERT_EQ(0u, COM1_DefineLocalTp(b, "ECHO", 4, nullptr, echo_tp));
    for (const char *partner : {"NETA.LUB", "LUB"}) {
        echo_end = {};
        RES1_handle_t conv = outbound(a, partner, "ECHO");
        for (std::string msg : {std::string("hello"), std::string(3000, 'z')}) {
            uint32_t rts = 0;
            ASSERT_EQ(0u, COM1_SendData(conv, msg.data(), (uint32_t)msg.size(), &rts));
            ASSERT_EQ(0u, COM1_PrepareToReceive(conv));
            char buf[4096];
            uint32_t what, got, status;
            ASSERT_EQ(0u, COM1_Receive(conv, buf, sizeof buf, &what, &got, &status, &rts));
            EXPECT_EQ(msg, std::string(buf, got));
            EXPECT_EQ(2u, what);
            EXPECT_EQ(1u, status);   // the turn came back with the data
        }
        EXPECT_EQ(0u, COM1_Deallocate(conv));
        EXPECT_FALSE(alive(conv));
        // The partner's next receive sees the normal end.
        EXPECT_EQ(COM1_DEALLOCATED, echo_end.get_future().get()) << partner;
    }
    // A partner that the map does not know fails the allocation, and the
    // conversation goes with it.
    uint32_t st = 0;
    RES1_handle_t lost = outbound(a, "NOPE", "ECHO", &st);
    EXPECT_EQ(COM1_VERBERROR, st);
    EXPECT_FALSE(alive(lost));
}

TEST(Com1Conversation, TcpLuInTheSameProcess)
{
    configure();
    RES1_handle_t a = local_lu("LUA"), t = local_lu("LUT");
    ASSERT_EQ(0u, COM1_DefineLocalTp(t, "ECHO", 4, nullptr, echo_tp));
    echo_end = {};
    RES1_handle_t conv = outbound(a, "NETA.LUT", "ECHO");
    uint32_t rts = 0, what, got, status;
    ASSERT_EQ(0u, COM1_SendData(conv, "over tcp", 8, &rts));
    ASSERT_EQ(0u, COM1_PrepareToReceive(conv));
    char buf[64];
    ASSERT_EQ(0u, COM1_Receive(conv, buf, sizeof buf, &what, &got, &status, &rts));
    EXPECT_EQ("over tcp", std::string(buf, got));
    EXPECT_EQ(0u, COM1_Deallocate(conv));
    EXPECT_EQ(COM1_DEALLOCATED, echo_end.get_future().get());
}

// What JENA_Receive makes of each way the partner answers a unit of data.
TEST(JenaReceive, PartnerStatusesAfterData)
{
    configure();
    RES1_handle_t a = local_lu("LUA");
    local_lu("LUB");
    enum end { TURN, CONFIRM_SEND, CONFIRM_DEALLOC, DEALLOC_FLUSH, DEALLOC_ABEND };
    const struct {
        end how;
        uint32_t result;
        bool conversation_kept;
    } cases[] = {
        {TURN, 0, true}, {CONFIRM_SEND, 0, true}, {CONFIRM_DEALLOC, 0, false}, {DEALLOC_FLUSH, COM1_DEALLOCATED, false},
        {DEALLOC_ABEND, COM1_VERBERROR, false},
    };
    for (const auto &c : cases) {
        channel ch(a);
        ch.area.conversation = outbound(a, "NETA.LUB", "RAWTP");
        RES1_handle_t conv = ch.area.conversation;
        raw_partner p("RAWTP");
        // Data with flags 3: it arrives together with the turn.
        uint8_t hello[] = "ping";
        ASSERT_EQ(0u, JENA_Send(&ch.ctx, hello, 4, JENP_SEND_PUSH | JENP_SEND_TURN));
        auto got = p.receive();
        EXPECT_EQ("ping", got.first);
        EXPECT_EQ(APPC_WR_DATA_COMPLETE | APPC_WR_SEND, got.second);

        // The partner answers; the confirmations wait for this side.
        std::thread partner([&] {
            if (c.how != DEALLOC_FLUSH && c.how != DEALLOC_ABEND) {
                EXPECT_EQ(0, p.send("pong"));
            }
            switch (c.how) {
            case TURN: EXPECT_EQ(0, p.control(APPC_V_PREPARE_TO_RECEIVE, APPC_T_FLUSH)); break;
            case CONFIRM_SEND: EXPECT_EQ(0, p.control(APPC_V_PREPARE_TO_RECEIVE, APPC_T_SYNC_LEVEL)); break;
            case CONFIRM_DEALLOC: EXPECT_EQ(0, p.control(APPC_V_DEALLOCATE, APPC_T_SYNC_LEVEL)); break;
            case DEALLOC_FLUSH: EXPECT_EQ(0, p.control(APPC_V_DEALLOCATE, APPC_T_FLUSH)); break;
            case DEALLOC_ABEND: EXPECT_EQ(0, p.control(APPC_V_DEALLOCATE, APPC_T_ABEND)); break;
            }
        });
        uint8_t buf[64];
        uint32_t len = 0;
        EXPECT_EQ(c.result, JENA_Receive(&ch.ctx, buf, sizeof buf, &len, 0)) << c.how;
        partner.join();
        if (c.result == 0) {
            EXPECT_EQ("pong", std::string(reinterpret_cast<char *>(buf), len)) << c.how;
        }
        EXPECT_EQ(c.conversation_kept, alive(conv)) << c.how;
        if (c.how == CONFIRM_DEALLOC) {
            EXPECT_EQ(0u, ch.area.conversation);
        }
        if (c.conversation_kept) {
            // This side holds the turn now: its data reaches the partner.
            uint8_t more[] = "more";
            EXPECT_EQ(0u, JENA_Send(&ch.ctx, more, 4, JENP_SEND_PUSH));
            EXPECT_EQ("more", p.receive().first);
        }
        // Deleting the channel ends what is left and never fails.
        EXPECT_EQ(0u, JENA_DeleteChannel(&ch.ctx));
        EXPECT_EQ(0u, ch.area.conversation);
        EXPECT_FALSE(alive(conv));
    }
}

TEST(JenaReceive, IncompleteDataIsTracedNotPrinted)
{
    configure();
    RES1_handle_t a = local_lu("LUA");
    local_lu("LUB");
    RES1_handle_t conv = outbound(a, "NETA.LUB", "RAWTP");
    raw_partner p("RAWTP");
    uint32_t rts = 0, what, got, status;
    ASSERT_EQ(0u, COM1_PrepareToReceive(conv));
    p.receive();
    ASSERT_EQ(0, p.send("0123456789"));
    ASSERT_EQ(0, p.control(APPC_V_PREPARE_TO_RECEIVE, APPC_T_FLUSH));
    char buf[6];
    testing::internal::CaptureStdout();
    ASSERT_EQ(0u, COM1_Receive(conv, buf, 6, &what, &got, &status, &rts));
    EXPECT_EQ(1u, what);
    EXPECT_EQ("012345", std::string(buf, got));
    ASSERT_EQ(0u, COM1_Receive(conv, buf, 6, &what, &got, &status, &rts));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(2u, what);
    EXPECT_EQ(1u, status);
    EXPECT_EQ("6789", std::string(buf, got));
}

// A qualified partner name gets three attempts, an alias one; the
// scripted failures left over show how many ALLOCATE verbs were issued.
TEST(Com1Conversation, AllocateRetriesOnlyQualifiedNames)
{
    configure();
    RES1_handle_t a = local_lu("LUA");
    const struct {
        const char *partner;
        uint32_t attempts;
    } cases[] = {{"LUB", 1}, {"NETA.LUB", 3}};
    for (const auto &c : cases) {
        for (uint32_t i = 0; i < c.attempts; ++i)
            APPC_Script(APPC_V_ALLOCATE, APPC_RC_ALLOCATION_ERROR, APPC_SC_UNREACHABLE, 0);
        APPC_Script(APPC_V_ALLOCATE, APPC_RC_PARAMETER_CHECK, 0x4711, 0);
        uint32_t st = 0;
        RES1_handle_t conv = outbound(a, c.partner, "RAWTP", &st);
        EXPECT_EQ(COM1_VERBERROR, st) << c.partner;
        EXPECT_FALSE(alive(conv)) << c.partner;
        JENC_verb_t v = {};
        JENC_CallAPPC(&v, APPC_V_ALLOCATE);
        EXPECT_EQ(0x4711u, v.hdr.secondary_rc) << c.partner;
    }
}

// A TP that counts what it receives until a receive fails.
std::promise<std::pair<std::string, uint32_t>> sink_end;
void sink_tp()
{
    RES1_handle_t conv = 0;
    if (COM1_ReceiveAllocate(nullptr, &conv) != 0)
        return sink_end.set_value({"", 99});
    std::string all;
    for (;;) {
        char buf[4096];
        uint32_t what, got, status, rts;
        uint32_t rc = COM1_Receive(conv, buf, sizeof buf, &what, &got, &status, &rts);
        if (rc)
            return sink_end.set_value({all, rc});
        all.append(buf, got);
    }
}

std::string record(uint8_t type, const std::string &payload)
{
    uint32_t n = (uint32_t)payload.size();
    std::string r = {(char)type, 0, 0, 0, (char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
    return r + payload;
}

std::string ebcdic(const std::string &text, size_t size)
{
    std::string f(size, ' ');
    f.replace(0, text.size(), text);
    JENP1_ToEBCDIC(f.data(), (uint32_t)size);
    return f;
}

// A partner over TCP that attaches, sends one unit and goes away without
// ending the conversation; and one that names an LU the map does not know.
TEST(Com1Conversation, PartnersOverTcpThatVanishOrAreUnknown)
{
    uint16_t port = jentest::quiet_port();
    FILE *f = fopen("appc.map", "w");
    fprintf(f, "lu LUA NETA.LUA -\nlu LUT NETA.LUT 127.0.0.1:%u\n", port);
    fclose(f);
    setenv("APPC_MAP", "appc.map", 1);
    RES1_handle_t t = local_lu("LUT");
    ASSERT_EQ(0u, COM1_DefineLocalTp(t, "SINK", 4, nullptr, sink_tp));
    for (const char *caller : {"NETA.LUA", "NETX.LUX"}) {
        sink_end = {};
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = jentest::loopback(port);
        ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a));
        std::string out = record(1, std::string(1, '\1') + ebcdic("SINK", 64) + ebcdic("MODE1", 8) +
                                        ebcdic(caller, 17)) +
                          record(2, "abc");
        ASSERT_EQ((ssize_t)out.size(), write(fd, out.data(), out.size()));
        if (std::string(caller) == "NETA.LUA") {
            close(fd);
            auto end = sink_end.get_future().get();
            EXPECT_EQ("abc", end.first);
            EXPECT_EQ(COM1_VERBERROR, end.second);
        } else {
            // Refused at once, with the reason in the record.
            char in[12] = {};
            ASSERT_EQ(12, recv(fd, in, sizeof in, MSG_WAITALL));
            EXPECT_EQ(10, in[0]);
            EXPECT_EQ(0x04, in[11]);
            EXPECT_EQ(0x02, in[10]);
            close(fd);
        }
    }
}

// A deallocation reported by any conversation verb ends the conversation.
TEST(Com1Conversation, PartnerDeallocationOnAnyVerb)
{
    configure();
    RES1_handle_t a = local_lu("LUA");
    local_lu("LUB");
    const struct {
        uint16_t verb;
        uint32_t result;
        uint32_t (*call)(RES1_handle_t);
    } cases[] = {
        {APPC_V_SEND_DATA, COM1_UNAVAILABLE, [](RES1_handle_t c) { uint32_t r; return COM1_SendData(c, "x", 1, &r); }},
        {APPC_V_FLUSH, COM1_DEALLOCATED, COM1_Flush},
        {APPC_V_PREPARE_TO_RECEIVE, COM1_DEALLOCATED, COM1_PrepareToReceive},
        {APPC_V_CONFIRMED, COM1_UNAVAILABLE, COM1_Confirmed},
        {APPC_V_DEALLOCATE, COM1_DEALLOCATED, COM1_Deallocate},
        {APPC_V_RECEIVE_AND_WAIT, COM1_DEALLOCATED,
         [](RES1_handle_t c) {
             char b[8];
             uint32_t w, g, s, r;
             return COM1_Receive(c, b, 8, &w, &g, &s, &r);
         }},
    };
    for (const auto &c : cases) {
        RES1_handle_t conv = outbound(a, "NETA.LUB", "RAWTP");
        raw_partner p("RAWTP");
        APPC_Script(c.verb, APPC_RC_DEALLOC_NORMAL, 0, 0);
        EXPECT_EQ(c.result, c.call(conv)) << c.verb;
        EXPECT_FALSE(alive(conv)) << c.verb;
        p.control(APPC_V_DEALLOCATE, APPC_T_ABEND);
    }
}

TEST(Com1Conversation, SubsystemStopDestroysTheLu)
{
    configure();
    RES1_handle_t a = local_lu("LUA");
    local_lu("LUB");
    RES1_handle_t conv = outbound(a, "NETA.LUB", "RAWTP");
    APPC_Script(APPC_V_FLUSH, APPC_RC_STOPPED, 0, 0);
    EXPECT_EQ(COM1_UNAVAILABLE, COM1_Flush(conv));
    RES1_handle_t other = 0;
    EXPECT_EQ(COM1_BADLU, COM1_CreateConversation(a, &other, nullptr));
    char net[8], name[8];
    uint32_t nl = 8, ll = 8;
    EXPECT_EQ(COM1_BADLU, COM1_QueryNetworkInfo(a, net, &nl, name, &ll));
}

TEST(JenaOpen, PublishesTheLocalAddress)
{
    configure();
    JENS1_settings_t cfg = {};
    strcpy(cfg.alias, "LUA");
    memcpy(cfg.mode, "MODE1   ", 8);
    cfg.mode_len = 5;
    memset(cfg.tpname, ' ', 64);
    memcpy(cfg.tpname, "PIPETP", 6);
    cfg.tpname_len = 6;
    RES1_handle_t lu = 0;
    JENP_vctx_t ctx = {};
    ctx.transport_area = &lu;
    ctx.user = &cfg;
    uint8_t storage[128];
    JEN1_caddr_t slot = {89, storage};
    JEN1_caddr_t *cursor = &slot;

    // 89 bytes do not hold an address, and no LU is made for it.
    APPC_Script(APPC_V_TP_STARTED, APPC_RC_STOPPED, 0, 0);
    EXPECT_EQ(JEN1_STC_BUFTOOSMALL, JENA_Open(&ctx, 11, 1, &cursor));
    EXPECT_EQ(&slot, cursor);
    JENC_verb_t v = {};
    EXPECT_EQ(COM1_UNAVAILABLE, JENC_CallAPPC(&v, APPC_V_TP_STARTED));

    slot.length = sizeof storage;
    ASSERT_EQ(0u, JENA_Open(&ctx, 11, 1, &cursor));
    EXPECT_EQ(&slot + 1, cursor);
    EXPECT_EQ(90u, slot.length);
    JENS1_strings_t s;
    JENS1_GetStrings(&slot, &s);
    EXPECT_EQ("NETA", std::string(s.netid, s.netid_len));
    EXPECT_EQ("LUA", std::string(s.luname, s.luname_len));
    EXPECT_EQ("MODE1", std::string(s.mode, s.mode_len));
    EXPECT_EQ("PIPETP", std::string(s.tpname, s.tpname_len));
    EXPECT_EQ(0, storage[0]);
    EXPECT_EQ(0, storage[1]);

    // A second open on the same LU alias defines the same TP again.
    cursor = &slot;
    RES1_handle_t second = 0;
    ctx.transport_area = &second;
    EXPECT_EQ(0u, JENA_Open(&ctx, 11, 1, &cursor));
    strcpy(cfg.alias, "NOSUCH");
    cursor = &slot;
    EXPECT_EQ(JEN1_STC_CANTCREATELOCALLU, JENA_Open(&ctx, 11, 1, &cursor));
}

TEST(JenaNewChannel, FailuresLeaveNoConversation)
{
    configure();
    RES1_handle_t a = local_lu("LUA");
    local_lu("LUB");
    channel ch(a);
    JENS1_epaddr_t known = sna_address("NETA", "LUB", "MODE1", "RAWTP");
    JEN1_caddr_t addr = {sizeof known, reinterpret_cast<uint8_t *>(&known)};
    ASSERT_EQ(0u, JENA_NewChannel(&ch.ctx, &addr, nullptr));
    EXPECT_NE(0u, ch.area.conversation);
    raw_partner p("RAWTP");
    EXPECT_EQ(0u, JENA_DeleteChannel(&ch.ctx));

    channel bad(a);
    JENS1_epaddr_t unknown = sna_address("NETA", "LUX", "MODE1", "RAWTP");
    JEN1_caddr_t uaddr = {sizeof unknown, reinterpret_cast<uint8_t *>(&unknown)};
    // A qualified partner name is tried three times before it is given up.
    EXPECT_EQ(JEN1_STC_CANTALLOCATECONVERSATION, JENA_NewChannel(&bad.ctx, &uaddr, nullptr));
    EXPECT_EQ(0u, bad.area.conversation);

    RES1_handle_t dead = 0;
    channel none(dead);
    EXPECT_EQ(JEN1_STC_CANTCREATECONVERSATION, JENA_NewChannel(&none.ctx, &addr, nullptr));
}

} // namespace

namespace {

// An open that fails at the allocation (no TP name to allocate) leaves no
// conversation behind: once the LU is destroyed nothing holds it, so its
// own TP ends.
TEST(JenaNewChannel, AFailedOpenReleasesItsConversation)
{
    configure();
    RES1_handle_t a = local_lu("LUA");
    local_lu("LUB");
    void *data = nullptr;
    ASSERT_EQ(0u, RES1_Use(a, JENC_NewPAB()->lu_class, &data));
    uint8_t tp_id[8];
    memcpy(tp_id, static_cast<JENC_lub_t *>(data)->tp_id, 8);
    RES1_Drop(a);

    channel ch(a);
    JENS1_epaddr_t no_tp = sna_address("NETA", "LUB", "MODE1", "");
    JEN1_caddr_t addr = {sizeof no_tp, reinterpret_cast<uint8_t *>(&no_tp)};
    EXPECT_EQ(JEN1_STC_CANTALLOCATECONVERSATION, JENA_NewChannel(&ch.ctx, &addr, nullptr));
    EXPECT_EQ(0u, ch.area.conversation);

    APPC_Script(APPC_V_CNOS, APPC_RC_NOT_STARTED, 0, 0);
    EXPECT_EQ(COM1_UNAVAILABLE, COM1_InitializeSessionLimit(a, "NETA.LUB", 8, "MODE1", 5, 32, 1, 1));
    APPC_get_tp_properties_t v = {};
    v.hdr.opcode = APPC_V_GET_TP_PROPERTIES;
    memcpy(v.tp_id, tp_id, 8);
    APPC(&v);
    EXPECT_EQ(APPC_RC_PARAMETER_CHECK, v.hdr.primary_rc);
    EXPECT_EQ(APPC_SC_BAD_TP_ID, v.hdr.secondary_rc);
}

} // namespace

namespace {

// Session limits follow the partner's pipe: set when it is created for an
// outgoing call, reset when it is deleted, untouched by other events; a
// failing reset is not the pipe layer's concern.
TEST(JenaPipeStatus, SessionLimitsOnCreateAndDelete)
{
    configure();
    RES1_handle_t a = local_lu("LUA");
    channel ch(a);
    JENS1_epaddr_t peer = sna_address("NETA", "LUB", "MODE1", "RAWTP");
    JENP_pcb_t pcb = {};
    pcb.address = {sizeof peer, reinterpret_cast<uint8_t *>(&peer)};
    for (uint32_t event = 0; event <= 5; ++event) {
        APPC_Script(APPC_V_CNOS, APPC_RC_PARAMETER_CHECK, 0x4711, 0);
        EXPECT_EQ(0u, JENA_PipeStatus(&ch.ctx, &pcb, event));
        JENC_verb_t v = {};
        JENC_CallAPPC(&v, APPC_V_CNOS);
        bool issued = event == JENP_EV_OUTGOING || event == JENP_EV_DELETED;
        EXPECT_EQ(issued ? 0u : 0x4711u, v.hdr.secondary_rc) << event;
    }
}

} // namespace
