// Distributed requests: whether an AT clause names this very server, and
// the rewrite of a distributed plan onto the distributed locator with one
// path specification per target.
#include "vpm1.h"
#include "jmbsqsvc.h"
#include "jwyerr.h"
#include "ras1.h"
#include <cxxabi.h>
#include <new>
#include <string.h>
#include <string>

RAS1_UNIT("JMBPMOP1", "1.1");

namespace {

bool is_hub_name(const std::string &t) { return t == "*HUB" || t == "*EIB" || t == "**HUB" || t == "**EIB"; }

std::string text_of(const VPM1_Literal *l)
{
    return l && l->data && l->lattr != ATTR_MARKER ? std::string(static_cast<const char *>(l->data), l->length) : "";
}

bool has_nodename(const VPM1_Plan *p)
{
    for (const VPM1_Function *f = p->functions; f; f = f->next)
        if (f->name.length && f->name.length <= 9 && memcmp(f->name.text, "$NODENAME", f->name.length) == 0)
            return true;
    return false;
}

// Node and server names reach a path specification: only the node-name
// alphabet, so that no text can close a section or add a keyword.
bool plain_name(const std::string &s, bool allow_star)
{
    if (s.empty() || s.size() > 32)
        return false;
    size_t i = 0;
    if (allow_star)
        while (i < s.size() && i < 2 && s[i] == '*')
            ++i;
    if (i == s.size())
        return false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
              c == '.' || c == '-'))
            return false;
    }
    return true;
}

struct Fail {
    uint32_t rc;
};

} // namespace

uint32_t VerifyDistributedRequest(VPM1_Plan *p)
{
    RAS1_ENTRY_NAMED("VerifyDistributedRequest");
    const VPM1_Services &svc = VPM1_GetServices();
    const VPM1_SocketArea *area = svc.socket_area ? svc.socket_area() : nullptr;
    uint32_t rc = 0;
    bool hub = false;
    std::string target = text_of(p->node_names);
    if (!area) {
        if (svc.check_env && svc.check_env("NCS", "NO") == 0) {
            if (p->node_name_count == 1 && is_hub_name(target)) {
                rc = 217;
                hub = true;
            } else if (p->node_name_count > 1) {
                rc = 60;
                jwytrerr(RAS1__scope.epb(), __LINE__, "Unable to Distribute Request. NCS is not enabled. %d\n", 60);
            }
        } else {
            jwytrerr(RAS1__scope.epb(), __LINE__, "Unable to locate NCS socket area.\n");
        }
    } else if (p->node_name_count == 1) {
        if ((target == "*HUB" && area->registered_hub == 1) || (target == "*EIB" && area->registered_eib == 1)) {
            rc = 217;
            hub = true;
        } else if (target == area->node) {
            rc = 217;
        }
    }
    if (rc == 217) {
        if (has_nodename(p))
            rc = 0;
        if (rc == 217 && hub && area && (area->flags & 0x80000000u)) {
            char socket[256] = {};
            char server[33] = {};
            uint32_t local = 0;
            uint32_t st = svc.resolve_node ? svc.resolve_node(target.c_str(), socket, server, &local) : 5;
            if (st) {
                jwytrerr(RAS1__scope.epb(), __LINE__, "HUB1_ResolveNodeAddr failed. status = %d", (int)st);
                rc = 0;
                p->flags &= ~VPM_F_RECORDMODE;
            } else if (!local) {
                rc = 0;
                p->flags &= ~VPM_F_RECORDMODE;
            } else if (p->request_flags) {
                *p->request_flags |= 0x80000000u;
            }
        }
    } else {
        p->flags &= ~VPM_F_RECORDMODE;
    }
    if (rc == 217 && RAS1_ON(RAS1_STATE)) {
        const VPM1_Table *t = p->tables;
        std::string where = target;
        if (hub && area)
            where += std::string("(") + area->node + ")";
        RAS1_Printf(RAS1__scope.epb(), __LINE__, "Optimizing request for table %s.%s AT %s to the local server",
                    t ? t->application.text : "", t ? t->table.text : "", where.c_str());
    }
    RAS1_RETURN(rc);
}

uint32_t OptimizeDistributedRequest(VPM1_Plan *p)
{
    RAS1_ENTRY_NAMED("OptimizeDistributedRequest");
    if (!p->node_names || !p->node_name_count)
        RAS1_RETURN(201);
    VPM1_Table *dt = nullptr;
    const char *step = "Cannot create distributed table, status = %d";
    try {
        // 1. the distributed table
        VPM1_Table *base = p->base_table ? p->base_table : p->tables;
        if (VPM1_NewTable(&dt))
            throw Fail{1000};
        VPM1_SetName(dt->table, "$$$DRTAB", 8);
        VPM1_SetName(dt->locator, "DISTLOC", 7);
        if (base)
            memcpy(dt->locator_words, base->locator_words, sizeof dt->locator_words);
        if (VPM1_Table *same = VPM1_FindTable(p, dt)) {
            VPM1_Free(VPM_TABL, dt);
            dt = same;
        } else {
            if (p->last_table)
                p->last_table->next = dt;
            else
                p->tables = dt;
            p->last_table = dt;
            dt->number = ++p->table_count;
            dt->seq_index = (int16_t)(dt->number - 1);
            dt->select_level = 0;
            dt->saved_stmt_kind = p->stmt_kind;
            dt->stmt_kind = p->stmt_kind = 32766;
            if (p->sql_strings) {
                void *copy = nullptr;
                if (VPM1_Allocate(VPM_HEAP, p->sql_strings->length + 1u, &copy))
                    throw Fail{1000};
                memcpy(copy, p->sql_strings->data, p->sql_strings->length);
                dt->sql_text = p->sql_text = static_cast<const char *>(copy);
                dt->sql_length = p->sql_length = p->sql_strings->length;
                // the copy goes with the plan's literal list
                VPM1_Literal *keep;
                if (VPM1_NewLiteral(&keep)) {
                    VPM1_Free(VPM_HEAP, copy);
                    throw Fail{1000};
                }
                keep->data = copy;
                keep->length = dt->sql_length;
                keep->lattr = 0xFFFF;   // owns its data
                keep->next = p->literals;
                p->literals = keep;
                if (!p->last_literal)
                    p->last_literal = keep;
            }
            if (base) {
                dt->flags = base->flags;
                dt->owner = base->owner;
                dt->application = base->application;
                dt->table = base->table;
                VPM1_SetName(base->table, "$$$DRTAB", 8);
            }
        }
        p->base_table = dt;

        // 3. the request's columns come from the distributed table
        step = "Cannot create distributed column, status = %d";
        const uint32_t cleared = COL_TARGET | COL_SORT | COL_PREDICATE | COL_INDEXED | COL_GROUPBY | COL_FUNCARG |
                                 COL_VIRTUAL | COL_HAVING;
        for (VPM1_Column *c = p->columns; c; c = c->next) {
            if (!(c->flags & COL_OUTPUT))
                continue;
            c->flags &= ~cleared;
            c->next_in_table = nullptr;
            if (c->table != dt) {
                if (dt->last_column)
                    dt->last_column->next_in_table = c;
                else
                    dt->first_column = c;
                dt->last_column = c;
            }
            c->table = dt;
            c->table_name = dt->table;
            VPM1_SetName(c->emitter, "DISTEMT", 7);
        }

        // 4. the node column
        step = "Cannot create node column, status = %d";
        for (VPM1_Function *f = p->functions; f; f = f->next) {
            if (!(f->name.length && f->name.length <= 9 && memcmp(f->name.text, "$NODENAME", f->name.length) == 0))
                continue;
            VPM1_Column *c;
            if (VPM1_NewColumn(&c))
                throw Fail{1000};
            c->flags = COL_OUTPUT;
            c->out_seq = f->out_seq;
            c->aggregate = 0;
            c->desc = f->result;
            if (c->desc) {
                c->desc->sqltype = 452;
                c->desc->length = 32;
            }
            c->length = 32;
            c->table = dt;
            c->table_name = dt->table;
            VPM1_SetName(c->name, "$NODENAME", 9);
            VPM1_SetName(c->emitter, "NODEEMT", 7);
            c->next_in_table = dt->first_column;
            dt->first_column = c;
            if (!dt->last_column)
                dt->last_column = c;
            c->next = p->columns;
            p->columns = c;
            if (!p->last_column)
                p->last_column = c;
            if (dt->sql_text) {
                char *t = const_cast<char *>(dt->sql_text);
                std::string s(t, dt->sql_length);
                size_t at = s.find("$NODENAME");
                if (at != std::string::npos) {
                    size_t comma = s.find(',', at), from = s.find("FROM", at);
                    size_t end = std::string::npos;
                    if (comma != std::string::npos && (from == std::string::npos || comma < from))
                        end = comma + 1;
                    else if (from != std::string::npos)
                        end = from;
                    if (end != std::string::npos)
                        memset(t + at, ' ', end - at);
                }
            }
        }

        // 5. node list and socket list
        step = "Cannot allocate node list, status = %d";
        uint32_t n = p->node_name_count;
        const size_t per = 2 * sizeof(char *) + 256 + 33;
        void *block = nullptr;
        if (VPM1_Allocate(VPM_HEAP, (uint32_t)(n * per), &block))
            throw Fail{1000};
        p->node_list = static_cast<char **>(block);
        p->socket_list = p->node_list + n;
        char *specs = reinterpret_cast<char *>(p->socket_list + n);
        char *texts = specs + 256 * n;
        uint32_t i = 0;
        for (VPM1_Literal *l = p->node_names; l && i < n; l = l->next, ++i) {
            std::string t = text_of(l);
            if (t.size() > 32 + 1 + 32)
                t.clear();
            memcpy(texts + 33 * i, t.c_str(), std::min<size_t>(t.size(), 32) + 1);
            p->node_list[i] = texts + 33 * i;
            p->socket_list[i] = specs + 256 * i;
        }
        p->node_list_count = (uint16_t)n;

        // 6. one path specification per target
        step = "Cannot build socket list, status = %d";
        const VPM1_Services &svc = VPM1_GetServices();
        const VPM1_SocketArea *area = svc.socket_area ? svc.socket_area() : nullptr;
        i = 0;
        for (VPM1_Literal *l = p->node_names; l && i < n; l = l->next, ++i) {
            std::string full = text_of(l), node = full, server;
            size_t bar = full.find('|');
            if (bar != std::string::npos) {
                node = full.substr(0, bar);
                if (node.empty() || node[0] != '*')
                    server = full.substr(bar + 1);
            }
            if (!plain_name(node, true) || (!server.empty() && !plain_name(server, false))) {
                jwytrerr(RAS1__scope.epb(), __LINE__, "Invalid AT target \"%.70s\"", full.c_str());
                jwytrerr(RAS1__scope.epb(), __LINE__, "BuildSocketList status ... %d\n", 201);
                throw Fail{201};
            }
            char socket[256] = {};
            char srv[33] = {};
            memcpy(srv, server.c_str(), server.size() + 1);
            uint32_t local = 0;
            uint32_t st = svc.resolve_node ? svc.resolve_node(node.c_str(), socket, srv, &local) : 5;
            if (st) {
                jwytrerr(RAS1__scope.epb(), __LINE__, "Remote RVJ: node \"%s\" not LB-registered", node.c_str());
                jwytrerr(RAS1__scope.epb(), __LINE__, "BuildSocketList status ... %d\n", 5);
                throw Fail{5};
            }
            socket[255] = 0;
            srv[32] = 0;
            std::string spec;
            if (!local) {
                spec = std::string("NCS:{SOCKET=") + socket + "} QZ/DS:{SERVER=" + srv + " USER=" + srv + "}";
                RAS1_PRINTF(RAS1_STATE, "Remote RVJ: node \"%s\" socket %s", node.c_str(), socket);
            } else {
                spec = srv;
                if (area && (area->flags & 0x80000000u) && node == "*HUB" && p->request_flags)
                    *p->request_flags |= 0x80000000u;
            }
            if (spec.size() > 255) {
                jwytrerr(RAS1__scope.epb(), __LINE__, "BuildSocketList status ... %d\n", 201);
                throw Fail{201};
            }
            memcpy(p->socket_list[i], spec.c_str(), spec.size() + 1);
        }
    } catch (const Fail &f) {
        jwytrerr(RAS1__scope.epb(), __LINE__, step, (int)f.rc);
        RAS1_RETURN(f.rc);
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        jwytrerr(RAS1__scope.epb(), __LINE__, step, 1012);
        RAS1_RETURN(1012);
    }
    RAS1_RETURN(0);
}
