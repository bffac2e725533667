// Runs this test program again under pam_wrapper, with pam_matrix as the
// "login" service over a password file of one user (alice, password
// s3cret), so that logons get real PAM answers without touching the
// system's PAM set-up. The child knows itself by the marker setting.
#pragma once
#include "testenv.h"

#include <fstream>
#include <link.h>

namespace testenv {

inline const char PAM_MATRIX[] = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";

inline bool pam_matrix_installed() { return access(PAM_MATRIX, R_OK) == 0; }

// The sanitizer runtime this program was linked with, which must come first
// in the child's preload list.
inline std::string sanitizer_runtime()
{
    std::string found;
    dl_iterate_phdr(
        [](struct dl_phdr_info *info, size_t, void *arg) {
            if (info->dlpi_name && strstr(info->dlpi_name, "libasan.so"))
                *static_cast<std::string *>(arg) = info->dlpi_name;
            return 0;
        },
        &found);
    return found;
}

// Status and output of the child, started in the test's working directory
// with `marker`=1 set and the given arguments.
inline std::pair<int, std::string> run_under_pam_matrix(const std::string &marker,
                                                        const std::vector<std::string> &args = {})
{
    std::string dir = cwd();
    std::ofstream(dir + "/passdb") << "alice:s3cret:login\n";
    std::ofstream(dir + "/login") << "auth required " << PAM_MATRIX << " passdb=" << dir << "/passdb\n"
                                  << "account required " << PAM_MATRIX << " passdb=" << dir << "/passdb\n";
    std::string asan = sanitizer_runtime();
    std::vector<std::string> env = {
        "LD_PRELOAD=" + (asan.empty() ? std::string() : asan + " ") + "libpam_wrapper.so",
        "UID_WRAPPER_DISABLE_DEEPBIND=1",
        "PAM_WRAPPER=1",
        "PAM_WRAPPER_SERVICE_DIR=" + dir,
        marker + "=1",
        "ASAN_OPTIONS=detect_leaks=0",
    };
    std::vector<std::string> argv = {self()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, env);
}

} // namespace testenv
