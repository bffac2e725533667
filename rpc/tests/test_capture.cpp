// A real exchange read by an independent reader: a call that is not
// idempotent passes a relay, which keeps every packet (the request, the
// server's who-are-you callback, the client's answer, the response); the
// packets are written as a hex dump, wrapped into UDP datagrams by
// text2pcap and read by tshark, which must decode the callback as the
// conversation interface with the call's sequence number. Skipped, with a
// message, when tshark or text2pcap is not installed.
#include "rpc_fixture.h"
#include "testenv.h"

namespace {

TEST(RpcCapture, CallbackDecodedAsTheConversationInterface)
{
    std::string tshark = rpctest::on_path("tshark"), text2pcap = rpctest::on_path("text2pcap");
    if (tshark.empty() || text2pcap.empty())
        GTEST_SKIP() << "tshark or text2pcap not installed (packages tshark, wireshark-common): capture check skipped";
    rpctest::families();
    rpctest::Server s;
    s.start();
    rpctest::Relay r(s.port, nullptr);
    JQTC_handle_t *h = s.bind(r.port);
    char out[echo::TEXT_SIZE];
    uint32_t st = 0;
    ASSERT_EQ(0u, rpctest::guarded([&] { echo::echo(h, "captured", out, &st); }));
    rpc__free_handle(h, &st);
    std::vector<std::vector<uint8_t>> packets;
    {
        std::lock_guard<std::mutex> g(r.m);
        packets = r.packets;
    }
    ASSERT_EQ(4u, packets.size());
    rpctest::write_hexdump("capture.txt", packets);
    auto wrap = testenv::run({text2pcap, "-q", "-u", "40000,1918", "capture.txt", "capture.pcap"});
    ASSERT_EQ(0, testenv::exit_code(wrap.first)) << wrap.second;
    testenv::options o;
    o.split_error = true;
    testenv::result t = testenv::run({tshark, "-r", "capture.pcap", "-T", "fields", "-e", "dcerpc.pkt_type", "-e",
                                      "dcerpc.dg_seqnum", "-e", "conv.opnum", "-e", "conv.who_are_you_resp_seq"},
                                     o);
    ASSERT_EQ(0, testenv::exit_code(t.status)) << t.err;
    // request, who-are-you request, its response with the call's sequence, response.
    uint32_t seq = reinterpret_cast<const rpc__pkt_hdr_t *>(packets[0].data())->seq;
    uint32_t cb = reinterpret_cast<const rpc__pkt_hdr_t *>(packets[1].data())->seq;
    std::string want = "0\t" + std::to_string(seq) + "\t\t\n" + "0\t" + std::to_string(cb) + "\t0\t\n" + "2\t" +
                       std::to_string(cb) + "\t0\t" + std::to_string(seq) + "\n" + "2\t" + std::to_string(seq) +
                       "\t\t\n";
    EXPECT_EQ(want, t.out);
}

} // namespace
