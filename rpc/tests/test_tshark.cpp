// The header against an independent reader: one request, a response in two
// fragments and a FACK are built with the packet layer, written as a hex
// dump, wrapped into UDP datagrams by text2pcap and read back by tshark;
// the fields tshark finds must be those that were built. Skipped, with a
// message, when tshark or text2pcap is not installed.
#include "jqt1.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The program's path when it is on PATH, else empty.
std::string on_path(const std::string &name)
{
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// Every number of a text in decimal, one line per input line.
std::string numbers(const std::string &text)
{
    std::string out;
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::stringstream fields(line);
        std::string f;
        while (std::getline(fields, f, '\t'))
            out += std::to_string(strtoul(f.c_str(), nullptr, 0)) + " ";
        out += "\n";
    }
    return out;
}

struct built {
    std::vector<uint8_t> bytes;
    std::string fields;   // what tshark is expected to print for it
};

void hexdump(std::ostream &out, const std::vector<uint8_t> &bytes)
{
    char line[24];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) {
            snprintf(line, sizeof line, "%s%06zx", i ? "\n" : "", i);
            out << line;
        }
        snprintf(line, sizeof line, " %02x", bytes[i]);
        out << line;
    }
    out << "\n\n";
}

TEST(RpcTshark, HeadersReadBackAsBuilt)
{
    std::string tshark = on_path("tshark"), text2pcap = on_path("text2pcap");
    if (tshark.empty() || text2pcap.empty())
        GTEST_SKIP() << "tshark or text2pcap not installed (packages tshark, wireshark-common): header cross-check skipped";

    uuid__t object = {}, itf = {}, act = {};
    uuid__gen(&object);
    uuid__gen(&itf);
    uuid__gen(&act);
    auto header = [&](uint8_t type, uint8_t flags, uint32_t seq, uint16_t op, uint16_t ahint) {
        rpc__pkt_hdr_t h = {};
        h.rpc_vers = 4;
        h.ptype = type;
        h.flags = flags;
        h.drep[0] = 0x10;
        h.object = object;
        h.if_id = itf;
        h.actuid = act;
        h.if_vers = 1;
        h.seq = seq;
        h.opnum = op;
        h.ihint = 0xFFFF;
        h.ahint = ahint;
        return h;
    };
    std::vector<built> packets;

    // A request of 40 bytes.
    {
        std::vector<uint8_t> p(80 + 40, 0x5A);
        rpc__pkt_hdr_t h = header(JQTR_PT_REQUEST, JQTR_PF_BLAST | JQTR_PF_IDEMPOTENT, 7, 3, 0xFFFF);
        h.len = 40;
        memcpy(p.data(), &h, 80);
        packets.push_back({p, "0\t7\t3\t0xffff\t0"});
    }
    // A response of 1500 bytes in fragments of 944.
    {
        std::vector<uint8_t> whole(80 + 1500);
        rpc__pkt_hdr_t h = header(JQTR_PT_RESPONSE, 0, 7, 3, 0xFFFE);
        memcpy(whole.data(), &h, 80);
        for (size_t i = 0; i < 1500; ++i)
            whole[80 + i] = (uint8_t)i;
        for (uint32_t n = 0;; ++n) {
            std::vector<uint8_t> frag(80 + 944);
            rpc__pkt_hdr_t *f = reinterpret_cast<rpc__pkt_hdr_t *>(frag.data());
            int last = JQTR0_FillFrag(reinterpret_cast<rpc__pkt_hdr_t *>(whole.data()), 1500, n, 944, f);
            if (!last)
                f->flags |= JQTR_PF_NOFACK;
            frag.resize(80 + f->len);
            packets.push_back({frag, "2\t7\t3\t0xfffe\t" + std::to_string(n)});
            if (last)
                break;
        }
    }
    // A FACK of fragment 0.
    {
        std::vector<uint8_t> p(80);
        rpc__pkt_hdr_t h = header(JQTR_PT_FACK, 0, 7, 3, 0xFFFE);
        h.fragnum = 0;
        memcpy(p.data(), &h, 80);
        packets.push_back({p, "9\t7\t3\t0xfffe\t0"});
    }
    ASSERT_EQ(4u, packets.size());

    {
        std::ofstream out("packets.txt");
        for (const built &b : packets)
            hexdump(out, b.bytes);
    }
    auto wrap = testenv::run({text2pcap, "-q", "-u", "40000,1918", "packets.txt", "packets.pcap"});
    ASSERT_EQ(0, testenv::exit_code(wrap.first)) << wrap.second;

    testenv::options o;
    o.split_error = true;
    // The datagram form on a port other than 135 is found by tshark's heuristics.
    auto read = testenv::run({tshark, "-n", "-r", "packets.pcap", "-T",
                              "fields", "-e", "dcerpc.pkt_type", "-e", "dcerpc.dg_seqnum", "-e", "dcerpc.opnum",
                              "-e", "dcerpc.dg_ahint", "-e", "dcerpc.dg_frag_num"},
                             o);
    ASSERT_EQ(0, testenv::exit_code(read.status)) << read.err;
    // Numbers compared by value: tshark versions differ in hexadecimal or decimal.
    std::string expected;
    for (const built &b : packets)
        expected += numbers(b.fields);
    EXPECT_EQ(expected, numbers(read.out)) << read.out << read.err;
}

} // namespace
