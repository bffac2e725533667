// A process whose very first transport operation is a call with an address
// in binary form (as a peer or a stored record hands it over) must find the
// transports registered: the call itself runs the setup binding.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "jen1.h"
#include "jentest.h"

TEST(FirstCall, BinaryTcpAddressAsTheProcessesFirstOperation)
{
    uint16_t port = 0;
    int listener = jentest::bound_socket(SOCK_STREAM, &port);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(0, listen(listener, 4));

    // "ip.tcp:#127.0.0.1[port]": protocol 0x0012, then the IPv4 socket address.
    uint8_t address[18] = {0x12, 0x00, 0x02, 0x00, uint8_t(port >> 8), uint8_t(port), 127, 0, 0, 1};

    JEN1_ccb_t *ccb = nullptr;
    EXPECT_EQ(0u, JEN1_Call(&ccb, address, sizeof address, 0));
    if (ccb)
        JEN1_Drop(ccb);
    close(listener);
}
