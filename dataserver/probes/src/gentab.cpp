// Generated test tables: rows built in memory from a table's catalogue
// definition, kept in a process-wide Tables List for reuse, read-only or
// updateable with readers and writers serialised by tickets.
//
// Design notes:
// - Every request has a work area of its own; the rows and the counts that
//   all requests of a table share live in the table. Growing a table moves
//   only its rows, so no request is left on a freed block and no stale
//   handle of another request is ever called.
// - Writers reach only updateable tables that a SELECT built (71 otherwise).
// - Waiting for a ticket is a condition wait, not a poll; a scan that ends
//   without reaching its end gives its access back at the tear-down.
#include "gentab.h"
#include "keyed.h"
#include "vdc1.h"
#include "vrs1.h"

#include <algorithm>
#include <memory>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

RAS1_UNIT("JMBPRTG", "1.4");

#define ERROR_LINE(...) jwytrerr(&RAS1__epb, __LINE__, __VA_ARGS__)

namespace jmbprb {

namespace {

constexpr int32_t LIST_SIZE = 64;
constexpr uint32_t MAX_COLUMNS = 255;

// --- value sources ---------------------------------------------------------------------------
const char *const varying_sayings[20] = {
    "Haste makes waste. ",
    "A stitch in time saves nine. ",
    "Look before you leap. ",
    "Early to bed and early to rise. ",
    "Rain, rain, go away, come again another day. ",
    "Hey diddle diddle. ",
    "Many hands make light work. ",
    "Better late than never. ",
    "The early bird catches the worm, they say. ",
    "Jack and Jill went up the hill to fetch a pail of water ",
    "Still waters run deep. ",
    "Humpty",
    "Twinkle, twinkle, little star. ",
    "All that glitters is not gold. ",
    "Where there is a will there is a way. ",
    "Little Bo Peep has lost her sheep. ",
    "An apple a day keeps the doctor away. ",
    "Two heads are better than one. ",
    "Hickory dickory dock, the mouse ran up the clock. ",
    "Mind the gap. ",
};
const char *const fixed_sayings[20] = {
    "Do not count your chickens before they hatch. ",
    "A bird in the hand is worth two in the bush. ",
    "Every cloud has a silver lining, or so they tell us. ",
    "You can lead a horse to water but you cannot make it drink. ",
    "Mary had a little lamb whose fleece was white as snow. ",
    "Old King Cole was a merry old soul. ",
    "When the cat is away the mice will play. ",
    "The pen is mightier than the sword. ",
    "Do not put all your eggs in one basket. ",
    "Sing a song of sixpence, a pocket full of rye. ",
    "Great oaks from little acorns grow. ",
    "Baa, baa, black sheep, have you any wool? ",
    "Rome was not built in a day. ",
    "People who live in glass houses should not throw stones. ",
    "Little Jack Horner sat in the corner eating a pie. ",
    "Necessity is the mother of invention. ",
    "The grass is always greener on the other side. ",
    "Hush-a-bye, baby, on the tree top. ",
    "If wishes were horses, beggars would ride, as the rhyme goes. ",
    "Actions speak louder than words. ",
};

struct Statics {
    std::string varying_national[20];
    std::string fixed_national[20];
    int32_t i32[20];
    int16_t i16[20];
    uint16_t u16[20];
    uint8_t u8[20];
    uint32_t u32[20];
    uint8_t b8[20][8];
    uint32_t addr[20];
    uint8_t be32[20][4];
};

const Statics &statics()
{
    static const Statics s = [] {
        Statics t{};
        static const uint16_t hiragana[5] = {0x82AB, 0x82AD, 0x82C9, 0x82DC, 0x82CC};   // Shift-JIS
        static const int repeats[5] = {7, 8, 8, 9, 9};
        for (int n = 1; n <= 20; ++n) {
            std::string v, f;
            if (n <= 15) {
                v.assign((size_t)n, (char)('A' + (n - 1) % 9));
                v += std::to_string(n);
                f = v;
                f.resize(20, ' ');
            } else {
                uint16_t h = hiragana[n - 16];
                char c[2] = {(char)(h >> 8), (char)(h & 0xFF)};
                for (int k = 0; k < repeats[n - 16]; ++k)
                    v.append(c, 2);
                v += std::to_string(n);
                f.append(c, 2);
                f.append(c, 2);
                f += std::to_string(n);
            }
            t.varying_national[n - 1] = v;
            t.fixed_national[n - 1] = f;
        }
        const int32_t i32[20] = {1, 0, -1, INT32_MIN, INT32_MAX, 100, -100, 65536, -65536, 1234567,
                                 -7654321, 42, 999999, -999999, 1 << 30, -(1 << 30), 7, -7, 32767, -32768};
        const int16_t i16[20] = {0, 1, -32768, 32767, -1, 2, -2, 100, -100, 255, -255, 1000, -1000, 12345,
                                 -12345, 42, -42, 7, 8, 9};
        for (int k = 0; k < 20; ++k) {
            t.i32[k] = i32[k];
            t.i16[k] = i16[k];
            t.u16[k] = (uint16_t)(k * 3277);
            t.u8[k] = (uint8_t)(k * 13);
            t.u32[k] = (uint32_t)k * 214748364u;
            for (int b = 0; b < 8; ++b)
                t.b8[k][b] = (uint8_t)((k * 31 + b * 17) & 0xFF);
            t.addr[k] = 0x10000000u + (uint32_t)k * 0x100u;
            t.be32[k][0] = t.be32[k][1] = t.be32[k][2] = 0;
            t.be32[k][3] = (uint8_t)(k % 2);
        }
        return t;
    }();
    return s;
}

uint8_t to_ebcdic(uint8_t c)
{
    if (c >= 'A' && c <= 'I')
        return (uint8_t)(0xC1 + (c - 'A'));
    if (c >= 'J' && c <= 'R')
        return (uint8_t)(0xD1 + (c - 'J'));
    if (c >= 'S' && c <= 'Z')
        return (uint8_t)(0xE2 + (c - 'S'));
    if (c >= '0' && c <= '9')
        return (uint8_t)(0xF0 + (c - '0'));
    return c == ' ' ? 0x40 : c;
}

bool varying_type(int16_t type)
{
    int t = type & ~1;
    return t == 448 || t == 1018;
}

// One column of a table being generated.
struct GenColumn {
    int16_t type;
    uint32_t offset;   // of the data (behind the length for varying types)
    uint32_t length;   // of the data
};

// Writes value `index` of the column's source into the row.
bool write_value(uint8_t *row, const GenColumn &c, uint32_t index)
{
    const Statics &s = statics();
    uint8_t *at = row + c.offset;
    auto text = [&](const std::string &t, bool fixed, bool national) {
        size_t n = std::min<size_t>(t.size(), c.length);
        if (fixed)
            memset(at, ' ', c.length);
        else {
            uint16_t len = (uint16_t)n;
            memcpy(at - 2, &len, 2);
        }
        memcpy(at, t.data(), n);
        if (national && index < 10)
            for (size_t k = 0; k < n; ++k)
                at[k] = to_ebcdic(at[k]);
    };
    auto bytes = [&](const void *src, size_t width) {
        memset(at, 0, c.length);
        memcpy(at, src, std::min<size_t>(width, c.length));
    };
    switch (c.type & ~1) {
    case 448: text(varying_sayings[index], false, false); return true;
    case 452: text(fixed_sayings[index], true, false); return true;
    case 1018: text(s.varying_national[index], false, true); return true;
    case 1022: text(s.fixed_national[index], true, true); return true;
    case 496: bytes(&s.i32[index], 4); return true;
    case 500: bytes(&s.i16[index], 2); return true;
    default: break;
    }
    switch (c.type) {
    case 2: bytes(&s.u16[index], 2); return true;
    case 3: bytes(&s.u8[index], 1); return true;
    case 4: bytes(&s.u32[index], 4); return true;
    case 5: bytes(s.b8[index], 8); return true;
    case 6: bytes(&s.addr[index], 4); return true;
    case 1004: {
        uint32_t n = std::min<uint32_t>(c.length, 4);
        memset(at, 0, c.length);
        memcpy(at, s.be32[index] + 4 - n, n);
        return true;
    }
    case 1008:
        if (c.length == 1)
            bytes(&s.u8[index], 1);
        else
            bytes(s.b8[index], 8);
        return true;
    default: return false;
    }
}

bool supported(int16_t type)
{
    switch (type & ~1) {
    case 448: case 452: case 1018: case 1022: case 496: case 500: return true;
    default: break;
    }
    switch (type) {
    case 2: case 3: case 4: case 5: case 6: case 1004: case 1008: return true;
    default: return false;
    }
}

// --- the Tables List -------------------------------------------------------------------------
struct TablesList {
    std::mutex lock;
    GenTable *entry[LIST_SIZE] = {};
    int32_t count = 0;
    int32_t uniqueID = 0;
};
TablesList &tables()
{
    static TablesList l;
    return l;
}

void free_table(GenTable *t)
{
    free(t->rows);
    delete t;
}

// Reader or writer access to an updateable table.
void take_access(GenWork *w, bool writer)
{
    GenTable *t = w->table;
    std::unique_lock<std::mutex> g(t->access);
    if (!writer && t->accessesCompleted == t->accessesRequested) {
        ++t->readerCount;
        w->reader = true;
        w->accessTicket = 0;
    } else {
        int32_t ticket = ++t->accessesRequested;
        w->accessTicket = ticket;
        w->reader = false;
        t->changed.wait(g, [&] {
            return ticket == t->accessesCompleted + 1 && (!writer || t->readerCount == 0);
        });
    }
    w->holding = true;
}

void give_access(GenWork *w, RAS1_epb_t *epb)
{
    if (!w->holding)
        return;
    GenTable *t = w->table;
    {
        std::lock_guard<std::mutex> g(t->access);
        if (w->reader)
            --t->readerCount;
        else if (w->accessTicket) {
            ++t->accessesCompleted;
            RAS1_Printf(epb, __LINE__, "Table %s.%s unlocked by accesser# %d", t->appl, t->name, (int)w->accessTicket);
        }
        w->accessTicket = 0;
        w->reader = false;
        w->holding = false;
    }
    t->changed.notify_all();
}

void trim_copy(char *out, const char *in, size_t width)
{
    size_t n = 0;
    while (n < width && in[n] && in[n] != ' ')
        ++n;
    memcpy(out, in, n);
    out[n] = 0;
}

GenWork *new_work(uint32_t check, void *object, uint32_t *st)
{
    void *block = nullptr;
    bool own = false;
    *st = GetViewStorage(check, object, sizeof(GenWork), &block, &own);
    if (*st || !block) {
        *st = *st ? *st : 1000u;
        return nullptr;
    }
    memset(block, 0, sizeof(GenWork));
    auto *w = static_cast<GenWork *>(block);
    w->own_storage = own;
    return w;
}

void bind(GenWork *w, GenTable *t, uint32_t check, void *object, int32_t rows)
{
    w->table = t;
    w->tableData = t->rows;
    w->jval = t->rows;
    w->locator_id = check;
    w->locator_handle = object;
    w->uniqueID = t->uniqueID;
    w->rowCount = t->sharable ? rows : t->rowCount;
    w->initialRowCount = t->sharable ? rows : t->initialRowCount;
    w->sharable = t->sharable;
    w->rowSize = t->rowSize;
    w->tableEntry = t->entry;
}

// Builds the table of the locator parameter from the catalogue.
uint32_t generate(const char *appl, const char *name, uint32_t rows, bool updateable, GenTable **out,
                  RAS1_epb_t *epb)
{
    *out = nullptr;
    JMB_Handle cat{};
    if (uint32_t rc = vdcopen(&cat)) {
        jwytrerr(epb, __LINE__, "Unable to open the QZ/DS Catalog;");
        jwytrerr(epb, __LINE__, "VDC_Open_Catalog status: %d", (int)rc);
        return ST_STOP;
    }
    struct CloseCat {
        JMB_Handle &h;
        ~CloseCat() { VDC_Close(&h); }
    } closer{cat};
    VDC_Name a{}, t{};
    VDC_SetName(&a, appl, strlen(appl));
    VDC_SetName(&t, name, strlen(name));
    JMB_Handle table{};
    VDC_TableRecord record{};
    if (uint32_t rc = VDC_Get_Table(&cat, VDC_TABLE_RECORD, &a, &t, &table, &record)) {
        jwytrerr(epb, __LINE__, "Unable to get the table Catalog record;");
        jwytrerr(epb, __LINE__, "VDC_Get_Table status: %d", (int)rc);
        return ST_STOP;
    }
    std::vector<GenColumn> columns;
    VDC_Name star{};
    VDC_SetName(&star, "*", 1);
    uint32_t rc = 0;
    uint32_t seen = 0;
    for (;;) {
        VDC_ColumnRecord c{};
        rc = VDC_Get_Column(&table, &star, &c);
        if (rc)
            break;
        if (++seen > MAX_COLUMNS) {
            jwytrerr(epb, __LINE__, "Column count for generated table %s exceeds 255", name);
            rc = ST_FAIL;
            break;
        }
        GenColumn g{c.sqltype, 0, (uint32_t)std::max<int16_t>(c.length, 0)};
        if (varying_type(c.sqltype))
            g.length = g.length >= 2 ? g.length - 2 : 0;
        VDC_ParmRecord parm{};
        uint32_t pr = VDC_Get_Parm(&cat, &a, &c.parm, "00", &parm);
        if (pr == 5) {
            jwytrerr(epb, __LINE__, "Parm record %.*s (column %.*s in table %s) not found", (int)c.parm.length,
                     c.parm.text, (int)c.name.length, c.name.text, name);
            continue;
        }
        if (pr)
            continue;
        g.offset = VDC_ParmOffset(parm.block) + (varying_type(c.sqltype) ? 2 : 0);
        if (!supported(c.sqltype)) {
            jwytrerr(epb, __LINE__, "Data type %d is not supported", (int)c.sqltype);
            return ST_STOP;
        }
        columns.push_back(g);
    }
    if (rc != 5) {
        jwytrerr(epb, __LINE__, "Unable to get all column Catalog records;");
        jwytrerr(epb, __LINE__, "VDC_Get_Column status: %d", (int)rc);
        return ST_STOP;
    }
    uint32_t row_size = 0;
    for (const GenColumn &c : columns)
        row_size = std::max(row_size, c.offset + c.length);
    auto *g = new (std::nothrow) GenTable();
    uint8_t *block = g ? static_cast<uint8_t *>(calloc(std::max<size_t>((size_t)rows * row_size, 1), 1)) : nullptr;
    if (!block) {
        delete g;
        jwytrerr(epb, __LINE__, "Unable to obtain storage for generated table;");
        jwytrerr(epb, __LINE__, "VDM1_Malloc failed.");
        return 1000;
    }
    g->rows = block;
    g->rowCount = g->initialRowCount = (int32_t)rows;
    g->rowSize = (int32_t)row_size;
    g->sharable = updateable ? 0 : 1;
    g->entry = -1;
    snprintf(g->appl, sizeof g->appl, "%s", appl);
    snprintf(g->name, sizeof g->name, "%s", name);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t k = 0; k < columns.size(); ++k)
            write_value(block + (size_t)r * row_size, columns[k], GenValueIndex(r, k));
    *out = g;
    return ST_OK;
}

// Registers a new table (the list is held). False when the list is full.
bool register_table(TablesList &l, GenTable *t)
{
    t->uniqueID = l.uniqueID++;
    for (int32_t k = 0; k < LIST_SIZE; ++k)
        if (!l.entry[k]) {
            l.entry[k] = t;
            t->entry = k;
            l.count = std::max(l.count, k + 1);
            t->useCount = 1;
            return true;
        }
    return false;
}

void unregister(TablesList &l, GenTable *t)
{
    if (t->entry >= 0 && t->entry < LIST_SIZE && l.entry[t->entry] == t) {
        l.entry[t->entry] = nullptr;
        while (l.count > 0 && !l.entry[l.count - 1])
            --l.count;
        if (l.count == 0)
            l.uniqueID = 0;
    }
}

GenWork *work_of(uint32_t check, void *object)
{
    void *w = nullptr;
    return GetParm(check, object, PRB1_WORKA, &w) == 0 ? static_cast<GenWork *>(w) : nullptr;
}

// RetreiveWorkG: the updateable table named by the request, with a work
// area of this request over it.
uint32_t retrieve_workg(uint32_t check, void *object, ParmList *list, GenWork **out, RAS1_epb_t *epb)
{
    *out = nullptr;
    std::string full = list->table_name ? list->table_name : "";
    std::string appl = "VERIFY", name = full;
    size_t dot = full.find('.');
    if (dot != std::string::npos && dot < 8) {
        appl = full.substr(0, dot);
        name = full.substr(dot + 1);
    }
    if (list->second_name && dot == std::string::npos && *list->second_name)
        appl = list->second_name;
    TablesList &l = tables();
    GenTable *found = nullptr;
    {
        std::lock_guard<std::mutex> g(l.lock);
        for (int32_t k = 0; k < l.count; ++k) {
            GenTable *t = l.entry[k];
            if (t && !t->sharable && appl == t->appl && name == t->name) {
                found = t;
                break;
            }
        }
        if (found)
            ++found->useCount;
    }
    if (!found) {
        jwytrerr(epb, __LINE__, "Table '%s' not built for update via $SETUP", full.c_str());
        return ST_STOP;
    }
    uint32_t st = 0;
    GenWork *w = new_work(check, object, &st);
    if (!w) {
        std::lock_guard<std::mutex> g(l.lock);
        --found->useCount;
        return st;
    }
    bind(w, found, check, object, found->rowCount);
    PutParm(check, object, PRB1_WORKA, w);
    PutParm(check, object, PRB1_WORKG, w);
    *out = w;
    return ST_OK;
}

// Places a value into a column of the row at `base` (`room` bytes).
uint32_t place(uint8_t *base, uint32_t room, const JMB_Handle &column, const JMB_Handle &value)
{
    void *info = nullptr;
    if (uint32_t rc = ProduceColumnInfo(column.check, column.object, &info))
        return rc;
    auto *col = reinterpret_cast<vrs1::Column *>(static_cast<char *>(info) - offsetof(vrs1::Column, number));
    uint32_t offset = 0, width = 0;
    if (!ColumnPlacement(col, &offset, &width))
        return ST_NOROOM;
    void *data = nullptr;
    uint32_t n = 0;
    if (uint32_t rc = ProduceValue(value.check, value.object, &data, &n))
        return rc;
    bool varying = varying_type(col->type);
    uint32_t need = varying ? 2 + std::min(n, width > 2 ? width - 2 : 0) : std::min(n, width);
    if ((uint64_t)offset + std::max(need, varying ? 2u : 0u) > room || (uint64_t)offset + width > room)
        return ST_NOROOM;
    uint8_t *at = base + offset;
    if (varying) {
        memset(at, ' ', width);
        uint16_t len = (uint16_t)std::min(n, width > 2 ? width - 2 : 0);
        memcpy(at, &len, 2);
        memcpy(at + 2, data, len);
    } else if (n == 0) {
        memset(at, 0, width);
    } else {
        memset(at, ' ', width);
        memcpy(at, data, std::min(n, width));
    }
    return ST_OK;
}

} // namespace

uint32_t GenRequestedRows(const GenLocatorParm &p)
{
    uint32_t binary = 0;
    memcpy(&binary, p.count, 4);
    if (binary <= 9999)
        return binary;
    uint32_t v = 0;
    int digits = 0;
    for (char c : p.count) {
        if (c == ' ' && digits == 0)
            continue;
        if (c < '0' || c > '9')
            break;
        v = v * 10 + (uint32_t)(c - '0');
        ++digits;
    }
    return digits ? v : binary;
}

uint32_t GenValueIndex(uint32_t row, uint32_t column)
{
    uint64_t power = 20;
    for (uint32_t k = 0; k < column && power <= UINT32_MAX; ++k)
        power *= 20;
    uint64_t wheel = power > UINT32_MAX ? 0 : row / power;
    return (uint32_t)((row % 20 + wheel) % 20);
}

void GenTakeAccess(GenWork *w, bool writer) { take_access(w, writer); }
void GenGiveAccess(GenWork *w)
{
    RAS1_ENTRY();
    give_access(w, &RAS1__epb);
}

int32_t GenTablesInUse()
{
    TablesList &l = tables();
    std::lock_guard<std::mutex> g(l.lock);
    int32_t n = 0;
    for (int32_t k = 0; k < l.count; ++k)
        n += l.entry[k] ? 1 : 0;
    return n;
}

uint32_t GenSetupRequest(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("LocatorSetupRequest");
    GenTable *made = nullptr;
    uint32_t st = framed(ST_STOP, [&]() -> uint32_t {
        statics();
        ParmList *list = GetParmList(check, object);
        if (!list) {
            ERROR_LINE("PRB1_GetParm (PARMLIST) returned NULL");
            return ST_STOP;
        }
        if (list->access_kind != vst1::K_SELECT && list->access_kind != vst1::K_SELECTDISTINCT)
            return ST_OK;
        const char *parm = nullptr;
        if (GetParm(check, object, PRB1_PARMD, &parm) || !parm) {
            ERROR_LINE("No locator parm in Catalog table record");
            return ST_STOP;
        }
        GenLocatorParm p;
        memset(&p, ' ', sizeof p);
        memcpy(&p, parm, strnlen(parm, sizeof p));
        char appl[9] = {}, name[11] = {};
        trim_copy(appl, p.application, 8);
        trim_copy(name, p.table, 10);
        uint32_t rows = GenRequestedRows(p);
        bool updateable = p.updateable == 'U';
        TablesList &l = tables();
        GenWork *w = nullptr;
        uint32_t rc = 0;
        {
            std::lock_guard<std::mutex> g(l.lock);
            GenTable *found = nullptr;
            for (int32_t k = 0; k < l.count && !found; ++k) {
                GenTable *t = l.entry[k];
                if (t && strcmp(t->appl, appl) == 0 && strcmp(t->name, name) == 0 &&
                    (uint32_t)t->initialRowCount >= rows)
                    found = t;
            }
            if (!found) {
                if ((rc = generate(appl, name, rows, updateable, &made, &RAS1__epb)))
                    return rc;
                if (!register_table(l, made)) {
                    printf("Limit of %d sharable/updateable generated tables has been reached\n", LIST_SIZE);
                    printf("Generated data for appl %s table %s not sharable or reuseable:\n", appl, name);
                    made->useCount = 1;
                }
                found = made;
            } else {
                ++found->useCount;
            }
            w = new_work(check, object, &rc);
            if (!w) {
                if (found == made) {
                    unregister(l, made);
                    free_table(made);
                    made = nullptr;
                } else {
                    --found->useCount;
                }
                ERROR_LINE("Unable to obtain storage for table control block;");
                ERROR_LINE("PRB1_GetViewStorage status: %d", (int)rc);
                return rc;
            }
            made = nullptr;
            bind(w, found, check, object, (int32_t)rows);
        }
        if (list->server_level > 350 && (list->option_bits & 0x10000000u))
            w->flags |= 8;
        PutParm(check, object, PRB1_WORKA, w);
        if (w->flags & 8) {
            uint32_t cp = 37;
            PutParm(check, object, PRB1_CODEPAGE, &cp);
        }
        return ST_OK;
    });
    RAS1_RETURN(st);
}

uint32_t GenLocator(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("ProcessLocator");
    RAS1_RETURN(framed(ST_STOP, [&]() -> uint32_t {
        ParmList *list = GetParmList(check, object);
        if (!list)
            return ST_STOP;
        GenWork *w = nullptr;
        bool writer = list->access_kind != vst1::K_SELECT && list->access_kind != vst1::K_SELECTDISTINCT;
        if (!writer) {
            w = work_of(check, object);
        } else {
            w = static_cast<GenWork *>(list->located);
            if (!w)
                if (uint32_t rc = retrieve_workg(check, object, list, &w, &RAS1__epb))
                    return rc;
        }
        if (!w || !w->table)
            return ST_STOP;
        GenTable *t = w->table;
        if (w->sharable) {
            if (++w->currentRow > w->rowCount) {
                w->currentRow = 0;
                return ST_END;
            }
        } else {
            if (w->currentRow == 0 && !w->topRowDeleted && !w->holding)
                take_access(w, writer);
            w->topRowDeleted = 0;
            w->rowCount = t->rowCount;
            if (++w->currentRow > t->rowCount) {
                w->currentRow = 0;
                give_access(w, &RAS1__epb);
                return ST_END;
            }
        }
        w->tableData = t->rows;
        w->jval = t->rows + (size_t)(w->currentRow - 1) * (size_t)t->rowSize;
        if (!w->sharable && (w->flags & 8) && strncmp(t->name, "TABLUTF8", 8) == 0) {
            int32_t r = w->currentRow, init = t->initialRowCount, cp = 0;
            if (init > 0 && r > init && r % init == 1)
                cp = 1208;
            else if (r % 20 == 1)
                cp = 37;
            else if (r % 20 == 11)
                cp = 367;
            else if (r % 20 == 16)
                cp = 932;
            if (cp) {
                uint32_t rec[3] = {3, (uint32_t)cp, 0};
                PutParm(check, object, PRB1_COLCODEPAGE, rec);
            }
        }
        PRB1_row_t row{w->jval, (uint32_t)t->rowSize};
        return PutParm(check, object, PRB1_JVAL, &row);
    }));
}

uint32_t GenInserter(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("ProcessInserter");
    GenWork *held = nullptr;
    uint32_t st = framed(ST_STOP, [&]() -> uint32_t {
        ParmList *list = GetParmList(check, object);
        if (!list)
            return ST_STOP;
        GenWork *w = static_cast<GenWork *>(list->located);
        if (!w)
            if (uint32_t rc = retrieve_workg(check, object, list, &w, &RAS1__epb))
                return rc;
        GenTable *t = w->table;
        take_access(w, true);
        held = w;
        if (t->deletedRowCount < 1) {
            size_t size = (size_t)(t->rowCount + 1) * (size_t)t->rowSize;
            auto *grown = static_cast<uint8_t *>(calloc(std::max<size_t>(size, 1), 1));
            if (!grown)
                return 1000u;
            memcpy(grown, t->rows, (size_t)t->rowCount * (size_t)t->rowSize);
            free(t->rows);
            t->rows = grown;
        }
        uint8_t *row = t->rows + (size_t)t->rowCount * (size_t)t->rowSize;
        memset(row, 0, (size_t)t->rowSize);
        uint32_t count = std::min(list->column_count, list->value_count);
        for (uint32_t k = 0; k < count; ++k)
            if (uint32_t rc = place(row, (uint32_t)t->rowSize, list->columns[k], list->values[k]))
                return rc;
        if (t->deletedRowCount > 0)
            --t->deletedRowCount;
        ++t->rowCount;
        w->rowCount = t->rowCount;
        w->tableData = t->rows;
        return ST_OK;
    });
    if (held)
        give_access(held, &RAS1__epb);
    RAS1_RETURN(st);
}

uint32_t GenUpdater(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("ProcessUpdater");
    RAS1_RETURN(framed(ST_STOP, [&]() -> uint32_t {
        ParmList *list = GetParmList(check, object);
        if (!list)
            return ST_STOP;
        GenWork *w = work_of(check, object);
        if (!w || !w->table || w->currentRow < 1)
            return ST_STOP;
        for (uint32_t k = 0; k < list->value_count; ++k) {
            // The value carries its target column's PARMD.
            if (uint32_t rc = place(w->jval, (uint32_t)w->table->rowSize, list->values[k], list->values[k]))
                return rc;
        }
        return ST_OK;
    }));
}

uint32_t GenDeleter(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("ProcessDeleter");
    RAS1_RETURN(framed(ST_STOP, [&]() -> uint32_t {
        GenWork *w = work_of(check, object);
        if (!w || !w->table || w->currentRow < 1)
            return ST_STOP;
        GenTable *t = w->table;
        size_t size = (size_t)t->rowSize;
        uint8_t *at = t->rows + (size_t)(w->currentRow - 1) * size;
        memmove(at, at + size, size * (size_t)(t->rowCount - w->currentRow));
        --t->rowCount;
        --w->currentRow;
        ++t->deletedRowCount;
        w->rowCount = t->rowCount;
        w->jval = w->currentRow > 0 ? at - size : t->rows;
        if (w->currentRow == 0)
            w->topRowDeleted = 1;
        return ST_OK;
    }));
}

uint32_t GenTeardownRequest(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("TeardownRequest");
    uint32_t st = framed(72u, [&]() -> uint32_t {
        GenWork *w = work_of(check, object);
        if (!w) {
            ERROR_LINE("PRB1_GetParm (WORKA) returned NULL");
            return ST_FAIL;
        }
        if (!w->table)
            return ST_OK;
        give_access(w, &RAS1__epb);
        TablesList &l = tables();
        GenTable *t = w->table;
        uint32_t rc = ST_OK;
        {
            std::lock_guard<std::mutex> g(l.lock);
            bool listed = t->entry >= 0 && t->entry < LIST_SIZE && l.entry[t->entry] == t;
            if (--t->useCount <= 0) {
                unregister(l, t);
                free_table(t);
            } else if (!listed && t->entry >= 0) {
                ERROR_LINE("Table %d not in the set of sharable/updateable tables", (int)w->uniqueID);
                rc = 60;
            }
        }
        w->table = nullptr;
        if (w->own_storage) {
            PutParm(check, object, PRB1_WORKA, nullptr);
            ReleaseOwnStorage(w);
        }
        return rc;
    });
    RAS1_RETURN(st);
}

} // namespace jmbprb
