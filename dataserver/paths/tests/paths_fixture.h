// A data server in the test process: the frame's control block, the
// compiler and the test catalogue, the components brought up by the
// server initialisation (the path manager among them), the server
// "SRVR01", the running phase, and the CSV test probe over its file.
#pragma once
#include "frame_fixture.h"

#include "bss1.h"
#include "cnt1.h"
#include "jmbsqsvc.h"
#include "key1.h"
#include "source_catalog.h"
#include "sql1.h"
#include "thm1.h"
#include "tmr1.h"
#include "vdc1.h"
#include "vpa1.h"
#include "vpm1.h"
#include "vpm1check.h"
#include "vrs1.h"
#include "vst1.h"

#include <filesystem>
#include <string>

namespace pathtest {

inline void set(const char *name, const std::string &value)
{
    BSS1_SetEnv(name, (int32_t)strlen(name), value.c_str(), (int32_t)value.size());
}
inline void unset(const char *name) { BSS1_SetEnv(name, (int32_t)strlen(name), nullptr, 0); }
// A data-server setting as the environment gives it (JMB_<name>).
inline void setting(const std::string &name, const char *value)
{
    std::string full = name.rfind("JMB_", 0) == 0 ? name : "JMB_" + name;
    if (value)
        set(full.c_str(), value);
    else
        unset(full.c_str());
}

class DsPaths : public jmbtest::DsFrame {
protected:
    void SetUp() override
    {
        std::string cwd = std::filesystem::current_path().string();
        setenv("DRX_HOME", cwd.c_str(), 1);
        BSS1_SetEnv("JWY_DATA_DIR", -1, cwd.c_str(), -1);
        std::filesystem::create_directories(cwd + "/etc");
        std::filesystem::copy_file(std::string(JMB_TEST_BIN_DIR) + "/../etc/keyfiles.def", cwd + "/etc/keyfiles.def",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(std::string(JMB_TEST_BIN_DIR) + "/../etc/JKWMSENU", cwd + "/etc/JKWMSENU",
                                   std::filesystem::copy_options::overwrite_existing);
        jwymsom(nullptr, 0);
        set("CSV1_PATH", JMBPATHS_MODULE_DIR);
        set("DEFPROBEDLL", "csvprobe");
        set("CSVPROBE_FILE", std::string(JMB_TEST_DATA) + "/wtprocess.csv");
        settings();
        DsFrame::SetUp();
        // The components the table still holds placeholders for.
        ASSERT_EQ(0u, VPM11INT());
        VPM1_InstallViewCompiler();
        ASSERT_EQ(0u, vrs1::Initialize());
        ASSERT_EQ(0u, vst1::VST1_Initialize());
        jmbtool::use_source_catalog(std::string(JMB_TEST_DATA) + "/catalog");
        const char *failure = nullptr;
        ASSERT_EQ(0u, jmbds::InitializeServer(&failure, &reason_)) << (failure ? failure : "");
        ASSERT_EQ(0u, run(jmbds::PHASE_INIT, "SET SERVER SRVR01"));
        jmbds::SetPhase(jmbds::PHASE_ACTIVE);
    }
    void TearDown() override
    {
        vpa1::WaitTerminations();
        uint32_t mode = 0;
        const char *failure = nullptr;
        jmbds::TerminateServer(&mode, &failure, nullptr, &reason_);
        vst1::VST1_Terminate();
        vrs1::Terminate();
        VPM11TRM();
        DsFrame::TearDown();
    }
    // Settings a test wants before the path manager starts.
    virtual void settings() {}

    // Creates a path through the first vector as a requester would.
    uint32_t create(const char *spec, SQL1_Handle *h, uint32_t start = 100, uint32_t options = 0,
                    const char *address = nullptr, const char *user = nullptr, const char *transport = "",
                    uint32_t env_flags = 0x80000000u, const char *owner = "OWNERSYS", uint32_t version = 400)
    {
        SQL1_RequesterEnv env{};
        env.version = version;
        env.flags = env_flags;
        env.system_type = 6;
        env.features = 0x110;
        snprintf(env.system_id, sizeof env.system_id, "%s", owner);
        char u[65] = {}, pw[65] = {};
        if (user)
            snprintf(u, sizeof u, "%s", user);
        SQL1_ServerEnv se{};
        return vpa1::PathVector()->create_path(0, nullptr, start, options, u, pw, "", "", transport, address, &env,
                                               spec, &se, h);
    }
    bool live(const SQL1_Handle &h)
    {
        vpa1::PathInfo info;
        return vpa1::QueryPath(h.check, h.object, &info) == 0;
    }
};

} // namespace pathtest
