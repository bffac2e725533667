// The registry stand-in: a tree of keys under a root directory. Each key is
// a directory (names compared case-insensitively, stored lower-case) and its
// values live in one text file "values" of typed lines "type:name=value"
// (type sz, expand_sz, multi_sz, dword, qword or binary; in texts "\n" and
// "\\" stand for a line end and a backslash, multi_sz strings are separated
// by "\0"; dword and qword are decimal; binary is hex). A missing root is an
// empty registry. Only the read side exists so far.
#pragma once
#include <cstdint>
#include <string>

namespace registry {

enum hive : uint32_t { local_machine = 0, current_user = 1, users = 2, classes_root = 3 };

// Access flags of open_key; the 32/64-bit view flags are accepted and change
// nothing (there is one view).
enum : uint32_t { read = 0x20019, view_64 = 0x0100, view_32 = 0x0200 };

// Value types, numbered as the original platform numbers them.
enum : uint32_t { none = 0, sz = 1, expand_sz = 2, binary = 3, dword = 4, multi_sz = 7, qword = 11 };

// Results: 0, or an errno value (ENOENT: no such key or value; ERANGE: the
// buffer is too small, size receives the size needed; EINVAL: bad argument).
struct key;

int open_key(const std::string &root, hive h, const char *path, uint32_t access, key **out);
int open_subkey(key *parent, const char *path, uint32_t access, key **out);
// Copies the value's data (texts with their terminating NUL) into data.
int query_value(key *k, const char *name, uint32_t *type, void *data, uint32_t *size);
// Enumerates value names (index from 0); ENOENT past the last one.
int enum_value(key *k, uint32_t index, std::string *name, uint32_t *type);
// Enumerates subkey names; ENOENT past the last one.
int enum_key(key *k, uint32_t index, std::string *name);
void close_key(key *k);

// Directory of a key (for the write side and tests).
std::string key_directory(const key *k);

} // namespace registry
