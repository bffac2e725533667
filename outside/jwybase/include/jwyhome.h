// Directories of the installation shared by the catalog libraries.
#pragma once
#include "jwyapi.h"

// <home>/<sub> ("" or NULL: <home>) into buffer, zero-terminated; the length,
// 0 when it does not fit. <home> is the installation home that the base
// services name (DRX_HOME), else the parent of the directory holding this
// library.
JWY_API uint32_t jwyhome(const char *sub, char *buffer, uint32_t size);
// A setting naming a directory, else <home>/<sub>; the directory is made
// (mode given) when missing. 0 when neither can be formed.
JWY_API uint32_t jwyhomedir(const char *setting, const char *sub, uint32_t mode, char *buffer, uint32_t size);
