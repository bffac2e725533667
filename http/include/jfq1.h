// Public interface of the HTTP library JFQ.
#pragma once

#include <cstdint>

extern "C" {

// Sets up the server side of the HTTP service once per process; later calls
// do nothing. Every process that uses remote procedure calls calls it.
__attribute__((visibility("default"))) void JFQ1_Initialize();

}
