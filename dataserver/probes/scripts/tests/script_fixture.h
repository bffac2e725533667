// A script library in the test's own data directory, and runs of the
// runners over the SQL1 test double with their output captured.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "bss1.h"
#include "fake_sql1.h"
#include "jmbscript.h"

struct ScriptFixture : ::testing::Test {
    std::string data;
    fake::Capture cap;

    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        data = std::string(cwd) + "/data";
        mkdir(data.c_str(), 0750);
        BSS1_SetEnv("JWY_DATA_DIR", -1, data.c_str(), -1);
        fake::reset();
    }
    void TearDown() override { EXPECT_EQ(0, fake::server().live) << "objects not dropped"; }

    void member(const std::string &library, const std::string &name, const std::string &text)
    {
        mkdir((data + "/" + library).c_str(), 0750);
        std::ofstream(data + "/" + library + "/" + name) << text;
    }

    // Runs one member (input mode 2) of SQLLIB with the SQL script runner.
    uint32_t run(const std::string &name, int run_mode = 0, jmbscr::CommandHook hook = nullptr)
    {
        jmbscr::MemberDesc d{name.c_str(), (uint32_t)name.size(), 256};
        jmbscr::RunSetup s;
        s.ops = fake::ops();
        s.path = jmbscr::Handle{1, this};
        s.input_mode = 2;
        s.run_mode = run_mode;
        s.member = &d;
        s.command = hook;
        s.out = cap.output();
        return jmbscr::RunScriptLibrary(s);
    }

    bool has(const std::string &text) const { return cap.text.find(text) != std::string::npos; }
    size_t count(const std::string &text) const
    {
        size_t n = 0;
        for (size_t at = cap.text.find(text); at != std::string::npos; at = cap.text.find(text, at + 1))
            n++;
        return n;
    }
};
