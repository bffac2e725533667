// A control block set up as jmbmain sets it up (areas, operator interface,
// command tree), a capture of the trace lines, and commands run by text.
#pragma once
#include <gtest/gtest.h>

#include "jmbctx.h"
#include "jmbmain.h"
#include "jwyerr.h"
#include "ras1.h"

#include <mutex>
#include <stdlib.h>
#include <string>

namespace jmbtest {

struct Capture {
    std::mutex m;
    std::string text;
    static uint32_t out(void *user, const char *t, uint32_t n, RAS1_epb_t *, uint32_t)
    {
        auto *c = static_cast<Capture *>(user);
        std::lock_guard<std::mutex> g(c->m);
        c->text.append(t, n);
        return 0;
    }
    std::string take()
    {
        std::lock_guard<std::mutex> g(m);
        std::string s;
        s.swap(text);
        return s;
    }
    bool has(const std::string &line)
    {
        std::lock_guard<std::mutex> g(m);
        return text.find(line) != std::string::npos;
    }
};

class DsFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        RAS1_RegisterStore("CAPT", 4, &trace_, Capture::out, 0xFFFFFFFFu);
        memset(area_, 0, sizeof area_);
        ASSERT_EQ(0u, jmbcxini(area_));
        memset(static_cast<void *>(&b_), 0, sizeof b_);
        uint32_t reason;
        ASSERT_EQ(0u, jmbds::SetUpBlock(&b_, &reason));
    }
    void TearDown() override
    {
        jmbds::TearDownBlock(&b_);
        jmbds::LockServerBlock();
        jmbds::ReleaseBlock(&b_);
        jmbds::UnlockServerBlock();
        uint32_t token;
        memcpy(&token, area_, 4);
        jmbcxtrm(token);
    }
    // Runs a command text in a phase; the reason lands in reason_.
    uint32_t run(uint32_t phase, const std::string &text, uint32_t validate = 0,
                 const jmbds::CmdCaller *caller = nullptr, void *response = nullptr)
    {
        return jmbds::RunCommand(phase, text.c_str(), validate, &reason_, caller, response);
    }
    std::string env(const char *name)
    {
        const char *v = nullptr;
        return jmbds::GetEnv(name, &v) == 0 ? std::string(v) : std::string("<unset>");
    }

    jmbds::BSCS b_;
    char area_[16];
    uint32_t reason_ = 0;
    Capture trace_;
};

} // namespace jmbtest
