// Subcommands of the "bss1" console set that live with the crash report and
// the file-system interface. They are weak so that the set works (answering
// "not available") in a build that lacks them.
#pragma once
#include "crf1.h"

uint32_t jvo_bss1_abend(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *call) __attribute__((weak, visibility("hidden")));
uint32_t jvo_bss1_dir(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *call) __attribute__((weak, visibility("hidden")));

// Start-up and detach steps of the crash report: install the fault handlers
// when the services start, put the previous ones back when the library is
// unloaded.
void jvo_crash_attach(const char *basename) __attribute__((weak, visibility("hidden")));
void jvo_crash_detach(void) __attribute__((weak, visibility("hidden")));
// Reads the crash report's settings (report path and name, symbolizer)
// once the environment is loaded.
void jvo_crash_settings(void) __attribute__((weak, visibility("hidden")));
// Rebuilds the crash report's module table after a module was loaded or
// unloaded (the fault handler may not walk the loader's list itself).
void jvo_crash_modules_changed(void) __attribute__((weak, visibility("hidden")));
