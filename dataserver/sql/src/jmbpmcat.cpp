// Catalogue resolution: every table of a plan is looked up in the
// catalogue, with its history record, application, columns, indexes and
// joins; views become nested plans; record mode and the record layout are
// decided per table; the tables are put into their join order.
#include "vpm1.h"
#include "pm1.h"
#include "jmbsqprs.h"
#include "jwyerr.h"
#include "ras1.h"
#include <cxxabi.h>
#include "vdc1.h"
#include <new>
#include <stdlib.h>
#include <string.h>
#include <string>

RAS1_UNIT("JMBPMCAT", "1.1");

namespace {

struct Fail {
    uint32_t rc;
};
[[noreturn]] void fail(uint32_t rc) { throw Fail{rc}; }

RAS1_epb_t *epb()
{
    static RAS1_epb_t e = {&RAS1__unit, "CompilerCatalog", 15, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
    return &e;
}
bool state_on() { return RAS1_Classes(epb()) & RAS1_STATE; }
#define STATE(...)                                                                                                     \
    do {                                                                                                               \
        if (state_on())                                                                                                \
            RAS1_Printf(epb(), __LINE__, __VA_ARGS__);                                                                 \
    } while (0)

enum Phase { TABLE_PHASE, VIEW_PHASE, JOIN_PHASE, COLUMN_PHASE, INDEX_PHASE };

VDC_Name vname(const VPM1_Name &n)
{
    VDC_Name v;
    VDC_SetName(&v, n.text, n.length);
    return v;
}
std::string str(const VDC_Name &n) { return std::string(n.text, n.length > 32 ? 32 : n.length); }
std::string str(const VPM1_Name &n) { return std::string(n.text, n.length); }
// A name field's text up to its first blank.
std::string trimmed(const VDC_Name &n)
{
    std::string s = str(n);
    size_t b = s.find(' ');
    return b == std::string::npos ? s : s.substr(0, b);
}
bool named(const VDC_Name &n) { return n.length > 0 && n.text[0] != ' '; }
void set_room(VPM1_Name &out, const VDC_Name &in, size_t room)
{
    std::string s = str(in);
    VPM1_SetName(out, s.data(), s.size() > room ? room : s.size());
}
uint32_t round8(uint32_t v) { return (v + 7) & ~7u; }

const char version[] = "00";

struct Catalog {
    VPM1_Plan *p;
    Phase phase = TABLE_PHASE;

    uint32_t set_catalog_error()
    {
        switch (phase) {
        case TABLE_PHASE: return 208;
        case VIEW_PHASE: return 209;
        case JOIN_PHASE: return 210;
        default: return 202;
        }
    }

    VPM1_Column *add_column_element(const VDC_ColumnRecord &c, VPM1_Table *t)
    {
        VPM1_Column *col;
        if (VPM1_NewColumn(&col))
            return nullptr;
        std::string n = trimmed(c.name);
        VPM1_SetName(col->name, n.data(), n.size());
        col->table_name = t->table;
        if (p->last_column)
            p->last_column->next = col;
        else
            p->columns = col;
        p->last_column = col;
        return col;
    }

    void set_column_parm(VPM1_Table *t, const VDC_ColumnRecord &c, VPM1_Column *col, int16_t type, int16_t length)
    {
        VPM1_Descriptor *d;
        if (VPM1_NewDescriptor(&d))
            fail(1000);
        set_room(d->domain, c.domain, 32);
        d->sqltype = type;
        d->length = length;
        d->precision = c.precision;
        d->scale = c.scale;
        d->next = p->descriptors;
        p->descriptors = d;
        col->desc = d;
        col->length = (uint32_t)(length > 0 ? length : 0);
        set_room(col->emitter, c.emitter, 8);
        if (c.flag1 == 'Y')
            col->flags |= COL_CAT1;
        if (c.flag2 == 'Y')
            col->flags |= COL_CAT2;
        if (named(c.parm)) {
            VDC_ParmRecord pr;
            VDC_Name an = vname(t->application);
            if (VDC_Get_Parm(&p->catalogue, &an, &c.parm, version, &pr) == 0) {
                col->parm_kind = pr.kind;
                memcpy(col->parm, pr.block, sizeof col->parm);
                col->record_offset = VDC_ParmOffset(pr.block);
                col->record_length = VDC_ParmLength(pr.block);
            }
        }
    }

    // Record description test of one catalogue column.
    bool describes(VPM1_Table *t, const VDC_ColumnRecord &c, uint32_t *offset, uint32_t *length)
    {
        static const char *emitters[] = {"VSE1EMT1", "VSE1VSME", "JMBPREMV"};
        bool ok = false;
        for (const char *e : emitters)
            if (c.emitter.length >= 8 && memcmp(c.emitter.text, e, 8) == 0)
                ok = true;
        if (!ok || !named(c.parm))
            return false;
        VDC_ParmRecord pr;
        VDC_Name an = vname(t->application);
        if (VDC_Get_Parm(&p->catalogue, &an, &c.parm, version, &pr) || pr.kind != 14)
            return false;
        *offset = VDC_ParmOffset(pr.block);
        *length = VDC_ParmLength(pr.block);
        return true;
    }

    void own_block(unsigned char *block, uint32_t length, uint32_t offset)
    {
        memset(block, 0, 180);
        uint16_t total = 14, fl = (uint16_t)length;
        memcpy(block, &total, 2);
        memcpy(block + 4, &fl, 2);
        memcpy(block + 6, "C31 ", 4);
        memcpy(block + 10, &offset, 4);
    }

    uint32_t configure_record_mode(VPM1_Table *t)
    {
        p->record_length = 0;
        p->virtual_record_length = 0;
        if (!(p->flags & VPM_F_HISTORY)) {
            VDC_Name star;
            VDC_SetName(&star, "*", 1);
            VDC_ColumnRecord c;
            while (VDC_Get_Column(&t->handle, &star, &c) == 0) {
                uint32_t off, len;
                if (!describes(t, c, &off, &len))
                    return 219;
                if (off + len > p->record_length)
                    p->record_length = off + len;
            }
        }
        for (VPM1_Function *f = p->functions; f; f = f->next) {
            VPM1_Column *col = f->column;
            int type = (col && col->desc) ? (col->desc->sqltype & ~1) : 0;
            uint32_t clen = col ? col->length : 0;
            std::string cn = col ? str(col->name) : "", tn = col ? str(col->table_name) : "";
            auto is_char = [&] { return type == 452 || type == 448 || type == 1022 || type == 1018; };
            switch (f->code) {
            case FC_SEARCH: {
                VPM1_Arg *a = f->args ? f->args->next : nullptr;
                if (a && a->kind == ATTR_CHAR && a->length == 7 &&
                    (!memcmp(a->data, "MISSING", 7) || !memcmp(a->data, "missing", 7))) {
                    if (!is_char()) {
                        jwytrerr(epb(), __LINE__,
                                 "Search Column %.*s/%.*s data type %d is not supported for missing. Column must be "
                                 "character. status %d",
                                 (int)cn.size(), cn.c_str(), (int)tn.size(), tn.c_str(), type, 213);
                        return 213;
                    }
                    a = a->next;
                }
                bool varying = type == 448 || type == 1018;
                for (; a; a = a->next) {
                    if (a->kind == ATTR_INTEGER) {
                        jwytrerr(epb(), __LINE__,
                                 "Search Function entry %d integer data not supported for missing , must be char. "
                                 "status %d",
                                 (int)a->length, 213);
                        return 213;
                    }
                    if (a->kind != ATTR_CHAR && a->kind != ALT_NATIONAL) {
                        jwytrerr(epb(), __LINE__, "Search Function entry data type %d not supported, must be char. status %d",
                                 (int)a->kind, 213);
                        return 213;
                    }
                    uint32_t need = a->length + (varying ? 2 : 0);
                    if (need > clen) {
                        jwytrerr(epb(), __LINE__,
                                 "Search Function entry \"%.*s\" Length %d exceeds Column %.*s/%.*s Type %d Length %d "
                                 "status %d",
                                 (int)a->length, static_cast<const char *>(a->data), (int)need, (int)cn.size(),
                                 cn.c_str(), (int)tn.size(), tn.c_str(), type, (int)clen, 213);
                        return 213;
                    }
                    uint32_t size = ((varying ? a->length : clen) + 14 + 1) & ~1u;
                    p->literal_count++;
                    p->record_filter_bytes += size;
                }
                p->record_filter_bytes += 32;
                break;
            }
            case FC_STRSCAN: {
                if (!is_char()) {
                    jwytrerr(epb(), __LINE__,
                             "Strscan Column %.*s/%.*s data type %d is not supported. Column must be character. status %d",
                             (int)cn.size(), cn.c_str(), (int)tn.size(), tn.c_str(), type, 213);
                    return 213;
                }
                VPM1_Arg *a = f->args ? f->args->next : nullptr;
                if (a && a->kind == ATTR_MARKER) {
                    p->literal_count++;
                    p->record_filter_bytes += 8;
                } else if (a && a->kind == ATTR_INTEGER) {
                    jwytrerr(epb(), __LINE__, "Strscan parm %d, integer data not supported, must be char. status %d", 2,
                             213);
                    return 213;
                } else if (a && a->kind != ATTR_CHAR && a->kind != ALT_NATIONAL) {
                    jwytrerr(epb(), __LINE__, "Strscan data type %d not supported, must be char. status %d",
                             (int)a->kind, 213);
                    return 213;
                }
                break;
            }
            case FC_REGE:
            case FC_REGESUB: {
                const char *nm = f->code == FC_REGE ? "REGE" : "REGESUB";
                if (type != 452 && type != 448) {
                    jwytrerr(epb(), __LINE__,
                             "%s Column %.*s/%.*s data type %d is not supported. Column must be character. status %d", nm,
                             (int)cn.size(), cn.c_str(), (int)tn.size(), tn.c_str(), type, 213);
                    return 213;
                }
                int i = 2;
                for (VPM1_Arg *a = f->args ? f->args->next : nullptr; a; a = a->next, ++i) {
                    if (a->kind == ATTR_MARKER) {
                        p->literal_count++;
                        if (i == 2)
                            p->record_filter_bytes += 8 + (clen % 8 == 0 ? 8 : 0);
                        else
                            p->record_filter_bytes += round8(clen + 1);
                    } else if (a->kind == ALT_NATIONAL) {
                        jwytrerr(epb(), __LINE__, "%s parm is NLS character data. Not supported, must be char. status %d",
                                 nm, 213);
                        return 213;
                    } else if (a->kind == ATTR_INTEGER) {
                        jwytrerr(epb(), __LINE__, "%s parm %d, integer data not supported, must be char. status %d", nm,
                                 i, 213);
                        return 213;
                    } else if (a->kind != ATTR_CHAR) {
                        jwytrerr(epb(), __LINE__, "%s data type %d not supported, must be char. status %d", nm,
                                 (int)a->kind, 213);
                        return 213;
                    }
                }
                break;
            }
            case FC_RATE:
            case FC_PCT: {
                const char *ty = f->code == FC_PCT ? "PCT" : "RATE";
                if (type != 2 && type != 500 && type != 1006 && type != 496) {
                    jwytrerr(epb(), __LINE__,
                             "Change Column %.*s.%.*s data type %d is not supported for type '%.*s'. Column must be "
                             "short or long type. status %d",
                             (int)tn.size(), tn.c_str(), (int)cn.size(), cn.c_str(), type, (int)strlen(ty), ty, 213);
                    return 213;
                }
                if (state_on())
                    jwytrerr(epb(), __LINE__, "Change '%.*s' for Column %.*s.%.*s data type %d", (int)strlen(ty), ty,
                             (int)tn.size(), tn.c_str(), (int)cn.size(), cn.c_str(), type);
                p->record_filter_bytes += round8(clen) * (col ? col->pred_refs : 0);
                int i = 1;
                for (VPM1_Arg *a = f->args; a; a = a->next, ++i)
                    if (i >= 3 && a->column)
                        p->record_filter_bytes += ((a->column->record_length + 3) & ~3u) + 32;
                p->record_filter_bytes += 112 + 48;
                p->literal_count += 2;
                break;
            }
            default: break;
            }
        }
        return 0;
    }

    void configure_virtual_columns(VPM1_Table *t)
    {
        if (p->flags & VPM_F_HISTORY) {
            for (VPM1_Column *c = t->first_column; c; c = c->next_in_table) {
                if (c->flags & COL_VIRTUAL)
                    continue;
                c->length = c->desc ? (uint32_t)c->desc->length : c->length;
                bool claims = (c->flags & COL_OUTPUT) || ((c->flags & COL_PREDICATE) && c->pred_refs);
                if (claims) {
                    VPM1_Column *dup = nullptr;
                    if (!(c->flags & COL_OUTPUT)) {
                        for (VPM1_Column *o = t->first_column; o && o != c; o = o->next_in_table)
                            if (o->record_offset == c->record_offset && o->record_length == c->record_length &&
                                ((o->flags & COL_OUTPUT) || ((o->flags & COL_PREDICATE) && o->pred_refs)) &&
                                VPM1_NameEq(o->name, c->name) && VPM1_NameEq(o->table_name, c->table_name)) {
                                dup = o;
                                break;
                            }
                    }
                    if (dup) {
                        c->virtual_offset = dup->virtual_offset;
                    } else {
                        c->virtual_offset = p->record_length;
                        p->record_length += c->length;
                    }
                } else {
                    c->virtual_offset = p->record_length;
                }
                own_block(c->vparm, c->length, c->virtual_offset);
                c->vparm_kind = 14;
            }
        }
        p->virtual_record_length = p->record_length;
        if (t->virtual_count) {
            for (VPM1_Column *c = t->first_column; c; c = c->next_in_table) {
                if (!(c->flags & COL_VIRTUAL))
                    continue;
                c->length = c->desc ? (uint32_t)c->desc->length : c->length;
                c->virtual_offset = c->record_offset = p->virtual_record_length;
                c->record_length = c->length;
                own_block(c->parm, c->length, c->virtual_offset);
                own_block(c->vparm, c->length, c->virtual_offset);
                c->parm_kind = c->vparm_kind = 14;
                p->virtual_record_length += c->length;
            }
        }
    }

    uint32_t default_columns(VPM1_Table *t)
    {
        VDC_Name star;
        VDC_SetName(&star, "*", 1);
        VDC_ColumnRecord c;
        while (VDC_Get_Column(&t->handle, &star, &c) == 0) {
            uint32_t off, len;
            if (!describes(t, c, &off, &len))
                return 219;
            if (off + len > p->record_length)
                p->record_length = off + len;
            std::string n = trimmed(c.name);
            bool supplied = false;
            for (VPM1_Value *v = p->values; v && !supplied; v = v->next) {
                VPM1_Column *vc = v->column;
                if (!vc)
                    continue;
                uint32_t vo = vc->record_offset, vl = vc->record_length;
                if (str(vc->name) == n && vo == off && vl == len)
                    supplied = true;
                else if ((vo <= off && off < vo + vl) || (vo < off + len && off + len <= vo + vl))
                    supplied = true;
            }
            if (supplied)
                continue;
            VPM1_Column *col = add_column_element(c, t);
            if (!col)
                return 1000;
            col->flags |= COL_OUTPUT | COL_DEFAULT;
            col->table = t;
            col->out_seq = ++p->out_seq_count;
            set_column_parm(t, c, col, c.sqltype, c.length);
            if (t->last_column)
                t->last_column->next_in_table = col;
            else
                t->first_column = col;
            t->last_column = col;
            VPM1_Value *v;
            if (VPM1_NewValue(&v))
                return 1000;
            v->kind = OPND_DEFAULT;
            v->column = col;
            v->ordinal = ++p->value_count;
            if (p->last_value)
                p->last_value->next = v;
            else
                p->values = v;
            p->last_value = v;
            STATE("%-10.10s off=%.04d l'%.04d dt=%.04d Added for default values %.8s.%.10s", n.c_str(), (int)off,
                  (int)len, (int)c.sqltype, t->application.text, t->table.text);
        }
        return 0;
    }

    void resolve_columns(VPM1_Table *t)
    {
        phase = COLUMN_PHASE;
        bool insert_walk = p->stmt_kind == OP_INSERT && !t->first_column && t->stmt_kind == OP_INSERT;
        VDC_Name star;
        VDC_SetName(&star, "*", 1);
        VPM1_Column *col = insert_walk ? nullptr : t->first_column;
        uint16_t seq = 0;
        for (;;) {
            VDC_ColumnRecord c;
            uint32_t rc;
            if (insert_walk) {
                rc = VDC_Get_Column(&t->handle, &star, &c);
                if (rc)
                    break;
            } else {
                if (!col)
                    break;
                if (col->name.length > 10) {
                    jwytrerr(epb(), __LINE__,
                             "Column Name Length %d exceeds SQL limit %d status %d Column '%s' Table '%s' Appl '%s'",
                             col->name.length, 10, 56, col->name.text, t->table.text, t->application.text);
                    fail(56);
                }
                VDC_Name cn = vname(col->name);
                rc = VDC_Get_Column(&t->handle, &cn, &c);
                STATE("VDC_Get_Column: column: \"%s\", status: %d", col->name.text, (int)rc);
                if (rc) {
                    if (rc == 5)
                        jwytrerr(epb(), __LINE__, "Column %s in Table %s for Application %s Not Found.",
                                 col->name.text, t->table.text, t->application.text);
                    else
                        jwytrerr(epb(), __LINE__, "Catalog column process error, status = %d", (int)rc);
                    fail(set_catalog_error());
                }
            }
            int16_t type = c.sqltype, length = c.length;
            uint32_t extra = 0;
            if (!insert_walk && (col->flags & COL_MKTIME) && col->function && col->function->code == FC_MKTIME) {
                if (!((type == 452 || type == 453) && length == 16)) {
                    jwytrerr(epb(), __LINE__, "MKTIME's column arg (%*.*s) is not 'fixchar', length 16",
                             col->name.length, col->name.length, col->name.text);
                    fail(201);
                }
            }
            if (!insert_walk && (col->aggregate == 5 || col->aggregate == 1 || col->aggregate == 2)) {
                int t2 = type >= 384 ? (type & ~1) : type;
                if (t2 == 2 || t2 == 1008 || t2 == 1006)
                    extra |= COL_COUNTED;
                type = 496;
                length = 4;
            }
            if (c.virtual_column == 'Y') {
                extra |= COL_VIRTUAL;
                t->virtual_count++;
            }
            if ((p->request_attributes & 1) &&
                (c.sqltype == 1022 || c.sqltype == 1023 || c.sqltype == 1018 || c.sqltype == 1019)) {
                extra |= COL_NLS;
                t->nls_flags |= 3;
                p->flags |= VPM_F_NLS_COLUMNS;
            }
            if (c.sqltype == 2 || c.sqltype == 1006 || c.sqltype == 1007)
                extra |= COL_COUNTED;
            if (insert_walk) {
                col = add_column_element(c, t);
                if (!col) {
                    jwytrerr(epb(), __LINE__, "Cannot create column element for column %s for insertion",
                             trimmed(c.name).c_str());
                    fail(1000);
                }
                col->flags |= COL_OUTPUT;
                col->out_seq = ++seq;
                col->table = t;
                if (t->last_column)
                    t->last_column->next_in_table = col;
                else
                    t->first_column = col;
                t->last_column = col;
            }
            col->flags |= extra;
            set_column_parm(t, c, col, type, length);
            if ((col->flags & COL_PREDICATE) && !(col->flags & COL_CHANGE))
                p->record_filter_bytes += col->pred_refs * round8(col->length);
            if (!insert_walk)
                col = col->next_in_table;
        }
        if (insert_walk && seq > p->out_seq_count)
            p->out_seq_count = seq;
    }

    void resolve_indexes(VPM1_Table *t)
    {
        phase = INDEX_PHASE;
        VDC_IndexRecord x;
        for (;;) {
            uint32_t rc = VDC_Get_Index(&t->handle, &x);
            STATE("VDC_Get_Index status: %d", (int)rc);
            if (rc)
                break;
            t->index_count++;
            VPM1_Index *ix;
            if (VPM1_Allocate(VPM_HEAP, sizeof(VPM1_Index), reinterpret_cast<void **>(&ix))) {
                jwytrerr(epb(), __LINE__, "Unable to allocate index");
                fail(1000);
            }
            ix->next = t->indexes;
            t->indexes = ix;
            std::string cn = trimmed(x.column);
            if (cn.size() > 10)
                cn.resize(10);
            std::string in = trimmed(x.name);
            VPM1_SetName(ix->name, in.data(), in.size());
            ix->sequence = x.sequence;
            ix->order = x.order;
            VPM1_Column *col = nullptr;
            for (VPM1_Column *c = t->first_column; c; c = c->next_in_table)
                if ((c->flags & COL_PREDICATE) && str(c->name) == cn) {
                    col = c;
                    break;
                }
            if (col) {
                col->flags |= COL_INDEXED;
                ix->column = col;
                continue;
            }
            VDC_Name n;
            VDC_SetName(&n, cn.data(), cn.size());
            VDC_ColumnRecord c;
            if (VDC_Get_Column(&t->handle, &n, &c))
                break;
            col = add_column_element(c, t);
            if (!col)
                fail(1000);
            col->flags |= COL_INDEXED | COL_PREDICATE;
            col->table = t;
            set_column_parm(t, c, col, c.sqltype, c.length);
            ix->column = col;
        }
    }

    void resolve_view(VPM1_Table *t, const VDC_ViewRecord &v)
    {
        // The sections follow each other at their own lengths; the copy puts
        // each at a multiple of 8 so the pools are read in place.
        const unsigned char *src = static_cast<const unsigned char *>(VDC_ViewDefinition(&v));
        void *copy = nullptr;
        uint32_t rc = VPM1_Allocate(VPM_HEAP, v.length + 5 * 8, &copy);
        if (rc) {
            jwytrerr(epb(), __LINE__, "Cannot allocate storage, status = %d", (int)rc);
            fail(rc);
        }
        p->view_definition = copy;
        PRS_ListDescriptor d{};
        unsigned char *b = static_cast<unsigned char *>(copy);
        uint32_t in = 0, at = 0;
        static const int slot[5] = {PRS_SQLDA, PRS_EXPR, PRS_NAMES, PRS_VARS, PRS_REQSPEC};
        for (int k = 0; k < 5 && !rc; ++k) {
            uint32_t len = 0;
            if (in + 4 <= v.length)
                memcpy(&len, src + in, 4);
            if (len < 4 || in + len > v.length) {
                rc = 1012;
                break;
            }
            memcpy(b + at, src + in, len);
            if (slot[k] == PRS_REQSPEC)
                d.array[slot[k]] = PRS_Array{b + at + 4, len - 4, len - 4};
            else
                d.array[slot[k]] = PRS_Array{b + at, len, len};
            in += len;
            at += (len + 7) & ~7u;
        }
        VPM1_Plan *inner = nullptr;
        if (!rc) {
            JMB_Handle h{};
            rc = CreateViewPlan(&d, 0, p->request_attributes, &h);
            inner = static_cast<VPM1_Plan *>(h.object);
            if (inner) {
                inner->path = p->path;
                inner->request = p->request;
            }
        }
        STATE("VPM1_ResolveView status: %d", (int)rc);
        if (inner)
            p->underlying = inner;
        if (rc) {
            jwytrerr(epb(), __LINE__, "Cannot resolve view, status = %d", (int)rc);
            fail(rc);
        }
        t->is_view = true;
        for (VPM1_Column *c = p->columns; c; c = c->next) {
            if (c->table && c->table != t)
                continue;
            VPM1_Column *m = nullptr;
            for (VPM1_Column *o = inner->columns; o && c->name.length; o = o->next)
                if (VPM1_NameEq(o->name, c->name)) {
                    m = o;
                    break;
                }
            if (!m) {
                jwytrerr(epb(), __LINE__, "Cannot resolve view, status = %d", 1012);
                fail(1012);
            }
            c->out_seq = c->out_seq ? c->out_seq : m->out_seq;
            c->table = m->table;
            c->parm_kind = m->parm_kind;
            memcpy(c->parm, m->parm, sizeof c->parm);
            c->emitter = m->emitter;
            c->desc = m->desc;
            c->length = m->length;
            c->flags |= m->flags & (COL_CAT1 | COL_CAT2);
        }
    }

    void resolve_table(VPM1_Table *t)
    {
        phase = TABLE_PHASE;
        if (t->application.length > 8) {
            jwytrerr(epb(), __LINE__, "Appl Name Length %d exceeds SQL limit %d status %d Appl '%s'",
                     t->application.length, 8, 56, t->application.text);
            fail(56);
        }
        if (t->table.length > 10) {
            jwytrerr(epb(), __LINE__, "Table Name Length %d exceeds SQL limit %d status %d Table '%s' Appl '%s'",
                     t->table.length, 10, 56, t->table.text, t->application.text);
            fail(56);
        }
        VDC_Name an = vname(t->application), tn = vname(t->table);
        VDC_TableRecord rec;
        uint32_t rc = VDC_Get_Table(&p->catalogue, VDC_TABLE_RECORD, &an, &tn, &t->handle, &rec);
        STATE("VDC1_Get_Table - Appl: \"%s\" Table: \"%s\" status: %d", t->application.text, t->table.text, (int)rc);
        if (rc) {
            phase = VIEW_PHASE;
            VDC_ViewRecord v;
            uint32_t vrc = VDC_Get_View(&p->catalogue, &an, &tn, &v);
            STATE("VDC_Get_View status: %d", (int)vrc);
            if (vrc == 0) {
                resolve_view(t, v);
                return;
            }
            if (vrc == 5)
                jwytrerr(epb(), __LINE__, "Table/View name %s for  Application %s Not Found.", t->table.text,
                         t->application.text);
            else
                jwytrerr(epb(), __LINE__, "Catalog table process error, status = %d", (int)vrc);
            fail(set_catalog_error());
        }
        VDC_HistoryRecord hist;
        bool have_history = false;
        if ((p->flags & VPM_F_HISTORY) && rec.history == ' ') {
            VDC_Name empty, jkw;
            VDC_SetName(&empty, "", 0);
            VDC_SetName(&jkw, "JKW", 3);
            JMB_Handle hh{};
            uint32_t hrc = VDC_Get_Table(&p->catalogue, VDC_HISTORY_RECORD, &an, &tn, &hh, &hist);
            if (!hrc) {
                STATE("Using Table Level History Record for %s %s", t->application.text, t->table.text);
            } else if (!(hrc = VDC_Get_Table(&p->catalogue, VDC_HISTORY_RECORD, &an, &empty, &hh, &hist))) {
                STATE("Using Application Level History Record for %s %s", t->application.text, t->table.text);
            } else if (!(hrc = VDC_Get_Table(&p->catalogue, VDC_HISTORY_RECORD, &jkw, &empty, &hh, &hist))) {
                STATE("Using %s Level History Record for %s %s", "JKW", t->application.text, t->table.text);
            }
            if (hrc) {
                if (hrc == 5)
                    jwytrerr(epb(), __LINE__, "History info %s for Application %s Not Found.", t->table.text,
                             t->application.text);
                else
                    jwytrerr(epb(), __LINE__, "Catalog table process error, status = %d", (int)hrc);
                fail(208);
            }
            have_history = true;
            set_room(t->history_locator, hist.t.locator, 8);
        }
        auto add_provider = [&](const VDC_Name &n) {
            if (!named(n) || t->provider_count >= 2)
                return false;
            std::string s = str(n);
            memcpy(t->providers[t->provider_count], s.c_str(), s.size() + 1);
            t->provider_count++;
            return true;
        };
        if (!(have_history && add_provider(hist.t.provider)))
            add_provider(rec.provider);
        VDC_ApplicationRecord ar;
        if (VDC_Get_Application(&p->catalogue, &an, version, &ar) == 0)
            add_provider(ar.provider);
        memcpy(t->version, version, 3);
        if (named(rec.parm)) {
            VDC_ParmRecord pr;
            if (VDC_Get_Parm(&p->catalogue, &an, &rec.parm, version, &pr) == 0) {
                t->parm_kind = pr.kind;
                memcpy(t->parm, pr.block, sizeof t->parm);
            }
        } else if (rec.locator_parm.length > 0 && rec.locator_parm.length <= sizeof rec.locator_parm.text) {
            // Without a parameter record the locator gets its parameter text
            // (a generated table's application, table, row count and mode).
            memset(t->parm, 0, sizeof t->parm);
            memcpy(t->parm, rec.locator_parm.text, rec.locator_parm.length);
        }
        set_room(t->locator, rec.locator, 8);
        set_room(t->inserter, rec.inserter, 8);
        set_room(t->updater, rec.updater, 8);
        set_room(t->deleter, rec.deleter, 8);
        set_room(t->object, rec.object, 16);
        t->catalogued = rec.catalogued == 'Y' ? 'Y' : 0;

        resolve_columns(t);
        resolve_indexes(t);
        if (p->stmt_kind == OP_INSERT && !(p->flags & VPM_F_DISTRIBUTED) && p->values &&
            t->object.length >= 8 && memcmp(t->object.text, "TORV.QA1", 8) == 0) {
            uint32_t drc = default_columns(t);
            if (drc)
                fail(drc);
        }
        if (p->flags & VPM_F_RECORDMODE) {
            uint32_t rrc = configure_record_mode(t);
            if (rrc == 219) {
                p->flags &= ~VPM_F_RECORDMODE;
                STATE(" RecordMode disabled - Catalog Issue");
            } else if (rrc) {
                fail(rrc);
            }
        }
        // The record filter keeps its term count and pool length in 16 bits.
        if ((p->flags & VPM_F_RECORDMODE) && (p->filter_nodes > 170 || p->record_filter_bytes > 32767)) {
            p->flags &= ~VPM_F_RECORDMODE;
            STATE(" RecordMode disabled - %u filter terms, %u filter bytes", (unsigned)p->filter_nodes,
                  (unsigned)p->record_filter_bytes);
        }
        configure_virtual_columns(t);
    }

    // --- joins ---------------------------------------------------------------------------
    void set_join(VPM1_Table *from, VPM1_Table *to, VPM1_Column *fc, VPM1_Column *tc, const VDC_JoinRecord *jr)
    {
        VPM1_Join *j;
        if (VPM1_NewJoin(&j)) {
            jwytrerr(epb(), __LINE__, "Unable to allocate linker");
            fail(1000);
        }
        j->from = from;
        j->to = to;
        j->from_column = fc;
        j->to_column = tc;
        if (jr) {
            std::string n = trimmed(jr->name);
            VPM1_SetName(j->name, n.data(), n.size());
            if (named(jr->parm)) {
                VDC_ParmRecord pr;
                VDC_Name an = vname(from->application);
                if (VDC_Get_Parm(&p->catalogue, &an, &jr->parm, from->version, &pr) == 0) {
                    j->parm_kind = pr.kind;
                    memcpy(j->parm, pr.block, sizeof j->parm);
                }
            }
        }
        j->next = p->joins;
        p->joins = j;
        j->next_out = from->outbound;
        from->outbound = j;
        to->inbound = j;
    }

    void resolve_joins()
    {
        phase = JOIN_PHASE;
        for (VPM1_Expr *x = p->exprs; x; x = x->next) {
            if (x->op_text[0] != '=' || x->lkind != OPND_COLUMN || x->rkind != OPND_COLUMN)
                continue;
            VPM1_Column *lc = static_cast<VPM1_Column *>(x->lref), *rc = static_cast<VPM1_Column *>(x->rref);
            VPM1_Table *lt = lc->table, *rt = rc->table;
            if (!lt || !rt || lt->select_level != rt->select_level)
                continue;
            VDC_Name ln = vname(lc->name), rn = vname(rc->name);
            VDC_JoinRecord jr;
            uint32_t st = (lt == rt || lt->is_view || rt->is_view) ? 5 : VDC_Get_Join(&lt->handle, &rt->handle, &ln, &rn, &jr);
            STATE("VDC_Get_Join status: %d", (int)st);
            if (!st) {
                STATE("Static join recognized:");
                STATE("  from table \"%s\" ", lt->table.text);
                STATE("  to   table \"%s\" ", rt->table.text);
            } else if (lt != rt && !lt->is_view && !rt->is_view && p->tables && p->tables->next &&
                       !p->tables->next->next &&
                       ((p->tables == lt && p->tables->next == rt) || (p->tables == rt && p->tables->next == lt))) {
                st = VDC_Get_Join(&rt->handle, &lt->handle, &rn, &ln, &jr);
                STATE("VDC_Get_Join status: %d", (int)st);
                if (!st) {
                    STATE("Static join recognized in reverse order:");
                    STATE("  from table \"%s\" ", rt->table.text);
                    STATE("  to   table \"%s\" ", lt->table.text);
                    STATE("Join will be in Catalog-defined order.");
                    p->tables = rt;
                    rt->next = lt;
                    lt->next = nullptr;
                    p->last_table = lt;
                    std::swap(lc, rc);
                    std::swap(lt, rt);
                }
            }
            if (!st) {
                x->join = 1;
                set_join(lt, rt, lc, rc, &jr);
                continue;
            }
            bool same_domain = lc->desc && rc->desc && rc->desc->domain.length <= lc->desc->domain.length &&
                               memcmp(lc->desc->domain.text, rc->desc->domain.text, rc->desc->domain.length) == 0 &&
                               rc->desc->domain.length > 0;
            bool only_table = lt == rt && p->table_count == 1;
            if (!same_domain && !only_table && lt != rt) {
                jwytrerr(epb(), __LINE__, "Join columns do not have the same domain");
                fail(201);
            }
        }
    }

    void sequence(VPM1_Table *t, int16_t &counter, int depth = 0)
    {
        if (depth > 64)
            fail(1012);
        VPM1_Table **at = &p->unsequenced;
        while (*at && *at != t)
            at = &(*at)->next;
        if (!*at) {
            for (VPM1_Table *s = p->tables; s; s = s->next)
                if (s == t)
                    return;
            fail(1012);
        }
        *at = t->next;
        t->next = nullptr;
        if (p->last_table)
            p->last_table->next = t;
        else
            p->tables = t;
        p->last_table = t;
        t->seq_index = counter++;
        for (VPM1_Join *j = t->outbound; j; j = j->next_out)
            sequence(j->to, counter, depth + 1);
    }

    void order_tables()
    {
        for (VPM1_Table *t = p->tables; t; t = t->next)
            t->select_depth = t->inbound ? 3 : (t->outbound ? 1 : 2);
        p->unsequenced = p->tables;
        p->tables = p->last_table = nullptr;
        int16_t counter = 0;
        for (;;) {
            VPM1_Table *root = p->unsequenced;
            while (root && root->select_depth != 1)
                root = root->next;
            if (!root)
                break;
            sequence(root, counter);
        }
        while (p->unsequenced) {
            VPM1_Table *h = p->unsequenced;
            switch (h->stmt_kind) {
            case OP_SELECT:
            case OP_UPDTSRCH:
            case OP_DLETSRCH: sequence(h, counter); break;
            case OP_INSERT:
                sequence(h->next ? h->next : h, counter);
                break;
            default:
                jwytrerr(epb(), __LINE__, "Unknown SQL statement type, status = %d", 201);
                fail(201);
            }
        }
        if (!p->tables) {
            jwytrerr(epb(), __LINE__, "Cannot sequence table order, status = %d", 1012);
            fail(1012);
        }
        if (p->tables->next) {
            STATE("Actual join order:");
            for (VPM1_Table *t = p->tables; t; t = t->next)
                STATE("  \"%s\" ", t->table.text);
        }
        for (VPM1_Table *t = p->tables; t && t->next; t = t->next) {
            VPM1_Table *n = t->next;
            if (n->inbound)
                continue;
            STATE("Setting up dynamic join:");
            STATE("  from table \"%s\" ", t->table.text);
            STATE("  to   table \"%s\" ", n->table.text);
            set_join(t, n, nullptr, nullptr, nullptr);
        }
        p->unsequenced = p->tables;
    }

    uint32_t run()
    {
        for (VPM1_Table *t = p->tables; t; t = t->next)
            resolve_table(t);
        resolve_joins();
        order_tables();
        return 0;
    }
};

} // namespace

uint32_t CompilerCatalog(VPM1_Plan *plan)
{
    RAS1_ENTRY_NAMED("CompilerCatalog");
    uint32_t rc;
    try {
        Catalog c{plan};
        rc = c.run();
    } catch (const Fail &f) {
        rc = f.rc;
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        rc = 1012;
    }
    RAS1_PRINTF(RAS1_FLOW, "Returning rc = %d (0x%8.8X)", (int)rc, rc);
    RAS1_RETURN(rc);
}
