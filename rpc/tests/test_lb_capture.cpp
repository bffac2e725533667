// Broker calls read by an independent reader: an insert, a lookup and a
// query to jqtllbd pass a relay that keeps every packet; tshark must decode
// each request and response as the local-broker interface, version 5, with
// the operation number, the body length of its layout, the idempotent flag
// of the operation and the request's sequence number on its response.
// Skipped, with a message, when tshark or text2pcap is not installed.
#include "lb_fixture.h"
#include "rpc_fixture.h"

#include <set>

namespace {

TEST(BrokerCapture, CallHeadersDecodedAsTheLocalBrokerInterface)
{
    std::string tshark = rpctest::on_path("tshark"), text2pcap = rpctest::on_path("text2pcap");
    if (tshark.empty() || text2pcap.empty())
        GTEST_SKIP() << "tshark or text2pcap not installed (packages tshark, wireshark-common): capture check skipped";
    uint16_t port = jentest::free_port(SOCK_DGRAM);
    ASSERT_NE(0, port);
    lbtest::settings(port);
    lbtest::Broker llb;
    ASSERT_TRUE(llb.start("jqtllbd", port)) << llb.p.output();

    std::vector<std::vector<uint8_t>> packets;
    {
        rpctest::Relay relay(port, nullptr);
        uint32_t len, st = 0;
        socket__addr_t to = lbtest::loopback(relay.port, &len);
        JQTC_handle_t *h = rpc__bind(&uuid__nil, &to, len, &st);
        ASSERT_NE(nullptr, h);
        lb__entry_t e{};
        e.interface_ = lbtest::make_uuid(3);
        strcpy(e.annotation, "captured");
        socket__addr_t a = lbtest::loopback(40001, &e.saddr_len);
        memcpy(e.saddr, a.bytes, LB_SADDR);
        lb__entry_t found[JQTL_BATCH];
        uint32_t eh = 0, n = 0, result = 0;
        lb__info_t info;
        char none[LB_ANNOTATION] = {};
        ASSERT_EQ(0u, rpctest::guarded([&] {
            JQTIL5__insert(h, &e, &st);
            EXPECT_EQ(0u, st);
            JQTIL5__lookup(h, &uuid__nil, &uuid__nil, &e.interface_, none, &eh, JQTL_BATCH, &n, found, &st);
            EXPECT_EQ(1u, n);
            JQTIL5__query(h, nullptr, &result, &info, &st);
        }));
        rpc__free_handle(h, &st);
        std::lock_guard<std::mutex> g(relay.m);
        packets = relay.packets;
    }
    rpctest::write_hexdump("lb_capture.txt", packets);
    auto wrap = testenv::run({text2pcap, "-q", "-u", "40000,1918", "lb_capture.txt", "lb_capture.pcap"});
    ASSERT_EQ(0, testenv::exit_code(wrap.first)) << wrap.second;
    testenv::options o;
    o.split_error = true;
    testenv::result t = testenv::run({tshark, "-r", "lb_capture.pcap", "-T", "fields", "-E", "separator=,", "-e",
                                      "dcerpc.pkt_type", "-e", "dcerpc.dg_if_id", "-e", "dcerpc.dg_if_ver", "-e",
                                      "dcerpc.opnum", "-e", "dcerpc.dg_frag_len", "-e", "dcerpc.dg_flags1_idempotent",
                                      "-e", "dcerpc.dg_seqnum"},
                                     o);
    ASSERT_EQ(0, testenv::exit_code(t.status)) << t.err;

    // Requests and responses of the broker interface, each once (a
    // retransmission repeats its line); the sequence of each response is
    // replaced by "=" when it is its request's.
    const std::string llb_if = "5b725253-c120-0000-0281-00c866000000";
    std::vector<std::string> got;
    std::set<std::string> seen;
    std::string request_seq;
    std::stringstream lines(t.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(llb_if) == std::string::npos || !(line[0] == '0' || line[0] == '2') || !seen.insert(line).second)
            continue;
        size_t cut = line.rfind(',');
        std::string seq = line.substr(cut + 1);
        if (line[0] == '0')
            request_seq = seq;
        got.push_back(line.substr(0, cut + 1) + (line[0] == '2' && seq == request_seq ? "=" : seq));
    }
    auto row = [&](int type, int op, int length, bool idempotent, const std::string &seq) {
        return std::to_string(type) + "," + llb_if + ",5," + std::to_string(op) + "," + std::to_string(length) + "," +
               (idempotent ? "1" : "0") + "," + seq;
    };
    auto seq_of = [&](size_t k) {
        std::string l = got.size() > k ? got[k] : "";
        return l.substr(l.rfind(',') + 1);
    };
    std::vector<std::string> want = {
        row(0, 0, 224, false, seq_of(0)), row(2, 0, 4, false, "="),
        row(0, 2, 120, true, seq_of(2)),  row(2, 2, 16 + 224, false, "="),
        row(0, 3, 32, true, seq_of(4)),   row(2, 3, 140, false, "="),
    };
    EXPECT_EQ(want, got) << t.out;
}

} // namespace
