// A stand-in for the data server's file-name service, for the programs
// that load a catalogue without a data server (catalog-dump, the tests,
// the benchmark): item 9, the source catalog, is the given directory.
#pragma once
#include "jmbctx.h"
#include <string.h>
#include <string>

namespace jmbtool {

inline std::string &source_catalog()
{
    static std::string dir;
    return dir;
}

inline uint32_t source_catalog_name(uint32_t item, char *buffer, uint32_t size)
{
    const std::string &dir = source_catalog();
    if (item != 9 || dir.size() + 1 > size)
        return 5;
    memcpy(buffer, dir.c_str(), dir.size() + 1);
    return 0;
}

// Installs the service in the context block; later calls change the directory.
inline void use_source_catalog(const std::string &dir)
{
    static JMB_MainServices services = {source_catalog_name, nullptr};
    source_catalog() = dir;
    (*_ctx1ab)->main_services = &services;
}

} // namespace jmbtool
