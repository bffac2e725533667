// The fixture of the compiler tests: a data-server context, the view-plan
// storage and the test catalogue (or a changed copy of it), with helpers
// that run a statement through the compiler's passes.
#pragma once
#include "jmbctx.h"
#include "jmbsqsvc.h"
#include "key1.h"
#include "source_catalog.h"
#include "sqltest.h"
#include "vdc1.h"
#include "vpm1.h"
#include "vpm1check.h"
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace sqltest {

class CompilerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cwd_ = std::filesystem::current_path().string();
        setenv("DRX_HOME", cwd_.c_str(), 1);
        std::filesystem::create_directories(cwd_ + "/etc");
        std::filesystem::copy_file(std::string(JMB_TEST_BIN_DIR) + "/../etc/keyfiles.def", cwd_ + "/etc/keyfiles.def",
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(0u, jmbcxini(area_));
        ASSERT_EQ(0u, jwykyini());
        ASSERT_EQ(0u, VPM11INT());
        VPM1_InstallViewCompiler();
    }
    void TearDown() override
    {
        for (auto &c : compiled_)
            VPM1_ReleaseCompiled(c.get());
        compiled_.clear();
        if (cat_.object)
            VDC_Close(&cat_);
        vdcterm();
        VPM11TRM();
        jwykytrm();
        uint32_t token;
        memcpy(&token, area_, 4);
        jmbcxtrm(token);
        VPM1_SetServices(nullptr);
    }
    void load(const std::string &dir = std::string(JMB_TEST_DATA) + "/catalog")
    {
        jmbtool::use_source_catalog(dir);
        ASSERT_EQ(0u, vdcinit());
        ASSERT_EQ(0u, vdcopen(&cat_));
    }
    // A copy of the test catalogue with lines removed (by their first characters) and lines added.
    std::string changed_catalog(const std::vector<std::string> &drop, const std::string &add = "")
    {
        std::string dir = cwd_ + "/RJMBCATL";
        std::filesystem::create_directories(dir);
        for (auto &e : std::filesystem::directory_iterator(std::string(JMB_TEST_DATA) + "/catalog")) {
            std::ifstream in(e.path());
            std::ofstream out(dir + "/" + e.path().filename().string(), std::ios::trunc);
            std::string line;
            while (std::getline(in, line)) {
                bool skip = false;
                for (auto &d : drop)
                    if (line.rfind(d, 0) == 0)
                        skip = true;
                if (!skip)
                    out << line << "\n";
            }
            if (e.path().filename() == "TSTCAT00")
                out << add;
        }
        return dir;
    }
    VPM1_Compiled &compile(const std::string &sql, uint32_t attributes = 0)
    {
        compiled_.push_back(std::make_unique<VPM1_Compiled>());
        VPM1_CompileText(cat_.object ? &cat_ : nullptr, sql.c_str(), attributes, compiled_.back().get());
        return *compiled_.back();
    }
    // Parse, compiler input and catalogue resolution only; the optimisation is the test's.
    VPM1_Plan *prepare(const std::string &sql, uint32_t *status)
    {
        compiled_.push_back(std::make_unique<VPM1_Compiled>());
        VPM1_Compiled &c = *compiled_.back();
        PRS_StatementRecord rec{sql.c_str()};
        PRS_StatementEntry ent{0, 0, &rec};
        PRS_sqlca ca;
        PRS_ListDescriptor d{};
        *status = PRS_ParseSqlList(0, nullptr, 1, &ent, &ca, &d);
        if (*status)
            return nullptr;
        c.buffer = d.array[0].address;
        if ((*status = VPM1_CreatePlan(&d, 0, &c.plan)))
            return nullptr;
        c.plan->catalogue = cat_;
        if (!(*status = VPM1_Input(c.plan)))
            *status = CompilerCatalog(c.plan);
        return c.plan;
    }
    static VPM1_Column *column(VPM1_Plan *p, const char *name, uint16_t aggregate = 0)
    {
        for (VPM1_Column *c = p->columns; c; c = c->next)
            if (c->name.length == strlen(name) && !memcmp(c->name.text, name, c->name.length) &&
                c->aggregate == aggregate)
                return c;
        return nullptr;
    }
    static std::string expr(const VPM1_Expr *e)
    {
        char b[1024];
        VPM1_FormatExpr(e, b, sizeof b);
        return b;
    }
    static std::string name(const VPM1_Name &n) { return std::string(n.text, n.length); }
    static std::vector<std::string> table_order(VPM1_Plan *p)
    {
        std::vector<std::string> v;
        for (VPM1_Table *t = p->tables; t; t = t->next)
            v.push_back(name(t->table));
        return v;
    }

    std::string cwd_;
    char area_[16] = {};
    JMB_Handle cat_{};
    std::vector<std::unique_ptr<VPM1_Compiled>> compiled_;
};

} // namespace sqltest
