// Key database, stash file and environment set-up of the TLS layer.
#include <gtest/gtest.h>

#include "kyvrel.h"
#include "kyvtest.h"

#include <fstream>
#include <string.h>
#include <sys/stat.h>

namespace {

const char *const PW = "kdb-pw 1";

class KyvrelKeyDb : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kyvtest::authority("ca"));
        ASSERT_TRUE(kyvtest::certificate("srv", "ca"));
        ASSERT_TRUE(kyvtest::database("jenbe.kdb", "srv", "jenbe", "ca", PW));
        ASSERT_EQ(0, kyv_stash_write("jenbe.sth", PW));
    }

    // Initialises an environment on the files; the status, with the text.
    int init(const char *kdb, const char *stash, const char *label, std::string *text = nullptr,
             std::string *warnings = nullptr)
    {
        kyv_handle_t env = nullptr;
        EXPECT_EQ(0, kyv_environment_open(&env));
        EXPECT_EQ(0, kyv_attribute_set_buffer(env, KYV_ATTR_KEYRING_FILE, kdb, 0));
        EXPECT_EQ(0, kyv_attribute_set_buffer(env, KYV_ATTR_KEYRING_STASH, stash, 0));
        if (label) {
            EXPECT_EQ(0, kyv_attribute_set_buffer(env, KYV_ATTR_KEYRING_LABEL, label, 0));
        }
        int st = kyv_environment_init(env);
        if (text)
            *text = kyv_strerror(st);
        const char *w = nullptr;
        int wl = 0;
        if (warnings && kyv_attribute_get_buffer(env, KYV_ATTR_WARNINGS, &w, &wl) == 0)
            warnings->assign(w, (size_t)wl);
        kyv_environment_close(&env);
        return st;
    }
};

TEST_F(KyvrelKeyDb, StashLayoutAndMode)
{
    std::string raw = testenv::slurp("jenbe.sth");
    ASSERT_EQ(129u, raw.size());
    size_t n = strlen(PW);
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ((unsigned char)PW[i], (unsigned char)raw[i] ^ KYV_STASH_MASK) << i;
    EXPECT_EQ(0, (unsigned char)raw[n] ^ KYV_STASH_MASK);
    struct stat sb;
    ASSERT_EQ(0, stat("jenbe.sth", &sb));
    EXPECT_EQ(0600u, sb.st_mode & 0777);

    char pw[129];
    ASSERT_EQ(0, kyv_stash_read("jenbe.sth", pw, sizeof pw));
    EXPECT_STREQ(PW, pw);
    // A longer password than the stash holds is refused, and nothing is written.
    EXPECT_EQ(KYV_ERR_PASSWORD_LENGTH, kyv_stash_write("long.sth", std::string(129, 'x').c_str()));
    EXPECT_NE(0, access("long.sth", F_OK));
    // 128 bytes still fit.
    ASSERT_EQ(0, kyv_stash_write("max.sth", std::string(128, 'y').c_str()));
    ASSERT_EQ(0, kyv_stash_read("max.sth", pw, sizeof pw));
    EXPECT_EQ(std::string(128, 'y'), pw);
}

TEST_F(KyvrelKeyDb, EnvironmentSetUpFailuresNameTheirCause)
{
    // Fixtures of the failing cases.
    { std::ofstream("corrupt.kdb") << "not a key database"; }
    ASSERT_EQ(0, kyv_stash_write("wrong.sth", "another password"));
    { std::ofstream("short.sth", std::ios::binary) << std::string(128, (char)KYV_STASH_MASK); }
    { std::ofstream("nozero.sth", std::ios::binary) << std::string(129, (char)(KYV_STASH_MASK ^ 'a')); }
    ASSERT_TRUE(kyvtest::openssl({"pkcs12", "-export", "-nocerts", "-name", "bare", "-inkey", "srv.key", "-passout",
                                  "env:KDB_PW", "-out", "nocert.kdb"},
                                 {std::string("KDB_PW=") + PW}));
    // A key the security level refuses: RSA below 2048 bits.
    ASSERT_TRUE(kyvtest::openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", "weak.key"}));
    ASSERT_TRUE(kyvtest::openssl({"req", "-x509", "-new", "-key", "weak.key", "-out", "weak.pem", "-subj", "/CN=weak",
                                  "-days", "2"}));
    ASSERT_TRUE(kyvtest::database("weak.kdb", "weak", "weak", "ca", PW));
    // The old export format (RC2 under the legacy provider).
    ASSERT_TRUE(kyvtest::openssl({"pkcs12", "-export", "-legacy", "-name", "jenbe", "-in", "srv.pem", "-inkey",
                                  "srv.key", "-passout", "env:KDB_PW", "-out", "legacy.kdb"},
                                 {std::string("KDB_PW=") + PW}));
    struct {
        const char *kdb, *stash, *label;
        int status;
        const char *names;   // in the status text
    } cases[] = {
        {"jenbe.kdb", "jenbe.sth", nullptr, KYV_OK, ""},
        {"jenbe.kdb", "jenbe.sth", "jenbe", KYV_OK, ""},
        {"missing.kdb", "jenbe.sth", nullptr, KYV_ERR_KDB_OPEN, "missing.kdb"},
        {"corrupt.kdb", "jenbe.sth", nullptr, KYV_ERR_KDB_FORMAT, "corrupt.kdb"},
        {"jenbe.kdb", "wrong.sth", nullptr, KYV_ERR_KDB_PASSWORD, "jenbe.kdb"},
        {"jenbe.kdb", "missing.sth", nullptr, KYV_ERR_STASH_OPEN, "missing.sth"},
        {"jenbe.kdb", "short.sth", nullptr, KYV_ERR_STASH_SHORT, "short.sth"},
        {"jenbe.kdb", "nozero.sth", nullptr, KYV_ERR_STASH_FORMAT, "nozero.sth"},
        {"jenbe.kdb", "jenbe.sth", "other", KYV_ERR_LABEL, "\"other\""},
        {"nocert.kdb", "jenbe.sth", "bare", KYV_ERR_NOCERT, "\"bare\""},
        {"weak.kdb", "jenbe.sth", nullptr, KYV_ERR_CONTEXT, "too small"},
        {"legacy.kdb", "jenbe.sth", nullptr, KYV_ERR_KDB_ALGORITHM, "legacy.kdb"},
    };
    for (const auto &c : cases) {
        std::string text;
        EXPECT_EQ(c.status, init(c.kdb, c.stash, c.label, &text)) << c.kdb << " " << c.stash << " " << text;
        EXPECT_NE(std::string::npos, text.find(c.names)) << text;
        EXPECT_EQ(std::string::npos, text.find(PW)) << text;
    }
}

TEST_F(KyvrelKeyDb, StashOpenToOthersIsReported)
{
    std::string warnings;
    ASSERT_EQ(0, init("jenbe.kdb", "jenbe.sth", nullptr, nullptr, &warnings));
    EXPECT_EQ("", warnings);
    ASSERT_EQ(0, chmod("jenbe.sth", 0644));
    ASSERT_EQ(0, init("jenbe.kdb", "jenbe.sth", nullptr, nullptr, &warnings));
    EXPECT_NE(std::string::npos, warnings.find("jenbe.sth is accessible by group or others")) << warnings;
}

TEST_F(KyvrelKeyDb, EnvironmentAttributesForTheTrace)
{
    kyv_handle_t env = nullptr;
    ASSERT_EQ(0, kyv_environment_open(&env));
    kyv_attribute_set_buffer(env, KYV_ATTR_KEYRING_FILE, "jenbe.kdb", 0);
    kyv_attribute_set_buffer(env, KYV_ATTR_KEYRING_STASH, "jenbe.sth", 0);
    const char *v = nullptr;
    int len = 0;
    EXPECT_EQ(KYV_ERR_NOATTRIBUTE, kyv_attribute_get_buffer(env, KYV_ATTR_KEYRING_LABEL, &v, &len));
    ASSERT_EQ(0, kyv_environment_init(env));
    EXPECT_EQ(KYV_ERR_INITIALIZED, kyv_environment_init(env));
    ASSERT_EQ(0, kyv_attribute_get_buffer(env, KYV_ATTR_KEYRING_FILE, &v, &len));
    EXPECT_EQ("jenbe.kdb", std::string(v, (size_t)len));
    // SSL 2 and 3 are never offered: no cipher lists.
    EXPECT_EQ(KYV_ERR_NOATTRIBUTE, kyv_attribute_get_buffer(env, KYV_ATTR_V2_CIPHERS, &v, &len));
    EXPECT_EQ(KYV_ERR_NOATTRIBUTE, kyv_attribute_get_buffer(env, KYV_ATTR_V3_CIPHERS, &v, &len));
    ASSERT_EQ(0, kyv_attribute_get_buffer(env, KYV_ATTR_TLS_CIPHERS, &v, &len));
    std::string ciphers(v, (size_t)len);
    EXPECT_NE(std::string::npos, ciphers.find("TLS_AES_256_GCM_SHA384")) << ciphers;
    EXPECT_EQ(std::string::npos, ciphers.find("PSK")) << ciphers;
    kyv_environment_close(&env);
}

TEST_F(KyvrelKeyDb, KeyToolWritesStashesAndListsLabels)
{
    auto r = kyvtest::keytool({"stash", "tool.sth"}, std::string(PW) + "\n");
    ASSERT_EQ(0, testenv::exit_code(r.status)) << r.err;
    EXPECT_EQ(testenv::slurp("tool.sth").size(), 129u);
    char pw[129];
    ASSERT_EQ(0, kyv_stash_read("tool.sth", pw, sizeof pw));
    EXPECT_STREQ(PW, pw);

    r = kyvtest::keytool({"list", "jenbe.kdb", "tool.sth"}, "");
    ASSERT_EQ(0, testenv::exit_code(r.status)) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("key jenbe /CN=srv\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("signer - /CN=ca\n")) << r.out;
    // The password may come from standard input instead.
    r = kyvtest::keytool({"list", "jenbe.kdb"}, std::string(PW) + "\n");
    EXPECT_EQ(0, testenv::exit_code(r.status)) << r.err;

    r = kyvtest::keytool({"list", "jenbe.kdb"}, "wrong\n");
    EXPECT_EQ(1, testenv::exit_code(r.status));
    EXPECT_NE(std::string::npos, r.err.find("password is not correct")) << r.err;
    r = kyvtest::keytool({"stash", "none.sth"}, "");
    EXPECT_EQ(1, testenv::exit_code(r.status));
    EXPECT_NE(0, access("none.sth", F_OK));
}

} // namespace
