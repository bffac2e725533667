// The QZ/DS wire encoding: an aligned writer and a bounded, converting
// reader over a call body, and the wire form of every argument type.
//
// Alignment is counted from the first byte of the body: L on 4, S on 2,
// C and B unaligned. The writer writes in the local representation (a
// foreign one can be chosen, which tests use to play a peer); the reader
// converts from the sender's representation field by field and raises
// JQT1_STC_BAD_PKT rather than read past the body it was given, and
// JQT1_STC_INVALID_BOUND for a count above its maximum.
#pragma once
#include "qzds.h"
#include <vector>

namespace qzds {

// Local representation (integer, character and float formats).
uint32_t local_drep();

class Out {
public:
    Out(uint8_t *body, uint32_t capacity, uint32_t drep = JQTR_DREP_LOCAL) : body_(body), cap_(capacity), drep_(drep) {}
    void L(int32_t v);
    void S(uint16_t v);
    void C(const char *p, uint32_t n);
    void B(const void *p, uint32_t n);
    void align(uint32_t width);
    uint32_t length() const { return pos_; }
    uint8_t *body() const { return body_; }

private:
    uint8_t *room(uint32_t n);
    uint8_t *body_;
    uint32_t cap_;
    uint32_t pos_ = 0;
    uint32_t drep_;
};

class In {
public:
    In(const uint8_t *body, uint32_t length, uint32_t drep) : body_(body), len_(length), drep_(drep) {}
    int32_t L();
    uint16_t S();
    void C(char *p, uint32_t n);
    void B(void *p, uint32_t n);
    // n bytes as they stand inside the body (no copy).
    const uint8_t *span(uint32_t n);
    void align(uint32_t width);
    uint32_t drep() const { return drep_; }
    bool same() const;
    uint32_t remaining() const { return len_ - pos_; }
    uint32_t position() const { return pos_; }

private:
    const uint8_t *take(uint32_t n);
    const uint8_t *body_;
    uint32_t len_;
    uint32_t pos_ = 0;
    uint32_t drep_;
};

// Storage of one server stub call (rpc__malloc), released when the call ends.
class Arena {
public:
    Arena() = default;
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;
    ~Arena();
    void *get(size_t size);
    template <class T> T *get(size_t tail) { return static_cast<T *>(get(sizeof(T) + tail + 3)); }

private:
    std::vector<void *> blocks_;
};

// Raised when a count exceeds its maximum or a length its 16-bit bound.
[[noreturn]] void bound_fault();
// Checks count <= max and raises the bound fault otherwise.
inline void check_bound(uint32_t count, uint32_t max)
{
    if (count > max)
        bound_fault();
}

// --- wire forms ---------------------------------------------------------------------------
// Upper bounds of the encodings (bytes, alignment gaps at their largest).
uint32_t size_text(const QZDS_Text *t);
uint32_t size_buffer(int32_t length);

void put_text(Out &o, const QZDS_Text *t);
QZDS_Text *get_text(In &in, Arena &a);

void put_renv(Out &o, const QZDS_RequesterEnv *e);
QZDS_RequesterEnv *get_renv(In &in, Arena &a);

void put_senv(Out &o, const QZDS_ServerEnv *e);
// Server: storage from the sender's max (the capacity becomes max - 1).
QZDS_ServerEnv *get_senv(In &in, Arena &a);
// Client: into the caller's block, its capacity kept.
void get_senv_into(In &in, QZDS_ServerEnv *e);

void put_notify_block(Out &o, const QZDS_NotifyBlock *b);
QZDS_NotifyBlock *get_notify_block(In &in, Arena &a);
void put_notify_record(Out &o, const QZDS_NotifyRecord *r);
QZDS_NotifyRecord *get_notify_record(In &in, Arena &a);

void put_attrs(Out &o, const QZDS_AttributeList *l);
QZDS_AttributeList *get_attrs(In &in, Arena &a);
void get_attrs_into(In &in, QZDS_AttributeList *l);

void put_da(Out &o, const QZDS_DescriptorArea *d);
QZDS_DescriptorArea *get_da(In &in, Arena &a);
void get_da_into(In &in, QZDS_DescriptorArea *d);

void put_coldesc(Out &o, const QZDS_ColumnDescriptor &c);
void get_coldesc(In &in, QZDS_ColumnDescriptor &c);
void put_collist(Out &o, const QZDS_ColumnListEntry &e);
void get_collist(In &in, QZDS_ColumnListEntry &e);

void put_key(Out &o, const QZDS_NotifyKey *k);
QZDS_NotifyKey *get_key(In &in, Arena &a);
void get_key_into(In &in, QZDS_NotifyKey *k);

// A buffer's wire form from its transmitted parts.
void put_buffer(Out &o, int32_t word, int32_t length, int32_t capacity, const uint8_t *bytes);
// Reads the wire form; bytes point into the body; *max is the sender's max.
void get_buffer(In &in, int32_t *word, int32_t *length, int32_t *capacity, const uint8_t **bytes, uint32_t *count,
                uint32_t *max);

// Array of L: S max, S count, align 4, count L.
void put_words(Out &o, uint32_t max, uint32_t count, const int32_t *w);
// Reads into w (room for room words); returns the count.
uint32_t get_words(In &in, int32_t *w, uint32_t room);

// Back-level forms.
void put_bl_renv(Out &o, const QZDS_BLRequesterEnv *e);
QZDS_BLRequesterEnv *get_bl_renv(In &in, Arena &a);
void put_bl_senv(Out &o, const QZDS_BLServerEnv *e);
QZDS_BLServerEnv *get_bl_senv(In &in, Arena &a);
void put_bl_attrs(Out &o, const QZDS_BLAttributeList *l, uint32_t max);
QZDS_BLAttributeList *get_bl_attrs(In &in, Arena &a);

} // namespace qzds
