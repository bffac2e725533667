// The statement parser: scanner tokens, grammar statuses and trees, pool
// bytes, statement-list packing and the limits on hostile texts.
#include "jmbsqint.h"
#include "jmbsqprs.h"
#include "jmbsqsvc.h"
#include "sqltest.h"
#include <gtest/gtest.h>
#include <random>
#include <string.h>
#include <string>
#include <vector>

using namespace sqltest;

namespace {

std::string tokens(const char *text, uint32_t cond = 0)
{
    std::string s;
    for (auto &t : jmbsql::scan_all(text, 0, cond)) {
        if (!s.empty())
            s += " ";
        s += std::to_string(t.first);
        if (t.first >= 296 || t.first == 257)
            s += ":" + t.second;
    }
    return s;
}

TEST(SqlScanner, TokenRules)
{
    struct Case {
        const char *text;
        uint32_t cond;
        const char *want;
    } cases[] = {
        {"select X", 0, "296:select 296:X 0"},
        {"SELECTX SELECT*", 0, "296:SELECTX 259 293 0"},
        {"GROUP\n  BY ORDERBY", 0, "268 296:ORDERBY 0"},
        {"AT  ( AT B", 0, "273 296:AT 296:B 0"},
        {"--5", 0, "299:--5 0"},
        {"+-12 - 3", 0, "299:+-12 292 299:3 0"},
        {"0x1g", 0, "298:0x1 296:g 0"},
        {"0X", 0, "299:0 296:X 0"},
        {"'it''s' \"a\"\"b\"", 0, "297:'it''s' 297:\"a\"\"b\" 0"},
        {"A\rB", 0, "296:A 257:\r"},
        {"A\nB", 0, "296:A 296:B 0"},
        {"ASC DESC", 0, "296:ASC 296:DESC 0"},
        {"ASC DESC", 2, "275 276 0"},
        {"N'abc' XN'd'", 0, "297:N'abc' 296:XN 297:'d' 0"},
        {"A /* x */ B", 0, "296:A 296:B 0"},
        {"1.5 .5 1. 2e3 1E+4", 0, "300:1.5 300:.5 300:1. 300:2e3 300:1E+4 0"},
        {"<= >= <> < > = ? % /", 0, "288 287 289 285 284 286 270 295 294 0"},
        {"INSERT\tINTO DELETE  FROM INSERT", 0, "261 262 296:INSERT 0"},
        {"VALUES (1) VALUESX", 0, "272 299:1 278 296:VALUESX 0"},
        {"$PARMA A_B.C", 0, "296:$PARMA 296:A_B.C 0"},
        {"_A", 0, "257:_"},
        {"'open", 0, "257:'"},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.want, tokens(c.text, c.cond)) << c.text;
}

TEST(SqlScanner, UnterminatedCommentAndLongToken)
{
    ErrorCapture cap;
    Parsed p("SELECT A FROM T /* open");
    EXPECT_EQ(350u, p.rc);
    EXPECT_NE(std::string::npos, cap.text.find("end of file in comment"));

    std::string big = "SELECT A FROM T WHERE A = '" + std::string(5000, 'x') + "'";
    EXPECT_EQ(351u, Parsed(big).rc);
}

TEST(SqlGrammar, Statuses)
{
    struct Case {
        const char *sql;
        uint32_t rc;
    } cases[] = {
        {"SELECT A FROM T", 0},
        {"SELECT A FROM T;", 0},
        {"SELECT A FROM T; SELECT B FROM T", 350},
        {"SELECT * FROM T", 350},
        {"SELECT A FROM T WHERE A OR B AND C", 0},
        {"SELECT A FROM T WHERE NOT (A = 1 AND B = 2)", 350},
        {"SELECT A FROM T WHERE NOT A = 1", 0},
        {"SELECT A FROM T WHERE 5 = X", 350},
        {"SELECT A FROM T WHERE X = 5", 0},
        {"SELECT A FROM T HAVING A = 1", 350},
        {"SELECT A, SUM(B) FROM T GROUP BY A HAVING SUM(B) > 1 ORDER BY A", 0},
        {"SELECT A FROM T WHERE X = Y + 1 * 2", 0},
        {"SELECT A FROM T WHERE X = (SELECT B FROM U)", 0},
        {"SELECT A FROM T WHERE 5 = (SELECT B FROM U)", 0},
        {"SELECT A FROM T WHERE (SELECT B FROM U) = A", 0},
        {"SELECT A FROM T WHERE F(A, 'x', 3) = 1 AND (B = 2 OR C LIKE 'a*')", 0},
        {"SELECT a FROM t WHERE sum(X) = 1", 350},
        {"SELECT A FROM T WHERE X = 0x123456789", 353},
        {"   ", 350},
        {"SELECT A FROM T UNION SELECT B FROM U", 201},
        {"UPDATE T SET A = 1, B = 'x' WHERE C = 2", 0},
        {"DELETE FROM T", 0},
        {"DELETE FROM T AT ('N1') WHERE A = ?", 0},
        {"INSERT INTO T (A, B) VALUES (1, ?)", 0},
        {"INSERT INTO T (A) SELECT B FROM U WHERE C = 1", 0},
        {"SELECT A, COUNT(B) FROM T GROUP BY A ORDER BY 2 DESC", 0},
        {"SELECT A, COUNT(B) FROM T GROUP BY 1", 0},
        {"SELECT A FROM T HISTORY(1) WHERE A = 1", 0},
        {"SELECT A FROM T WHERE A = 1 % 2", 350},
        {"SELECT A FROM T WHERE A = B % 2", 0},
        {"SELECT A FROM T WHERE A = 'x' AND NOT B = 1", 350},
        {"SELECT A FROM T\r", 350},
        {"SELECT A.B.C.D.E FROM T", 0},
        {"SELECT A.B.C.D.E.F FROM T", 351},
        {"SELECT ABCDEFGHIJABCDEFGHIJABCDEFGHIJAB FROM T", 0},
        {"SELECT ABCDEFGHIJABCDEFGHIJABCDEFGHIJABC FROM T", 351},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.rc, Parsed(c.sql).rc) << c.sql;
}

TEST(SqlGrammar, GroupByThenOrderByWithAndWithoutWhere)
{
    for (const char *sql : {"SELECT A, MAX(B) FROM T GROUP BY A ORDER BY A",
                            "SELECT A, MAX(B) FROM T HISTORY() GROUP BY A ORDER BY A",
                            "SELECT A, MAX(B) FROM T WHERE A = 1 GROUP BY A ORDER BY A",
                            "SELECT A, MAX(B) FROM T AT ('N') GROUP BY A ORDER BY A"})
        EXPECT_EQ(0u, Parsed(sql).rc) << sql;
}

TEST(SqlGrammar, AndOrGroupFromTheLeft)
{
    Parsed p("SELECT A FROM T WHERE A = 1 OR B = 2 AND C = 3");
    ASSERT_EQ(0u, p.rc);
    // the WHERE head's content is the AND whose left is the OR
    const PRS_ExprEntry *where = p.find(OP_WHERE);
    ASSERT_TRUE(where);
    const PRS_ExprEntry *top = PRS_ExprAt(p.expr, where->right);
    EXPECT_EQ(OP_ANDAND, top->op);
    EXPECT_EQ(OP_OROR, PRS_ExprAt(p.expr, top->left)->op);

    Parsed a("SELECT A FROM T WHERE X = Y + 1 * 2");
    const PRS_ExprEntry *cmp = PRS_ExprAt(a.expr, a.find(OP_WHERE)->right);
    const PRS_ExprEntry *mul = PRS_ExprAt(a.expr, cmp->right);
    EXPECT_EQ(OP_MUL, mul->op);
    EXPECT_EQ(OP_ADD, PRS_ExprAt(a.expr, mul->left)->op);
}

TEST(SqlGrammar, StatementTrees)
{
    // SELECT: chain of heads in clause order
    Parsed s("SELECT A FROM T WHERE A = 1 ORDER BY A DESC");
    ASSERT_EQ(0u, s.rc);
    EXPECT_EQ((std::vector<uint32_t>{OP_COLUMN, OP_FROM, OP_WHERE, OP_ORDERBY}), s.chain(s.root));
    const PRS_ExprEntry *ob = s.find(OP_ORDERBY);
    const PRS_ExprEntry *el = PRS_ExprAt(s.expr, ob->right);
    EXPECT_EQ((uint32_t)ATTR_DESC, PRS_ExprAt(s.expr, el->left)->rattr);

    // DELETE without WHERE still has its WHERE element, with no left node
    Parsed d("DELETE FROM T");
    ASSERT_EQ(0u, d.rc);
    const PRS_ExprEntry *root = PRS_ExprAt(d.expr, d.root);
    EXPECT_EQ(OP_DLETSRCH, root->op);
    const PRS_ExprEntry *e1 = PRS_ExprAt(d.expr, root->right);
    const PRS_ExprEntry *e2 = PRS_ExprAt(d.expr, e1->right);
    EXPECT_EQ(OP_RPAREN, e2->op);
    EXPECT_EQ(0u, e2->left);

    // INSERT ... SELECT: the subselect takes the VALUES slot
    Parsed i("INSERT INTO T (A) SELECT B FROM U");
    ASSERT_EQ(0u, i.rc);
    EXPECT_EQ((std::vector<uint32_t>{OP_LEAF, OP_COLUMN, OP_SELECT}), i.chain(i.root));
}

TEST(SqlGrammar, UpdateOrderFollowsTheRequestorLevel)
{
    static uint32_t level;
    static VPM1_Services svc = VPM1_GetServices();
    svc.path_attributes = [](uint32_t, void *, uint32_t *a) -> uint32_t {
        *a = 0x40000;
        return 0;
    };
    svc.query_requestor = [](uint32_t id, void *, uint32_t *l) -> uint32_t {
        if (id != 7)
            return 2;
        *l = level;
        return 0;
    };
    VPM1_SetServices(&svc);
    int path = 0;
    for (uint32_t lv : {129u, 130u}) {
        level = lv;
        Parsed p("UPDATE T SET A = 1 WHERE B = 2", 7, &path);
        ASSERT_EQ(0u, p.rc);
        auto want = lv < 130 ? std::vector<uint32_t>{OP_LEAF, OP_WHERE, OP_VALUES}
                             : std::vector<uint32_t>{OP_LEAF, OP_VALUES, OP_WHERE};
        EXPECT_EQ(want, p.chain(p.root)) << lv;
    }
    EXPECT_EQ(2u, Parsed("UPDATE T SET A = 1", 8, &path).rc);
    VPM1_SetServices(nullptr);
}

TEST(SqlGrammar, AtClauseKeepsTheTextWithoutIt)
{
    Parsed p("SELECT A FROM T AT ('N1', 'N2') WHERE B = 1");
    ASSERT_EQ(0u, p.rc);
    const PRS_ExprEntry *sq = p.find(OP_SQLSTRING);
    ASSERT_TRUE(sq);
    const PRS_ExprEntry *el = PRS_ExprAt(p.expr, sq->right);
    const PRS_ExprEntry *lit = PRS_ExprAt(p.expr, el->left);
    EXPECT_EQ((uint32_t)ATTR_CHAR, lit->lattr);
    EXPECT_EQ("SELECT A FROM T  WHERE B = 1 ;", p.text(lit->left));
    EXPECT_EQ(0, p.alt(lit->left));
    EXPECT_EQ((uint32_t)ALT_ASCII, (uint32_t)p.alt(PRS_ExprAt(p.expr, PRS_ExprAt(p.expr, p.find(OP_AT)->right)->left)->left));
}

TEST(SqlPools, HexLiteralRecordAndVarDirectory)
{
    Parsed p("SELECT A FROM T WHERE A = 0x123 AND B = 'xy'");
    ASSERT_EQ(0u, p.rc);
    const unsigned char *v = static_cast<const unsigned char *>(p.vars);
    // header: length 24 + 4*2 + (24 + 16), type 3, count 2, bytes 40
    EXPECT_EQ(72u, u32(v, 0));
    EXPECT_EQ(3u, u32(v, 4));
    EXPECT_EQ(2u, u32(v, 16));
    EXPECT_EQ(40u, u32(v, 20));
    EXPECT_EQ(8u, u32(v, 24));    // record 0 at 0, its length field at 8
    EXPECT_EQ(32u, u32(v, 28));   // record 1 at 24
    const unsigned char want[24] = {22, 0, 17, 0, 15, 0, 4, 0, 2, 0, 0x01, 0x23, 0, 0, 0, 0x23, 0x01, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(want, v + 32, 24)) << hex(v + 32, 24);
    const unsigned char want2[16] = {19, 0, 26, 0, 0, 0, 0, 0, 2, 0, 'x', 'y', 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(want2, v + 56, 16)) << hex(v + 56, 16);
    uint32_t iv;
    memcpy(&iv, v + 32 + 15, 4);
    EXPECT_EQ(291u, iv);
}

TEST(SqlPools, NameUnitsAndPrefixes)
{
    // 17 characters: one unit; 18: two; A.B: B then A with B's prefix naming A
    Parsed p("SELECT ABCDEFGHIJKLMNOPQ, ABCDEFGHIJKLMNOPQR FROM APPL.TAB");
    ASSERT_EQ(0u, p.rc);
    const unsigned char *n = static_cast<const unsigned char *>(p.names);
    EXPECT_EQ(5u, u32(n, 8));                 // units: 1 + 2 + 1 + 1
    EXPECT_EQ(48u + 28 * 5, u32(n, 0));
    EXPECT_EQ(4u, u32(n, 4));
    EXPECT_EQ(0u, u32(n, 16 + 28 * 1));       // prefix of the first column
    EXPECT_EQ(17, u16(n, 16 + 28 * 1 + 4));
    EXPECT_EQ(18, u16(n, 16 + 28 * 2 + 4));
    EXPECT_EQ(0, memcmp(n + 16 + 28 * 2 + 6, "ABCDEFGHIJKLMNOPQR", 18));
    EXPECT_EQ(5u, u32(n, 16 + 28 * 4));       // TAB (index 4) -> APPL (index 5)
    EXPECT_EQ(0, memcmp(n + 16 + 28 * 4 + 6, "TAB", 3));
    EXPECT_EQ(0, memcmp(n + 16 + 28 * 5 + 6, "APPL", 4));
    EXPECT_EQ(0u, u32(n, 48 + 28 * 5 - 4));   // the last 4 bytes are zero
}

TEST(SqlPools, ExpressionPoolAndSqldaBlock)
{
    Parsed p("SELECT A FROM T WHERE B = ?");
    ASSERT_EQ(0u, p.rc);
    const unsigned char *e = static_cast<const unsigned char *>(p.expr);
    uint32_t n = u32(e, 8);
    EXPECT_EQ(40 + 24 * n, u32(e, 0));
    EXPECT_EQ(5u, u32(e, 4));
    for (int k = 0; k < 24; ++k)
        EXPECT_EQ(0, e[16 + k]);
    EXPECT_EQ(n, p.root);   // the statement node is made last
    const unsigned char *s = static_cast<const unsigned char *>(p.sqlda);
    EXPECT_EQ(32u + sizeof(sqlvar), u32(s, 0));
    EXPECT_EQ(2u, u32(s, 4));
    EXPECT_EQ(0, memcmp(s + 16, "SQLDA\0\0\0", 8));
    EXPECT_EQ(16u + sizeof(sqlvar), u32(s, 24));
    EXPECT_EQ(1, u16(s, 28));
    EXPECT_EQ(0, u16(s, 30));

    Parsed q("SELECT A FROM T");
    EXPECT_EQ(24u, u32(q.vars, 0));
    EXPECT_EQ(32u, u32(q.sqlda, 0));
}

TEST(SqlStatementList, PackingAndStatuses)
{
    // one statement: word arrays padded to 8
    {
        List l({"SELECT A FROM T WHERE B = ?"});
        ASSERT_EQ(0u, l.rc);
        EXPECT_EQ(0, memcmp(l.sqlca.sqlcaid, "sqlca  \0", 8));
        EXPECT_EQ(136u, l.sqlca.sqlcabc);
        EXPECT_EQ(8u, l.d.array[PRS_IMAGE].size);
        EXPECT_EQ(0u, u32(l.d.array[PRS_IMAGE].address, 0));
        EXPECT_EQ(8u, l.d.array[PRS_REQSPEC].length);
        EXPECT_EQ(l.d.array[PRS_IMAGE].address, l.buffer());
        // sections follow each other
        const char *base = static_cast<const char *>(l.buffer());
        EXPECT_EQ(base + 8, l.d.array[PRS_SQLDA].address);
        uint32_t sl = u32(l.d.array[PRS_SQLDA].address, 0);
        EXPECT_EQ((sl + 7) & ~7u, l.d.array[PRS_SQLDA].size);
        EXPECT_EQ(nullptr, l.d.array[PRS_RESERVED].address);
    }
    // two statements with markers: the second SQLDA block starts at the rounded length
    {
        List l({"SELECT A FROM T WHERE B = ?", "SELECT A FROM T WHERE B = ? AND C = ?"});
        ASSERT_EQ(0u, l.rc);
        const void *b0 = PRS_SectionBlock(l.d.array[PRS_SQLDA], 0);
        const void *b1 = PRS_SectionBlock(l.d.array[PRS_SQLDA], 1);
        uint32_t l0 = u32(b0, 0);
        EXPECT_EQ(static_cast<const char *>(b0) + ((l0 + 7) & ~7u), b1);
        EXPECT_EQ(2, u16(b1, 28));
        EXPECT_EQ(1u, u32(l.d.array[PRS_IMAGE].address, 4));
    }
    // 0 and 17 texts
    {
        PRS_sqlca ca;
        PRS_ListDescriptor d{};
        EXPECT_EQ(1u, PRS_ParseSqlList(0, nullptr, 0, nullptr, &ca, &d));
        EXPECT_EQ(136u, ca.sqlcabc);
        std::vector<const char *> many(17, "SELECT A FROM T");
        List l(many);
        EXPECT_EQ(1002u, l.rc);
        EXPECT_EQ(nullptr, l.d.array[0].address);
    }
    // a syntax error in the second of three: its status, nothing handed out, the third never scanned
    {
        ErrorCapture cap;
        List l({"SELECT A FROM T", "SELECT FROM", "SELECT \r FROM T"});
        EXPECT_EQ(350u, l.rc);
        EXPECT_EQ(nullptr, l.d.array[0].address);
        EXPECT_NE(std::string::npos, cap.text.find("Syntax error"));
        EXPECT_EQ(std::string::npos, cap.text.find("Illegal character"));
        EXPECT_EQ(0u, live_blocks());
    }
}

TEST(SqlLimits, HostileTextsEndOnlyTheStatement)
{
    ErrorCapture cap;
    std::string long_text = "SELECT A FROM T WHERE A = 1" + std::string(32763, ' ');
    EXPECT_EQ(351u, Parsed(long_text).rc);
    EXPECT_NE(std::string::npos, cap.text.find("32790"));

    std::string deep = "SELECT A FROM T WHERE " + std::string(600, '(') + "A = 1" + std::string(600, ')');
    cap.text.clear();
    EXPECT_EQ(350u, Parsed(deep).rc);
    EXPECT_NE(std::string::npos, cap.text.find("Parser stack overflow"));

    std::string nul("SELECT A FROM T\0 WHERE", 22);
    EXPECT_EQ(350u, Parsed(nul).rc);   // the text ends at its NUL, without a terminator
}

TEST(SqlLimits, ErrorLinesNameLineOffsetAndToken)
{
    ErrorCapture cap;
    EXPECT_EQ(350u, Parsed("SELECT A\nFROM T WHERE 5 = X").rc);
    EXPECT_NE(std::string::npos, cap.text.find("Syntax error")) << cap.text;
    EXPECT_NE(std::string::npos, cap.text.find("... line #2")) << cap.text;
    EXPECT_NE(std::string::npos, cap.text.find("... at or near offset")) << cap.text;
    EXPECT_NE(std::string::npos, cap.text.find("last token read => X")) << cap.text;
}

TEST(SqlNational, LiteralsNeedNationalLanguageSupport)
{
    EXPECT_EQ(350u, Parsed("SELECT A FROM T WHERE A = N'abc'").rc);
    static VPM1_Services svc = VPM1_GetServices();
    svc.query_info = [](uint32_t *platform, uint32_t *options) -> uint32_t {
        *platform = 0;
        *options = 0x110;
        return 0;
    };
    VPM1_SetServices(&svc);
    Parsed p("SELECT A FROM T WHERE A = N'a''b'");
    ASSERT_EQ(0u, p.rc);
    const PRS_ExprEntry *cmp = PRS_ExprAt(p.expr, p.find(OP_WHERE)->right);
    const PRS_ExprEntry *lit = PRS_ExprAt(p.expr, cmp->right);
    EXPECT_EQ("a'b", p.text(lit->left));
    EXPECT_EQ(ALT_NATIONAL, (uint32_t)p.alt(lit->left));

    // an EBCDIC text is read as EBCDIC once sniffed, whatever the client says
    std::string eb;
    for (char c : std::string("SELECT A FROM T WHERE B = 1"))
        eb.push_back((char)jmbsql::a2e[(unsigned char)c]);
    EXPECT_EQ(0u, Parsed(eb).rc);
    VPM1_SetServices(nullptr);
}

TEST(SqlRobustness, RandomAndMutatedTextsNeverCrash)
{
    std::mt19937 rng(12345);
    const char *seeds[] = {"SELECT A, SUM(B) FROM T AT ('X') HISTORY(1) WHERE A = 1 OR (B <> 'x' AND C LIKE 'a*')",
                           "INSERT INTO T (A, B) VALUES (0x1F, N'z')", "UPDATE T SET A = ? WHERE B = -1.5e3",
                           "DELETE FROM X.Y.Z WHERE F(A, G(B)) = 1 /* c */"};
    const char alphabet[] = "SELECT FROM WHERE()'\",;*=<>?0x1N.$_ AND OR NOT\n\r\t";
    for (int round = 0; round < 3000; ++round) {
        std::string s = seeds[round % 4];
        int edits = 1 + (int)(rng() % 8);
        for (int k = 0; k < edits; ++k) {
            size_t at = s.empty() ? 0 : rng() % s.size();
            switch (rng() % 3) {
            case 0: if (!s.empty()) s.erase(at, 1 + rng() % 4); break;
            case 1: s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
            default: if (!s.empty()) s[at] = (char)(rng() % 256); break;
            }
        }
        Parsed p(s);
        (void)p;
    }
    EXPECT_EQ(0u, live_blocks());
}

} // namespace
