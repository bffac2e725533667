// End to end: the nls2conv driver against the uconv peer.
#include "nls_test.h"

#include <string>

using nlstest::hex;
using nlstest::run;

namespace {

std::string nls2conv() { return testenv::bin_dir() + "/nls2conv"; }

TEST(nls_nls2conv, ebcdic_bytes_equal_uconv)
{
    const std::string in = "Gr\xc3\xbc\xc3\x9f" "e";
    auto ours = run({nls2conv(), "37", "1208"}, in);
    auto peer = run({"uconv", "-f", "utf-8", "-t", "cp037"}, in);
    ASSERT_EQ(ours.exit_code, 0);
    ASSERT_EQ(peer.exit_code, 0);
    EXPECT_EQ(hex(ours.out), hex(peer.out));
    EXPECT_EQ(hex(ours.out), "c799dc5985");
}

TEST(nls_nls2conv, fill_and_terminate_into_six_bytes)
{
    auto r = run({nls2conv(), "367", "1208", "0x108"}, "AB  ");
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(hex(r.out), "414220202000");
}

TEST(nls_nls2conv, large_input_grows_the_destination)
{
    std::string in;
    for (int i = 0; i < 20000; ++i)
        in += "\xe6\x9d\xb1";
    auto ours = run({nls2conv(), "57359", "1208"}, in);
    auto peer = run({"uconv", "-f", "utf-8", "-t", "utf-16le"}, in);
    ASSERT_EQ(ours.exit_code, 0);
    EXPECT_EQ(ours.out, peer.out);
}

TEST(nls_nls2conv, bad_arguments_and_statuses)
{
    EXPECT_EQ(run({nls2conv(), "37"}, "").exit_code, 2);
    EXPECT_EQ(run({nls2conv(), "x37", "1208"}, "").exit_code, 2);
    EXPECT_EQ(run({nls2conv(), "37", "1208", "zz"}, "").exit_code, 2);
    EXPECT_EQ(run({nls2conv(), "367", "1208", "10"}, "A").exit_code, 1);   // options refused
    EXPECT_EQ(run({nls2conv(), "99999", "1208"}, "A").exit_code, 1);
    auto empty = run({nls2conv(), "37", "1208"}, "");
    EXPECT_EQ(empty.exit_code, 0);
    EXPECT_EQ(empty.out, "");
}

} // namespace
