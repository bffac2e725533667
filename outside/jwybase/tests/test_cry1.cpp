// Credential ciphers: a round trip under a key file made at first use, the
// refusals without a key, of altered or over-long texts, and EGG1 only when
// it is allowed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "bss1.h"
#include "cry1.h"

namespace {

std::string enc(const std::string &plain, uint32_t *status)
{
    char *out = nullptr;
    uint32_t n = 0;
    *status = CRY_Encrypt(plain.data(), uint32_t(plain.size()), "DEFAULT", "DEFAULT", &out, &n);
    std::string s = out ? std::string(out, n) : "";
    CRY_Free(out);
    return s;
}

std::string dec(const std::string &text, uint32_t *status)
{
    char *out = nullptr;
    uint32_t n = 0;
    *status = CRY_Decrypt(text.data(), uint32_t(text.size()), "DEFAULT", "DEFAULT", &out, &n);
    std::string s = out ? std::string(out, n) : "";
    CRY_Free(out);
    return s;
}

TEST(Jwybase, CryRoundTripUnderAKeyFileMadeAtFirstUse)
{
    BSS1_SetEnv("JWY_KEYFILE", -1, "jwy.key", -1);
    uint32_t st = 99;
    std::string a = enc("SYSADMIN", &st);
    ASSERT_EQ(st, CRY_OK);
    struct stat sb{};
    ASSERT_EQ(stat("jwy.key", &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    EXPECT_LE(a.size(), 64u);
    EXPECT_EQ(a.find("SYSADMIN"), std::string::npos);
    // A fresh nonce each time: equal texts encipher differently.
    std::string b = enc("SYSADMIN", &st);
    EXPECT_NE(a, b);
    EXPECT_EQ(dec(a, &st), "SYSADMIN");
    EXPECT_EQ(st, CRY_OK);
    EXPECT_EQ(dec(b, &st), "SYSADMIN");

    // The longest text that fits the 64 characters, and one beyond it.
    std::string longest(20, 'p');
    std::string c = enc(longest, &st);
    ASSERT_EQ(st, CRY_OK);
    EXPECT_EQ(c.size(), 64u);
    EXPECT_EQ(dec(c, &st), longest);
    enc(longest + "x", &st);
    EXPECT_EQ(st, CRY_TooLong);

    // An altered text is refused, not deciphered into garbage.
    std::string bad = a;
    bad[10] = bad[10] == 'A' ? 'B' : 'A';
    EXPECT_EQ(dec(bad, &st), "");
    EXPECT_EQ(st, CRY_Failed);
    EXPECT_EQ(dec("not base64!", &st), "");
    EXPECT_EQ(st, CRY_BadInput);
}

TEST(Jwybase, CryRefusesToWorkWithoutAKey)
{
    BSS1_SetEnv("JWY_KEYFILE", -1, "missing-dir/jwy.key", -1);
    uint32_t st = 0;
    EXPECT_EQ(enc("SYSADMIN", &st), "");
    EXPECT_EQ(st, CRY_NoKey);
    // Another key cannot read a text enciphered under the first.
    BSS1_SetEnv("JWY_KEYFILE", -1, "one.key", -1);
    std::string a = enc("secret", &st);
    ASSERT_EQ(st, CRY_OK);
    BSS1_SetEnv("JWY_KEYFILE", -1, "missing-dir/jwy.key", -1);
    EXPECT_EQ(dec(a, &st), "");
    EXPECT_EQ(st, CRY_NoKey);
    BSS1_SetEnv("JWY_KEYFILE", -1, "two.key", -1);
    enc("x", &st);   // makes two.key
    EXPECT_EQ(dec(a, &st), "");
    EXPECT_EQ(st, CRY_Failed);
}

TEST(Jwybase, Egg1OnlyWhenAllowed)
{
    char text[] = "SYSADMIN";
    EXPECT_EQ(EGG1_Scramble(text, 8, 1), CRY_NotAllowed);
    EXPECT_STREQ(text, "SYSADMIN");
    BSS1_SetEnv("JWY_ALLOW_EGG1", -1, "yes", -1);
    EXPECT_EQ(EGG1_Scramble(text, 8, 1), CRY_NotAllowed);
    BSS1_SetEnv("JWY_ALLOW_EGG1", -1, "YES", -1);
    ASSERT_EQ(EGG1_Scramble(text, 8, 1), CRY_OK);
    EXPECT_STRNE(text, "SYSADMIN");
    for (char c : std::string(text))
        EXPECT_TRUE(c >= 0x20 && c <= 0x7E);
    ASSERT_EQ(EGG1_UnScramble(text, 8, 1), CRY_OK);
    EXPECT_STREQ(text, "SYSADMIN");
}

} // namespace
