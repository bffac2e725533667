// Test doubles for rule trees and situations: an SQL client whose requests
// return the rows a test sets and complete when the test says so, an
// owning request that records how the tree resumes it, a rule library
// keyed file seeded by the test, and the trace lines the tree writes.
#pragma once
#include "bss1.h"
#include "gmm1.h"
#include "jmbbase.h"
#include "jmbctx.h"
#include "jwybase.h"
#include "jwyerr.h"
#include "key1.h"
#include "ras1.h"
#include "rul1.h"
#include "sit1.h"
#include <gtest/gtest.h>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rules_test {

struct FakeRequest {
    std::string statement, spec;
    uint32_t kind = 0;
    rul1::completion_t routine = nullptr;
    void *argument = nullptr;
    std::vector<uint32_t> attributes;   // empty: none given
    bool had_attributes = false;
    uint32_t rows = 0;
    uint32_t open_status = 0;
    uint32_t opens = 0, closes = 0;
    bool destroyed = false;
    sqlda *input = nullptr;
    std::vector<unsigned char> input_storage;
    char server_request[16] = "DSREQ";
    std::mutex running;                  // held while a completion runs
};

struct Fakes {
    std::mutex mu;
    std::vector<std::unique_ptr<FakeRequest>> requests;
    std::vector<std::string> path_specs;
    uint32_t path_fail = 0, plan_fail = 0, request_fail = 0, open_fail = 0;
    uint32_t level = 400;
    uint32_t drops = 0, plan_drops = 0;
    uint32_t input_vars = 0;
    int16_t input_type = 452, input_len = 8;
    // the owning request
    std::map<uint32_t, uint32_t> attributes{{13, 0}, {14, 0}, {15, 60}, {16, 9}, {90, 0}};
    std::vector<std::pair<std::string, std::string>> parms;
    std::vector<uint32_t> take_flags;
    uint32_t take_status = 0;
    uint32_t redrives = 0, releases = 0, marks = 0;
    std::vector<std::vector<uint32_t>> set_attributes;
    std::map<std::string, std::string> env;
    std::string identity = "SRVR01";
    std::string table_name;
    std::map<std::string, std::string> owner_parms;   // the owning request's named parameters
};

inline Fakes &fakes()
{
    static Fakes f;
    return f;
}

inline FakeRequest *req(const JMB_Handle &h) { return static_cast<FakeRequest *>(h.object); }

inline const rul1::SqlClient &fake_client()
{
    static const rul1::SqlClient c = {
        [](const char *spec, JMB_Handle *path) -> uint32_t {
            Fakes &f = fakes();
            std::lock_guard<std::mutex> g(f.mu);
            f.path_specs.push_back(spec);
            if (f.path_fail)
                return f.path_fail;
            *path = JMB_Handle{1, &f};
            return 0;
        },
        [](const JMB_Handle &, const char *statement, uint32_t length, JMB_Handle *plan) -> uint32_t {
            Fakes &f = fakes();
            if (f.plan_fail)
                return f.plan_fail;
            std::lock_guard<std::mutex> g(f.mu);
            auto r = std::make_unique<FakeRequest>();
            r->statement.assign(statement, length);
            *plan = JMB_Handle{2, r.get()};
            r->spec = f.path_specs.back();
            f.requests.push_back(std::move(r));
            return 0;
        },
        [](const JMB_Handle &, uint32_t kind, rul1::completion_t routine, void *argument, const JMB_Handle &plan,
           const uint32_t *attributes, JMB_Handle *request, JMB_Handle *object) -> uint32_t {
            Fakes &f = fakes();
            if (f.request_fail)
                return f.request_fail;
            FakeRequest *r = req(plan);
            r->kind = kind;
            r->routine = routine;
            r->argument = argument;
            r->had_attributes = attributes != nullptr;
            if (attributes)
                r->attributes.assign(attributes, attributes + 1 + 2 * attributes[0]);
            if (f.input_vars) {
                r->input_storage.assign(16 + sizeof(sqlvar) * f.input_vars + 64 * f.input_vars, 0);
                r->input = reinterpret_cast<sqlda *>(r->input_storage.data());
                r->input->sqln = r->input->sqld = (int16_t)f.input_vars;
                for (uint32_t i = 0; i < f.input_vars; ++i) {
                    r->input->sqlvar[i].sqltype = f.input_type;
                    r->input->sqlvar[i].sqllen = f.input_len;
                    r->input->sqlvar[i].sqldata = r->input_storage.data() + 16 + sizeof(sqlvar) * f.input_vars + 64 * i;
                }
            }
            *request = JMB_Handle{3, r};
            *object = JMB_Handle{4, r};
            return 0;
        },
        [](const JMB_Handle &, uint32_t *list) -> uint32_t {
            for (uint32_t i = 0; i < list[0]; ++i)
                if (list[1 + 2 * i] == 100)
                    list[2 + 2 * i] = fakes().level;
            return 0;
        },
        [](const JMB_Handle &h, sqlda **out) -> uint32_t {
            *out = req(h)->input;
            return *out ? 0u : 2u;
        },
        [](const JMB_Handle &h, sqlda *) -> uint32_t {
            req(h)->opens++;
            return fakes().open_fail ? fakes().open_fail : 517u;
        },
        [](const JMB_Handle &h) -> uint32_t {
            req(h)->closes++;
            return 0;
        },
        [](const JMB_Handle &h) -> uint32_t {
            // As the client promises: after this returns no completion runs.
            std::lock_guard<std::mutex> g(req(h)->running);
            req(h)->destroyed = true;
            return 0;
        },
        [](const JMB_Handle &) -> uint32_t {
            fakes().plan_drops++;
            return 0;
        },
        [](const JMB_Handle &) -> uint32_t {
            fakes().drops++;
            return 0;
        },
        [](const JMB_Handle &, uint32_t *result) -> uint32_t {
            *result = 1;
            return 0;
        },
        [](const JMB_Handle &h, uint32_t *rows) -> uint32_t {
            *rows = req(h)->rows;
            return 0;
        },
        [](const JMB_Handle &, uint32_t *state) -> uint32_t {
            *state = 0;
            return 0;
        },
        [](const JMB_Handle &h, JMB_Handle *out) -> uint32_t {
            *out = JMB_Handle{5, req(h)->server_request};
            return 0;
        },
    };
    return c;
}

inline const rul1::Host &fake_host()
{
    static const rul1::Host h = {
        [](const JMB_Handle &, uint32_t *list) -> uint32_t {
            for (uint32_t i = 0; i < list[0]; ++i)
                list[2 + 2 * i] = fakes().attributes[list[1 + 2 * i]];
            return 0;
        },
        [](const JMB_Handle &, const uint32_t *list, int32_t) -> uint32_t {
            fakes().set_attributes.emplace_back(list, list + 1 + 2 * list[0]);
            return 0;
        },
        [](const JMB_Handle &, const char *name, const char **value) -> uint32_t {
            for (auto &p : fakes().parms)
                if (p.first == name) {
                    *value = p.second.c_str();
                    return 0;
                }
            return 14;
        },
        [](const JMB_Handle &, const char *name, rul1::Parm *out) -> uint32_t {
            auto it = fakes().owner_parms.find(name);
            if (it == fakes().owner_parms.end())
                return 60;
            *out = rul1::Parm{it->first.c_str(), (uint16_t)it->first.size(), 452, it->second.c_str(),
                              (uint16_t)it->second.size(), 452};
            return 0;
        },
        [](const JMB_Handle &, const char *name, uint16_t nl, const char *value, uint16_t vl) -> uint32_t {
            std::lock_guard<std::mutex> g(fakes().mu);
            fakes().parms.emplace_back(std::string(name, nl), std::string(value, vl));
            return 0;
        },
        [](const JMB_Handle &, const rul1::Parm &p) -> uint32_t {
            std::lock_guard<std::mutex> g(fakes().mu);
            fakes().parms.emplace_back(std::string(p.name, p.name_length), std::string(p.value, p.value_length));
            return 0;
        },
        [](const JMB_Handle &, uint32_t flags) -> uint32_t {
            std::lock_guard<std::mutex> g(fakes().mu);
            fakes().take_flags.push_back(flags);
            return fakes().take_status;
        },
        [](const JMB_Handle &) -> uint32_t {
            std::lock_guard<std::mutex> g(fakes().mu);
            fakes().releases++;
            return 0;
        },
        [](const JMB_Handle &, uint32_t) -> uint32_t {
            std::lock_guard<std::mutex> g(fakes().mu);
            fakes().redrives++;
            return 0;
        },
        [](const JMB_Handle &, JMB_Handle *, char name[11]) -> uint32_t {
            snprintf(name, 11, "%s", fakes().table_name.c_str());
            return 0;
        },
        [](char *identity, uint32_t size, uint32_t *) -> uint32_t {
            snprintf(identity, size, "%s", fakes().identity.c_str());
            return 0;
        },
        [](const char *name, const char **value) -> uint32_t {
            auto it = fakes().env.find(name);
            if (it == fakes().env.end())
                return 5;
            *value = it->second.c_str();
            return 0;
        },
        nullptr,
        [](const JMB_Handle &) -> uint32_t {
            fakes().marks++;
            return 0;
        },
        nullptr,
    };
    return h;
}

// Trace lines of the rule units, error and state classes.
struct TraceCapture {
    static std::string &sink()
    {
        static std::string s;
        return s;
    }
    static std::mutex &mu()
    {
        static std::mutex m;
        return m;
    }
    static uint32_t out(void *, const char *t, uint32_t n, RAS1_epb_t *, uint32_t)
    {
        std::lock_guard<std::mutex> g(mu());
        sink().append(t, n);
        sink() += '\n';
        return 0;
    }
    static void start()
    {
        static bool registered = (RAS1_RegisterStore("RULT", 4, nullptr, out, RAS1_ERROR | RAS1_STATE), true);
        (void)registered;
        RAS1_InterpretString("(UNIT:JMBRUC1 STATE ERROR) (UNIT:JMBSNC1 STATE ERROR)", -1);
        std::lock_guard<std::mutex> g(mu());
        sink().clear();
    }
    static bool has(const std::string &text)
    {
        std::lock_guard<std::mutex> g(mu());
        return sink().find(text) != std::string::npos;
    }
};

// The process's context block, keyed files in the test's directory, the
// doubles installed and the rule module initialised.
class RulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char cwd[512];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        BSS1_SetEnv("JWY_DATA_DIR", -1, cwd, -1);
        ASSERT_EQ(0u, jmbcxini(ctx_area_));
        ASSERT_EQ(0u, jwykyini());
        rul1::SetSqlClient(&fake_client());
        rul1::SetHost(&fake_host());
        TraceCapture::start();
        ASSERT_EQ(0u, rul1::Initialize());
        GMM1_handle_t storage;
        uint32_t reason;
        ASSERT_EQ(0u, GMM1_GetStorageHandle(&storage, &reason));
        ASSERT_EQ(0u, GMM1_CreateArea(storage, "SIT1AREA", 0, 8, 65000, &area_));
        ASSERT_EQ(0u, GMM1_CreateOwner(area_, "SIT1AREA", 0, &owner_));
        ASSERT_EQ(0u, jwykyof("JMBRULDB", 8, 1, &library_, &reason));
    }
    void TearDown() override
    {
        uint32_t reason;
        if (library_.object)
            library_.object->vector->close(library_.token, library_.object, &reason);
        GMM1_DestroySpace(area_);
    }

    // A rule library record: the name blank-padded to 32, the length field
    // (little-endian) and the text.
    void put_rule(const std::string &name, const std::string &predicate)
    {
        std::string rec(32, ' ');
        rec.replace(0, name.size(), name);
        rec += char(predicate.size() & 0xFF);
        rec += char(predicate.size() >> 8);
        rec += predicate;
        put_raw(name, rec);
    }
    void put_raw(const std::string &name, const std::string &record)
    {
        std::string key(32, ' ');
        key.replace(0, name.size(), name);
        ASSERT_EQ(0u, library_.object->vector->insert(library_.token, library_.object, key.data(), 32, record.data(),
                                                      (uint32_t)record.size()));
    }

    // Option lists in memory: {count, list...}, each list {count, text...}.
    rul1::OptionLists options(const std::vector<std::vector<std::string>> &lists)
    {
        texts_.clear();
        words_.clear();
        for (auto &l : lists)
            for (auto &t : l)
                texts_.push_back(t);
        size_t k = 0;
        for (auto &l : lists) {
            auto w = std::make_unique<std::vector<uintptr_t>>();
            w->push_back(l.size());
            for (size_t i = 0; i < l.size(); ++i)
                w->push_back(reinterpret_cast<uintptr_t>(texts_[k++].c_str()));
            words_.push_back(std::move(w));
        }
        top_.assign(1, lists.size());
        for (auto &w : words_)
            top_.push_back(reinterpret_cast<uintptr_t>(w->data()));
        return top_.data();
    }

    uint32_t create(const std::string &rule, const char *event = "EVENT", rul1::OptionLists lists = nullptr)
    {
        return rul1::CreateRuleTree(JMB_Handle{}, JMB_Handle{9, nullptr}, JMB_Handle{3, &request_},
                                    JMB_Handle{4, &view_}, library_, owner_, nullptr, event,
                                    event ? (uint16_t)strlen(event) : 0, rule.data(), (uint16_t)rule.size(), lists,
                                    &tree_);
    }
    rul1::Node *root() { return static_cast<rul1::Node *>(tree_.object); }
    uint32_t process() { return rul1::ProcessRuleTree(tree_.check, root(), 0); }

    // Completes the request of leaf i (creation order) with rows and status.
    uint32_t complete(size_t i, uint32_t rows, uint32_t status = 0)
    {
        FakeRequest *r = fakes().requests.at(i).get();
        r->rows = rows;
        std::lock_guard<std::mutex> g(r->running);
        r->routine(status, r->argument);
        return 0;
    }
    FakeRequest &request(size_t i) { return *fakes().requests.at(i); }
    rul1::TreeInfo info()
    {
        rul1::TreeInfo t{};
        EXPECT_EQ(0u, rul1::QueryTree(tree_.check, root(), &t));
        return t;
    }

    alignas(16) unsigned char ctx_area_[16] = {};
    GMM1_handle_t area_{}, owner_{};
    KEY1_handle_t library_{};
    JMB_Handle tree_{};
    int request_ = 0, view_ = 0;
    std::vector<std::string> texts_;
    std::vector<std::unique_ptr<std::vector<uintptr_t>>> words_;
    std::vector<uintptr_t> top_;
};

} // namespace rules_test
