// The gateway configuration document: a table of small documents that must
// fail with their message and status, and the records a good document
// builds (qualified names, inherited attributes, port pools, interface
// flags and endpoints, slot identifiers). Nothing here opens a socket.
#include "../gateway/jenbg.h"
#include "crf1.h"
#include "jentest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string NS = JENBG_NAMESPACE;

uint32_t collect(void *user, const char *text, uint32_t length)
{
    if (text)
        static_cast<std::string *>(user)->append(text, length);
    return 0;
}

struct loaded {
    uint32_t status = 0;
    std::string messages;
    JENBG_gateway_t *gw = nullptr;
    ~loaded() { JENBG_FreeGateway(gw); }
};

void write_file(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs(text.c_str(), f);
    fclose(f);
}

void load_file(const std::string &path, loaded &out)
{
    BSS1_format_t *s = nullptr;
    ASSERT_EQ(0u, BSS1_BeginFormat(&s, collect, &out.messages));
    out.status = JENBG_ConfigurationLoader(path.c_str(), s, &out.gw);
    BSS1_EndFormat(s);
}

void load(const std::string &xml, loaded &out)
{
    write_file("gw.xml", xml);
    load_file("gw.xml", out);
}

// A gateway element of the namespace around the body.
std::string gateway(const std::string &body, const std::string &attrs = "name=\"gw1\"")
{
    return "<?xml version=\"1.0\"?>\n<gateway xmlns=\"" + NS + "\" " + attrs + ">\n" + body + "\n</gateway>\n";
}

// A working zone: a downstream listening proxy under an upstream relay connect.
const std::string good_zone = R"(<zone name="z1">
  <interface name="up" role="connect">
    <bind localport="0">127.0.0.1<connection remoteport="7001">127.0.0.1</connection></bind>
    <interface name="px" role="proxy"><bind service="echo" localport="7002">127.0.0.1</bind></interface>
  </interface>
</zone>)";

struct bad_case {
    const char *what;
    std::string xml;
    uint32_t status;
    const char *message;
};

TEST(GatewayDocument, BadDocumentsReportTheirMessageAndStatus)
{
    const std::string in_zone_a = R"(<zone name="z1"><interface name="up" role=")";
    const std::string in_zone_b = R"("><bind localport="0">127.0.0.1<connection remoteport="7001">127.0.0.1</connection></bind>
      <interface name="px" role="proxy"><bind service="echo" localport="7002">127.0.0.1</bind></interface></interface></zone>)";
    const std::vector<bad_case> cases = {
        {"not well-formed", gateway("<zone name=\"z1\">"), JEN1_STC_XMLDOCUMENTERROR, "Reason"},
        {"file ends inside an element", "<gateway xmlns=\"" + NS + "\" name=\"g\">\n<zone name=\"z\">\n",
         JEN1_STC_XMLDOCUMENTERROR, "XML Error"},
        {"foreign namespace inside", gateway("<x:zone xmlns:x=\"urn:other\" name=\"z\"/>"),
         JEN1_STC_XMLDOCUMENTERROR, "Namespace not recognized: urn:other"},
        {"unknown element", gateway("<zones name=\"z\"/>"), JEN1_STC_XMLDOCUMENTERROR,
         "Element not recognized: zones"},
        {"misplaced element", gateway("<interface name=\"i\" role=\"proxy\"/>"), JEN1_STC_XMLDOCUMENTERROR,
         "Element interface not allowed at gateway"},
        {"top-level non-gateway element of the namespace", "<zone xmlns=\"" + NS + "\" name=\"z\"/>",
         JEN1_STC_XMLDOCUMENTERROR, "Element zone not allowed at ROOT"},
        {"text in a zone", gateway("<zone name=\"z1\">\n  stray</zone>"), JEN1_STC_XMLDOCUMENTERROR,
         "data not allowed within zone near line 3, col 0"},
        {"only foreign elements", "<other xmlns=\"urn:x\"><gateway name=\"g\"/></other>",
         JEN1_STC_NOGATEWAYDEFINITIONS, "did not contain QOV gateway elements"},
        {"gateway without namespace", "<gateway name=\"g\"/>", JEN1_STC_NOGATEWAYDEFINITIONS,
         "did not contain QOV gateway elements"},
        {"missing gateway name", gateway(good_zone, "threads=\"2\""), JEN1_STC_XMLATTRREQUIRED,
         "Attribute 'name' not found"},
        {"name with a leading digit", gateway(good_zone, "name=\"1gw\""), JEN1_STC_XMLDOCUMENTERROR,
         "Name contains illegal characters: \"1gw\""},
        {"name with a blank", gateway(good_zone, "name=\"g w\""), JEN1_STC_XMLDOCUMENTERROR,
         "Name contains illegal characters"},
        {"name of 128 characters", gateway(good_zone, "name=\"" + std::string(128, 'a') + "\""),
         JEN1_STC_XMLDOCUMENTERROR, "Name exceeds 127 characters"},
        {"threads out of range", gateway(good_zone, "name=\"g\" threads=\"0\""), JEN1_STC_XMLATTROUTOFRANGE,
         "Attribute 'threads' out of range: 1<=0<=256"},
        {"maxconn 4097", gateway(good_zone, "name=\"g\" maxconn=\"4097\""), JEN1_STC_XMLATTROUTOFRANGE,
         "Attribute 'maxconn' out of range: 8<=4097<=4096"},
        {"maxconn 10x", gateway(good_zone, "name=\"g\" maxconn=\"10x\""), JEN1_STC_XMLATTRNONNUMERIC,
         "Attribute 'maxconn' value must be numeric: 10x"},
        {"role l is ambiguous", gateway(in_zone_a + "l" + in_zone_b), JEN1_STC_XMLATTRKEYWORDAMBIG,
         "Attribute 'role' value ambiguous: \"l\""},
        {"role that matches nothing", gateway(in_zone_a + "relay" + in_zone_b), JEN1_STC_XMLATTRKEYWORDINVALID,
         "Attribute 'role' value invalid: \"relay\""},
        {"empty role is absent and not inherited",
         gateway(R"(<zone name="z1" role="proxy"><interface name="up" role=""><bind/></interface></zone>)"),
         JEN1_STC_XMLATTRREQUIRED, "Attribute 'role' not found"},
        {"duplicate pool", gateway("<portpool name=\"p\">5000</portpool><portpool name=\"p\">6000</portpool>" +
                                   good_zone),
         JEN1_STC_XMLDOCUMENTERROR, "Port pool \"p\" already declared"},
        {"range of 1026 ports", gateway("<portpool name=\"p\">2000-3025</portpool>" + good_zone),
         JEN1_STC_XMLDOCUMENTERROR, "Port value expression error: 0 < 2000 <= 3025 <= 65535"},
        {"port 0 in a pool", gateway("<portpool name=\"p\">0</portpool>" + good_zone), JEN1_STC_XMLDOCUMENTERROR,
         "Port value expression error: 0 < 0 <= 0 <= 65535"},
        {"reversed range", gateway("<portpool name=\"p\">6000-5000</portpool>" + good_zone),
         JEN1_STC_XMLDOCUMENTERROR, "Port value expression error: 0 < 6000 <= 5000 <= 65535"},
        {"port syntax", gateway("<portpool name=\"p\">abc</portpool>" + good_zone), JEN1_STC_XMLDOCUMENTERROR,
         "Bad port syntax: abc"},
        {"range syntax", gateway("<portpool name=\"p\">5000-</portpool>" + good_zone), JEN1_STC_XMLDOCUMENTERROR,
         "Bad port range syntax: 5000-"},
        {"characters after a port", gateway("<portpool name=\"p\">50x0</portpool>" + good_zone),
         JEN1_STC_XMLDOCUMENTERROR, "Invalid numeric expression: 50x0"},
        {"empty pool", gateway("<portpool name=\"p\"> </portpool>" + good_zone), JEN1_STC_XMLDOCUMENTERROR,
         "Port pool contains no values"},
        {"gateway without zones", gateway("<portpool name=\"p\">5000</portpool>"), JEN1_STC_NOZONESINGATEWAY,
         "Gateway \"gw1\" contains no zones"},
        {"zone without interfaces", gateway("<zone name=\"z1\"/>"), JEN1_STC_NOINTERFACESINZONE,
         "Zone \"z1.gw1\" contains no interfaces"},
        {"upstream without downstream",
         gateway(R"(<zone name="z1"><interface name="up" role="listen"><bind localport="7001">127.0.0.1</bind></interface></zone>)"),
         JEN1_STC_NODOWNSTREAMINTERFACES, "Interface \"up.z1.gw1\" contains no downstream interfaces"},
        {"outbound binding without connection",
         gateway(R"(<zone name="z1"><interface name="up" role="connect"><bind>127.0.0.1</bind>
           <interface name="px" role="proxy"><bind service="s" localport="7002">127.0.0.1</bind></interface></interface></zone>)"),
         JEN1_STC_NEEDCONNECTIONTAG, "Connection markup omitted"},
        {"listening bind without port",
         gateway(R"(<zone name="z1"><interface name="up" role="proxy"><bind service="s"><connection remoteport="80">127.0.0.1</connection></bind>
           <interface name="l" role="listen"><bind>10.0.0.1</bind></interface></interface></zone>)"),
         JEN1_STC_ENDPOINTREQUIRED, "Ephemeral (0) localport not allowed"},
        {"remote without port",
         gateway(R"(<zone name="z1"><interface name="up" role="proxy"><bind service="s"><connection>127.0.0.1</connection></bind>
           <interface name="l" role="listen"><bind localport="7001">127.0.0.1</bind></interface></interface></zone>)"),
         JEN1_STC_ENDPOINTREQUIRED, "Ephemeral (0) remoteport not allowed"},
        {"local port conflict",
         gateway(R"(<zone name="z1"><interface name="up" role="proxy"><bind service="s"><connection remoteport="80">127.0.0.1</connection></bind>
           <interface name="a" role="listen"><bind localport="7001">127.0.0.1</bind></interface>
           <interface name="b" role="listen"><bind>127.0.0.1:7001</bind></interface></interface></zone>)"),
         JEN1_STC_DUPLICATELOCALBINDING, "Local port conflict: 7001"},
        {"interface inside a downstream interface",
         gateway(R"(<zone name="z1"><interface name="up" role="proxy"><bind service="s"><connection remoteport="80">127.0.0.1</connection></bind>
           <interface name="a" role="listen"><bind localport="7001">127.0.0.1</bind><interface name="c" role="listen"/></interface></interface></zone>)"),
         JEN1_STC_DOWNSTREAMNESTING, "Interface not allowed within downstream interface \"a.z1.gw1\""},
        {"proxy binding without service",
         gateway(R"(<zone name="z1"><interface name="up" role="proxy"><bind><connection remoteport="80">127.0.0.1</connection></bind>
           <interface name="a" role="listen"><bind localport="7001">127.0.0.1</bind></interface></interface></zone>)"),
         JEN1_STC_XMLATTRREQUIRED, "Attribute 'service' not found"},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.what);
        loaded l;
        load(c.xml, l);
        EXPECT_EQ(c.status, l.status) << l.messages;
        EXPECT_NE(std::string::npos, l.messages.find(c.message)) << l.messages;
        EXPECT_EQ(nullptr, l.gw);
    }
}

TEST(GatewayDocument, BuildMessagesNameTheirPlaceInTheDocument)
{
    loaded l;
    load(gateway(good_zone, "name=\"gw1\" maxconn=\"10x\""), l);
    // Path, line and column, element, attribute, then the message.
    EXPECT_NE(std::string::npos,
              l.messages.find("gw.xml(3,0,<zone maxconn=\"10x\">): Attribute 'maxconn' value must be numeric: 10x"))
        << l.messages;
}

TEST(GatewayDocument, MissingFileIsReported)
{
    loaded l;
    load_file("absent.xml", l);
    EXPECT_EQ(JEN1_STC_GATEWAYCONFIGFILENOTFOUND, l.status);
    EXPECT_NE(std::string::npos, l.messages.find("Unable to open gateway configuration file: absent.xml"));
}

TEST(GatewayDocument, GoodDocumentBuildsQualifiedRecords)
{
    const std::string doc = gateway(R"(<portpool name="pp">5000-5002 6000</portpool>
<zone name="z1" maxconn="16">
  <interface name="up" role="connect">
    <bind localport="pp">127.0.0.1<connection remoteport="7001">127.0.0.1</connection></bind>
    <interface name="px" role="proxy"><bind service="echo" localport="7002">127.0.0.1 127.0.0.1:7003 127.0.0.1</bind></interface>
  </interface>
</zone>
<zone name="z2">
  <interface name="out" role="local">
    <bind service="web"><connection remoteport="80">127.0.0.1</connection></bind>
    <interface name="in" role="LIS"><bind localport="7004">127.0.0.1</bind></interface>
  </interface>
</zone>)",
                                    "name=\"gw1\" threads=\"4\" maxconn=\"8\"");
    loaded l;
    load(doc, l);
    ASSERT_EQ(0u, l.status) << l.messages;
    JENBG_gateway_t *gw = l.gw;
    EXPECT_STREQ("gw1", gw->name);
    EXPECT_EQ(4u, gw->threads);

    ASSERT_NE(nullptr, gw->pools);
    EXPECT_STREQ("pp", gw->pools->name);
    ASSERT_EQ(4u, gw->pools->count);
    EXPECT_EQ(5000, gw->pools->ports[0]);
    EXPECT_EQ(5002, gw->pools->ports[2]);
    EXPECT_EQ(6000, gw->pools->ports[3]);
    EXPECT_EQ(0, gw->pools->cursor);

    JENBG_zone_t *z1 = gw->zones;
    ASSERT_NE(nullptr, z1);
    JENBG_zone_t *z2 = z1->next;
    ASSERT_NE(nullptr, z2);
    EXPECT_STREQ("z1.gw1", z1->name);
    EXPECT_STREQ("z2.gw1", z2->name);
    EXPECT_EQ(16u, z1->maxconn);   // its own
    EXPECT_EQ(8u, z2->maxconn);    // inherited from the gateway
    EXPECT_EQ(2048u, z2->bufsize);

    JENBG_idb_t *up = z1->interfaces;
    ASSERT_NE(nullptr, up);
    EXPECT_STREQ("up.z1.gw1", up->name);
    EXPECT_EQ((uint32_t)(JENBG_IF_RELAY | JENBG_IF_OUTBOUND | JENBG_IF_HASDOWN), up->flags);
    EXPECT_EQ(JENBG_RelayRead, up->read);
    JENBG_idb_t *px = up->downstream;
    ASSERT_NE(nullptr, px);
    EXPECT_STREQ("px.z1.gw1", px->name);
    EXPECT_EQ((uint32_t)JENBG_IF_DOWNSTREAM, px->flags);
    EXPECT_EQ(up, px->upstream);
    EXPECT_EQ(z1, px->zone);
    EXPECT_EQ(JENBG_ProxyConnect, px->connect);

    // The outbound binding takes the pool and keeps port 0.
    ASSERT_NE(nullptr, up->bindings);
    EXPECT_EQ(gw->pools, up->bindings->pool);
    ASSERT_NE(nullptr, up->bindings->locals);
    EXPECT_EQ(0u, up->bindings->locals->port);
    ASSERT_NE(nullptr, up->bindings->remotes);
    EXPECT_EQ(7001u, up->bindings->remotes->port);

    // The same address twice in one binding is stored once; ':port' replaces the default.
    JENBG_bdb_t *pb = px->bindings;
    ASSERT_NE(nullptr, pb);
    EXPECT_EQ(std::string("echo"), std::string(pb->service, pb->service_len));
    std::vector<uint32_t> ports;
    for (JENBG_edb_t *e = pb->locals; e; e = e->next)
        ports.push_back(e->port);
    EXPECT_EQ((std::vector<uint32_t>{7002, 7003}), ports);
    sockaddr_in sin;
    memcpy(&sin, pb->locals->addr, sizeof sin);
    EXPECT_EQ(AF_INET, sin.sin_family);
    EXPECT_EQ(htons(7002), sin.sin_port);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), sin.sin_addr.s_addr);
    EXPECT_EQ(0, memcmp(pb->locals->addr + 16, std::string(12, '\0').data(), 12));

    JENBG_idb_t *out = z2->interfaces;
    EXPECT_EQ((uint32_t)(JENBG_IF_OUTBOUND | JENBG_IF_LOCAL | JENBG_IF_HASDOWN), out->flags);
    EXPECT_EQ((uint32_t)(JENBG_IF_RELAY | JENBG_IF_DOWNSTREAM), out->downstream->flags);   // LIS is listen
    EXPECT_STREQ("in.z2.gw1", out->downstream->name);

    // Slots: identifiers seeded with the process id, all free in index order.
    uint32_t seed = (uint32_t)getpid() << 14;
    EXPECT_EQ(seed | 0u, z1->slots[0].id);
    EXPECT_EQ(seed | 15u, z1->slots[15].id);
    EXPECT_EQ(1u, z1->free_head);
    EXPECT_EQ(0u, z1->active);
}

TEST(GatewayDocument, ForeignWrappersAreTransparentAndTheLastGatewayIsBuilt)
{
    const std::string doc = "<wrap xmlns=\"urn:wrapper\"><inner>" + std::string("<gateway xmlns=\"") + NS +
                            "\" name=\"first\">" + good_zone + "</gateway><gateway xmlns=\"" + NS +
                            "\" name=\"second\">" + good_zone + "</gateway></inner></wrap>";
    loaded l;
    load(doc, l);
    ASSERT_EQ(0u, l.status) << l.messages;
    EXPECT_STREQ("second", l.gw->name);
    EXPECT_STREQ("z1.second", l.gw->zones->name);
}

TEST(GatewayDocument, PortPoolRangeOf1025PortsAndPoolsDeclaredAfterTheirUse)
{
    loaded l;
    load(gateway(R"(<zone name="z1">
  <interface name="up" role="connect">
    <bind localport="late">127.0.0.1<connection remoteport="7001">127.0.0.1</connection></bind>
    <interface name="px" role="proxy"><bind service="echo" localport="7002">127.0.0.1</bind></interface>
  </interface>
</zone><portpool name="late">2000-3024</portpool>)"),
         l);
    ASSERT_EQ(0u, l.status) << l.messages;
    EXPECT_EQ(1025u, l.gw->pools->count);
    EXPECT_EQ(l.gw->pools, l.gw->zones->interfaces->bindings->pool);
}

TEST(GatewayDocument, ReportOnlyMessagesLeaveTheLoadStanding)
{
    // An undefined pool, an open envelope, a bad port after ':' and an
    // unresolvable address with error="ignore" are reported; the load goes on.
    loaded l;
    load(gateway(R"(<zone name="z1">
  <interface name="up" role="connect">
    <bind localport="nopool">127.0.0.1<connection remoteport="7001">127.0.0.1</connection></bind>
    <bind error="ignore">127.0.0.1 (::1 no.such.host.invalid<connection remoteport="7001">127.0.0.1:x1 127.0.0.1:7005z</connection></bind>
    <interface name="px" role="proxy"><bind service="echo" localport="7002">127.0.0.1</bind></interface>
  </interface>
</zone>)"),
         l);
    EXPECT_NE(std::string::npos, l.messages.find("Port pool \"nopool\" not defined")) << l.messages;
    EXPECT_NE(std::string::npos, l.messages.find("Unsupported address envelope \"(::1\"")) << l.messages;
    EXPECT_NE(std::string::npos, l.messages.find("Unable to convert IPV4 address: \"no.such.host.invalid\""))
        << l.messages;
    EXPECT_NE(std::string::npos, l.messages.find("remoteport missing or invalid: \"127.0.0.1:x1\"")) << l.messages;
    EXPECT_NE(std::string::npos, l.messages.find("remoteport must be numeric: \"127.0.0.1:7005z\"")) << l.messages;
    ASSERT_EQ(0u, l.status) << l.messages;
    JENBG_bdb_t *first = l.gw->zones->interfaces->bindings;
    EXPECT_EQ(nullptr, first->locals);   // the missing pool leaves the element without endpoints
    JENBG_bdb_t *second = first->next;
    ASSERT_NE(nullptr, second);
    ASSERT_NE(nullptr, second->locals);
    EXPECT_EQ(nullptr, second->locals->next);   // only 127.0.0.1 resolved
    // A bad port keeps the default; digits before junk are used.
    std::vector<uint32_t> ports;
    for (JENBG_edb_t *e = second->remotes; e; e = e->next)
        ports.push_back(e->port);
    EXPECT_EQ((std::vector<uint32_t>{7001, 7005}), ports);
}

TEST(GatewayDocument, DuplicateGatewayNameIsRefusedWithoutMessage)
{
    loaded first;
    load(gateway(good_zone), first);
    ASSERT_EQ(0u, first.status);
    JENBG_cvt_t *cvt = nullptr;
    JENBG_LocateCVT(&cvt);
    cvt->gateways = first.gw;   // as if it had been opened
    loaded second;
    load(gateway(good_zone), second);
    cvt->gateways = nullptr;
    EXPECT_EQ(JEN1_STC_GATEWAYNAMEEXISTS, second.status);
    EXPECT_EQ("", second.messages);
}

using jentest::console;

TEST(GatewayConsole, LoadChecksADocumentWithoutOpeningIt)
{
    // The socket layer's start-up registers the set even without JEN_GATEWAY.
    JEN1I_LocatePAB();
    uint32_t st = 1;
    EXPECT_EQ("", console("gateway status", &st));
    EXPECT_EQ(0u, st);

    mkdir("sub-dir", 0700);
    write_file("sub-dir/good.xml", gateway(good_zone));
    std::string out = console("gateway load \"./sub-dir/good.xml\"", &st);
    EXPECT_EQ(0u, st);
    EXPECT_NE(std::string::npos, out.find("configuration load status: 00000000")) << out;
    EXPECT_EQ("", console("gateway status"));   // loaded, never opened

    write_file("bad.xml", gateway(good_zone, "name=\"gw1\" maxconn=\"4097\""));
    out = console("gateway load \"bad.xml\"", &st);
    EXPECT_NE(std::string::npos, out.find("Attribute 'maxconn' out of range")) << out;
    EXPECT_NE(std::string::npos, out.find("configuration load status: 1DE0005C")) << out;
    // The command itself fails with the load's status.
    EXPECT_EQ(0x1DE0005Cu, st);

    out = console("gateway dumpcvt");
    EXPECT_FALSE(out.empty());
}

TEST(GatewayHeap, AlignedPiecesFromTheFrontTextsFromTheBack)
{
    JENBG_heap_t *heap = nullptr;
    EXPECT_EQ(nullptr, JENBG_AllocHeap(&heap, 0, 1));
    auto *a = static_cast<uint8_t *>(JENBG_AllocHeap(&heap, 3, 1));
    auto *t = static_cast<uint8_t *>(JENBG_AllocHeap(&heap, 3, 0));
    auto *b = static_cast<uint8_t *>(JENBG_AllocHeap(&heap, 5, 1));
    ASSERT_TRUE(a && t && b);
    EXPECT_EQ(0u, (uintptr_t)a % 8);
    EXPECT_EQ(a + 8, b);
    EXPECT_GT(t, b);
    // A piece larger than a block gets a block of its own at the head.
    auto *big = static_cast<uint8_t *>(JENBG_AllocHeap(&heap, 10000, 1));
    ASSERT_NE(nullptr, big);
    memset(big, 1, 10000);
    EXPECT_NE(heap->next, nullptr);
    JENBG_ReleaseHeap(&heap);
    EXPECT_EQ(nullptr, heap);
}

} // namespace

namespace {

// Documents the loader must refuse or take without quadratic cost: one over
// the size limit is refused before it is parsed; names and values that are
// permutations of each other spread over the string pool's buckets (a sum
// or XOR of their bytes put them all in one).
TEST(GatewayDocument, OversizedDocumentsAreRefusedAndThePoolSpreadsCraftedNames)
{
    std::string big = gateway(good_zone);
    big.insert(big.find("<gateway"), "<!--" + std::string((16u << 20) + 1 - big.size(), 'p') + "-->");
    loaded over;
    load(big, over);
    EXPECT_EQ(JEN1_STC_XMLDOCUMENTERROR, over.status);
    EXPECT_NE(std::string::npos, over.messages.find("larger than")) << over.messages.substr(0, 200);

    std::string letters = "abcdefgh", attrs;
    for (int i = 0; i < 200; ++i) {
        attrs += " v" + std::to_string(i) + "=\"" + letters + "\"";
        std::next_permutation(letters.begin(), letters.end());
    }
    write_file("perm.xml", "<gateway xmlns=\"" + NS + "\"" + attrs + "/>");
    JENBG_document_t *doc = nullptr;
    std::string messages;
    BSS1_format_t *s = nullptr;
    ASSERT_EQ(0u, BSS1_BeginFormat(&s, collect, &messages));
    ASSERT_EQ(0u, JENBG_ConfigParser("perm.xml", &doc, s)) << messages;
    BSS1_EndFormat(s);
    size_t longest = 0;
    for (JENBG_string_t *head : doc->pool) {
        size_t n = 0;
        for (JENBG_string_t *x = head; x; x = x->next)
            ++n;
        longest = std::max(longest, n);
    }
    EXPECT_LT(longest, 16u);
    JENBG_ReleaseHeap(&doc->heap);
}

} // namespace
