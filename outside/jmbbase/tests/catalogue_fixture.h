// The fixture of the catalogue tests: a data-server context whose
// file-name service names a source catalog directory, the keyed files in
// the test's own directory, and readers of record bytes by offset (the
// golden checks read bytes, not struct members, so a layout slip shows).
#pragma once
#include "jmbctx.h"
#include "jmbstatus.h"
#include "key1.h"
#include "ras1.h"
#include "source_catalog.h"
#include "vdc1.h"
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace jmbtest {

inline VDC_Name name(const std::string &s)
{
    VDC_Name n;
    VDC_SetName(&n, s.data(), s.size());
    return n;
}

// A name field at a record offset: the length byte, then the text.
inline std::string name_at(const void *record, size_t offset)
{
    const unsigned char *p = static_cast<const unsigned char *>(record) + offset;
    return std::string(reinterpret_cast<const char *>(p + 1), p[0] > 32 ? 32 : p[0]);
}
inline int16_t i16_at(const void *record, size_t offset)
{
    int16_t v;
    memcpy(&v, static_cast<const char *>(record) + offset, 2);
    return v;
}
inline char char_at(const void *record, size_t offset) { return static_cast<const char *>(record)[offset]; }

// Trace lines of the ERROR class, as the trace writes them.
struct trace_capture {
    std::string text;
    static uint32_t out(void *user, const char *t, uint32_t n, RAS1_epb_t *, uint32_t)
    {
        static_cast<trace_capture *>(user)->text.append(t, n);
        return 0;
    }
    void start() { RAS1_RegisterStore("CAPT", 4, this, out, RAS1_ERROR | RAS1_STATE); }
};

class JmbCatalogue : public ::testing::Test {
protected:
    void SetUp() override
    {
        cwd_ = std::filesystem::current_path().string();
        setenv("DRX_HOME", cwd_.c_str(), 1);
        // The installation's keyed-file definitions, as the build holds them.
        std::filesystem::create_directory(cwd_ + "/etc");
        std::filesystem::copy_file(std::string(JMB_TEST_BIN_DIR) + "/../etc/keyfiles.def", cwd_ + "/etc/keyfiles.def");
        ASSERT_EQ(0u, jmbcxini(area_));
        ASSERT_EQ(0u, jwykyini());
    }
    void TearDown() override
    {
        if (cat_.object)
            VDC_Close(&cat_);
        vdcterm();
        jwykytrm();
        uint32_t token;
        memcpy(&token, area_, 4);
        jmbcxtrm(token);
    }
    // Loads a directory and opens a catalogue handle.
    void load(const std::string &dir)
    {
        jmbtool::use_source_catalog(dir);
        ASSERT_EQ(0u, vdcinit());
        ASSERT_EQ(0u, vdcopen(&cat_));
    }
    // A copy of the test catalogue in the test's directory, to change.
    std::string copy_test_catalog()
    {
        std::string dir = cwd_ + "/RJMBCATL";
        std::filesystem::create_directory(dir);
        for (auto &e : std::filesystem::directory_iterator(JMB_TEST_CATALOG))
            std::filesystem::copy_file(e.path(), dir + "/" + e.path().filename().string());
        return dir;
    }
    static void write(const std::string &path, const std::string &text)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    JMB_Handle table(const std::string &appl, const std::string &tab, VDC_TableRecord *record = nullptr)
    {
        VDC_TableRecord r;
        JMB_Handle h{};
        VDC_Name a = name(appl), t = name(tab);
        EXPECT_EQ(0u, VDC_Get_Table(&cat_, VDC_TABLE_RECORD, &a, &t, &h, record ? record : &r))
            << appl << "." << tab;
        return h;
    }

    std::string cwd_;
    char area_[16] = {};
    JMB_Handle cat_{};
};

} // namespace jmbtest
