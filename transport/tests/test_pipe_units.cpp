// The pure parts of the pipe protocol, in one process without sockets: the
// XID buffer encoding and decoding through registered vector sets (shortest
// big-endian scalars, EBCDIC texts, bad vector lengths), the EBCDIC tables,
// the port candidates of a pipe family, the default SNA transaction program
// name and the decoding of SNA address texts.
#include <gtest/gtest.h>
#include "../pipes/jenp.h"
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

// A transport block with nothing but vector sets, enough for the XID code.
struct xid_fixture {
    JENP_ptb_t *ptb;
    JENP_csr_t *csr;
    xid_fixture()
    {
        ptb = static_cast<JENP_ptb_t *>(calloc(1, sizeof(JENP_ptb_t)));
        ptb->self = ptb;
        csr = static_cast<JENP_csr_t *>(calloc(1, sizeof(JENP_csr_t) + 128));
        csr->ctx.handle = &ptb->self;
        csr->partner.address = csr->storage;
    }
    ~xid_fixture()
    {
        while (JENP_vset_t *s = ptb->sets) {
            ptb->sets = s->next;
            free(s);
        }
        free(csr);
        free(ptb);
    }
};

// What a test set sends and what it received.
struct recorder {
    uint32_t scalar = 0;
    std::string text;
    std::vector<uint8_t> binary;
    std::vector<std::string> calls;   // "type:len:value" per delivered vector, "begin", "end"
};

uint32_t send_cb(JENP_vctx_t *, JENP_vrec_t *rec, uint32_t type, void *value, uint32_t *length)
{
    recorder *r = static_cast<recorder *>(rec->owner);
    switch (type) {
    case 1: *static_cast<uint32_t *>(value) = r->scalar; return 0;
    case 2: memcpy(value, r->text.data(), r->text.size()); *length = (uint32_t)r->text.size(); return 0;
    case 3: memcpy(value, r->binary.data(), r->binary.size()); *length = (uint32_t)r->binary.size(); return 0;
    case 4: return 1;   // left out
    default: return 0;
    }
}

uint32_t recv_cb(JENP_vctx_t *, JENP_vrec_t *rec, uint32_t type, const uint8_t *data, uint32_t length, uint32_t scalar)
{
    recorder *r = static_cast<recorder *>(rec->owner);
    if (type == JENP_VT_BEGIN)
        r->calls.push_back("begin");
    else if (type == JENP_VT_END)
        r->calls.push_back("end");
    else if (type == 2)
        r->calls.push_back("2:" + std::to_string(length) + ":" + std::string(reinterpret_cast<const char *>(data), length));
    else
        r->calls.push_back(std::to_string(type) + ":" + std::to_string(length) + ":" + std::to_string(scalar));
    return 0;
}

const JENP_vdesc_t test_set[] = {
    {1, 1, 4, JENP_VK_SCALAR},
    {2, 1, 16, JENP_VK_TEXT},
    {3, 2, 4, JENP_VK_BINARY},
    {4, 1, 4, JENP_VK_SCALAR},
};

TEST(PipeXid, ScalarsTravelInTheirShortestBigEndianForm)
{
    struct { uint32_t value; std::vector<uint8_t> bytes; } cases[] = {
        {0, {0x00}}, {1, {0x01}}, {255, {0xFF}}, {256, {0x01, 0x00}}, {4096, {0x10, 0x00}},
        {0x10000, {0x01, 0x00, 0x00}}, {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (auto &c : cases) {
        uint8_t out[4];
        uint32_t n = JENP_EncodeScalar(c.value, out);
        EXPECT_EQ(c.bytes, std::vector<uint8_t>(out, out + n)) << c.value;
    }
}

TEST(PipeXid, BufferCarriesEveryVectorAndComesBackThroughTheSets)
{
    xid_fixture f;
    recorder out;
    out.scalar = 4096;
    out.text = "ABC";
    out.binary = {9, 8, 7};
    ASSERT_EQ(0u, JENP1_RegisterVectors(&f.ptb->self, &out, send_cb, recv_cb, 4, test_set));
    uint8_t buf[JENP_BUFSIZE];
    uint32_t len = 0;
    ASSERT_EQ(0u, JENP_BuildXID(f.csr, buf, sizeof buf, &len));
    // Scalar 4096 as 10 00, the text in EBCDIC, the binary as given, type 4 left out.
    std::vector<uint8_t> want = {4, 1, 0x10, 0x00, 5, 2, 0xC1, 0xC2, 0xC3, 5, 3, 9, 8, 7};
    EXPECT_EQ(want, std::vector<uint8_t>(buf, buf + len));

    recorder in;
    f.ptb->sets->user = &in;
    EXPECT_EQ(0u, JENP_ParseXID(f.csr, buf, len));
    std::vector<std::string> calls = {"begin", "1:2:4096", "2:3:ABC", "3:3:0", "end"};
    EXPECT_EQ(calls, in.calls);
}

TEST(PipeXid, RegistrationRefusesBadCountsAndDuplicateTypes)
{
    xid_fixture f;
    recorder r;
    EXPECT_EQ(JEN1_STC_VECTORCOUNTINVALID, JENP1_RegisterVectors(&f.ptb->self, &r, send_cb, recv_cb, 0, test_set));
    const JENP_vdesc_t dup[] = {{7, 1, 1, JENP_VK_SCALAR}, {7, 1, 1, JENP_VK_SCALAR}};
    EXPECT_EQ(JEN1_STC_DUPLICATEVECTOR, JENP1_RegisterVectors(&f.ptb->self, &r, send_cb, recv_cb, 2, dup));
    EXPECT_EQ(nullptr, f.ptb->sets);
}

// Received buffers, as a raw peer could send them.
TEST(PipeXid, MalformedAndUnexpectedVectors)
{
    struct {
        const char *name;
        std::vector<uint8_t> buffer;
        uint32_t status;
        std::vector<std::string> calls;
    } cases[] = {
        {"length 1 ends the walk", {3, 1, 7, 1, 1}, JEN1_STC_INVALIDXIDBUFFER, {"begin", "1:1:7", "end"}},
        {"length past the end", {3, 1, 7, 9, 1, 0}, JEN1_STC_INVALIDXIDBUFFER, {"begin", "1:1:7", "end"}},
        {"length 0", {0, 1}, JEN1_STC_INVALIDXIDBUFFER, {"begin", "end"}},
        {"scalar of 5 bytes skipped", {7, 1, 1, 2, 3, 4, 5, 3, 1, 6}, 0, {"begin", "1:1:6", "end"}},
        {"binary shorter than its minimum skipped", {3, 3, 1, 3, 1, 2}, 0, {"begin", "1:1:2", "end"}},
        {"unknown type skipped", {4, 99, 1, 2, 3, 1, 5}, 0, {"begin", "1:1:5", "end"}},
        {"empty buffer", {}, 0, {"begin", "end"}},
    };
    for (auto &c : cases) {
        xid_fixture f;
        recorder in;
        ASSERT_EQ(0u, JENP1_RegisterVectors(&f.ptb->self, &in, send_cb, recv_cb, 4, test_set));
        EXPECT_EQ(c.status, JENP_ParseXID(f.csr, c.buffer.data(), (uint32_t)c.buffer.size())) << c.name;
        EXPECT_EQ(c.calls, in.calls) << c.name;
    }
}

TEST(PipeEbcdic, TablesConvertBothWays)
{
    uint8_t abc[] = {'A', 'B', 'C'};
    JENP1_ToEBCDIC(abc, 3);
    EXPECT_EQ(0xC1, abc[0]);
    EXPECT_EQ(0xC2, abc[1]);
    EXPECT_EQ(0xC3, abc[2]);
    struct { uint8_t ebcdic, ascii; } back[] = {{0x15, '\n'}, {0x4F, '|'}, {0x6A, '|'}, {0x5F, '^'}, {0x71, '^'},
                                               {0x40, ' '}, {0xAD, '['}, {0xBD, ']'}};
    for (auto &b : back) {
        uint8_t c = b.ebcdic;
        JENP1_FromEBCDIC(&c, 1);
        EXPECT_EQ(b.ascii, c) << std::hex << int(b.ebcdic);
    }
    uint8_t lf = '\n';
    JENP1_ToEBCDIC(&lf, 1);
    EXPECT_EQ(0x15, lf);
    // Every code but 0xBB and 0xBD survives a round trip.
    for (int i = 0; i < 256; ++i) {
        uint8_t c = (uint8_t)i;
        JENP1_ToEBCDIC(&c, 1);
        JENP1_FromEBCDIC(&c, 1);
        if (i == 0xBB || i == 0xBD)
            EXPECT_NE(i, c);
        else
            EXPECT_EQ(i, c) << i;
    }
}

std::vector<uint32_t> candidates(uint32_t base, uint32_t asked, int32_t skip, int32_t count)
{
    uint32_t first, limit;
    JENBP_Range(base, asked, skip, count, &first, &limit);
    std::vector<uint32_t> out;
    uint32_t p = first;
    do {
        out.push_back(p);
        p = (p + 4096) & 0xFFFF;
        if (p == 0)
            p = 4096;
    } while (p != limit && out.size() < 17);
    return out;
}

TEST(PipePorts, CandidatesOfABasePort)
{
    std::vector<uint32_t> all;
    for (uint32_t m = 1; m <= 15; ++m)
        all.push_back(1918 + m * 4096);
    EXPECT_EQ(all, candidates(1918, 0, -1, -1));
    EXPECT_EQ(6014u, all.front());
    EXPECT_EQ(63358u, all.back());
    EXPECT_EQ((std::vector<uint32_t>{1918}), candidates(1918, 1918, -1, -1));
    EXPECT_EQ((std::vector<uint32_t>{1918 + 2 * 4096, 1918 + 3 * 4096, 1918 + 4 * 4096}), candidates(1918, 0, 2, 3));
    // skip + count beyond 16: count is ignored.
    EXPECT_EQ(14u, candidates(1918, 0, 2, 15).size());
    // A base in the top group wraps to the bottom; 0 becomes 4096.
    EXPECT_EQ(4096u, JENBP_Candidate(61440, 1));
    EXPECT_EQ(1918u + 4096u, JENBP_Candidate(1918 + 15 * 4096, 2));
}

TEST(PipeSna, DefaultTransactionProgramName)
{
    struct { const char *program, *tp; } cases[] = {
        {"9agent", ".AGENT"}, {"agent", "AGENT"}, {"my agent", "MY.AGENT"}, {"a-b_c", "A-B_C"},
    };
    for (auto &c : cases) {
        char out[80];
        JENS1_DefaultTPName(c.program, out, sizeof out);
        EXPECT_STREQ(c.tp, out) << c.program;
    }
    std::string longname(70, 'x');
    char out[80];
    JENS1_DefaultTPName(longname.c_str(), out, sizeof out);
    EXPECT_EQ(65u, strlen(out));
}

TEST(PipeSna, StringsOfAnAddress)
{
    JENS1_epaddr_t a;
    memset(&a, 0x40, sizeof a);
    memcpy(a.netid, "\xD5\xC5\xE3", 3);          // NET
    memcpy(a.luname, "\xD3\xE4\xF1\xF2\xF3\xF4\xF5\xF6", 8);   // LU123456, no blank
    memcpy(a.tpname, "\x4B\xC1\xC7", 3);          // .AG
    JEN1_caddr_t ca = {sizeof a, reinterpret_cast<uint8_t *>(&a)};
    JENS1_strings_t s;
    JENS1_GetStrings(&ca, &s);
    EXPECT_EQ(3u, s.netid_len);
    EXPECT_EQ(std::string("NET     "), std::string(s.netid, 8));
    EXPECT_EQ(8u, s.luname_len);
    EXPECT_EQ(std::string("LU123456"), std::string(s.luname, 8));
    EXPECT_EQ(0u, s.mode_len);
    EXPECT_EQ(3u, s.tpname_len);
    EXPECT_EQ(std::string(".AG"), std::string(s.tpname, 3));
}

// --- settings, each case in a process of its own ------------------------------------

struct setting_case {
    const char *name, *value;
    uint32_t setup, rxlimit;
};

class PipeSettings : public testing::TestWithParam<setting_case> {};

TEST_P(PipeSettings, SetupTimeOutAndReceiveLimit)
{
    const setting_case &c = GetParam();
    setenv(c.name, c.value, 1);
    JENP_process_t *p = JENP_ProcessConstructor(nullptr);
    EXPECT_EQ(c.setup, p->setup_timeout);
    EXPECT_EQ(c.rxlimit, p->rxlimit);
}

INSTANTIATE_TEST_SUITE_P(Values, PipeSettings,
                         testing::Values(setting_case{"JQTFP_PIPESETUP", "29", 300, 4096},
                                         setting_case{"JQTFP_PIPESETUP", "30", 30, 4096},
                                         setting_case{"JQTFC_PIPESETUP", "600", 600, 4096},
                                         setting_case{"JXEBS_PIPESETUP", "601", 300, 4096},
                                         setting_case{"JQTFP_RXLIMIT", "1024", 300, 4096},
                                         setting_case{"JQTFP_RXLIMIT", "1025", 300, 1025}),
                         [](const testing::TestParamInfo<setting_case> &i) { return std::to_string(i.index); });

struct sna_case {
    const char *file;                   // first line of JXEBSAFP, or none
    std::vector<std::string> env;
    const char *alias, *mode, *tpname;  // expected; all empty when refused
};

class SnaSettings : public testing::TestWithParam<sna_case> {};

TEST_P(SnaSettings, FileThenEnvironment)
{
    const sna_case &c = GetParam();
    if (c.file) {
        FILE *f = fopen("JXEBSAFP", "w");
        ASSERT_NE(nullptr, f);
        fprintf(f, "%s\n", c.file);
        fclose(f);
    }
    for (auto &kv : c.env) {
        size_t eq = kv.find('=');
        setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
    JENS1_settings_t *s = JENS1_Settings();
    EXPECT_STREQ(c.alias, s->alias);
    auto field = [](const char *p, uint32_t len) { return std::string(p, len); };
    EXPECT_EQ(c.mode, field(s->mode, s->mode_len));
    EXPECT_EQ(c.tpname, field(s->tpname, s->tpname_len));
    if (s->mode_len) {
        EXPECT_EQ(std::string(8 - s->mode_len, ' '), field(s->mode + s->mode_len, 8 - s->mode_len));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SnaSettings,
                         testing::Values(sna_case{"LUA1 MYTP MODEX", {}, "LUA1", "MODEX", "MYTP"},
                                         sna_case{"LUA1 MYTP", {}, "LUA1", "JENPMODE", "MYTP"},
                                         sna_case{"LUA1 MYTP MODEX", {"JQTFP_TPNAME=ENVTP", "JXEBS_MODE=M2"}, "LUA1",
                                                  "M2", "ENVTP"},
                                         sna_case{nullptr, {"JQTFP_ALIAS=NINECHARS"}, "", "", ""},
                                         sna_case{nullptr, {"JQTFP_MODE=NINECHARS"}, "", "", ""}),
                         [](const testing::TestParamInfo<sna_case> &i) { return std::to_string(i.index); });

} // namespace
