// Helpers shared by the code-page library's tests: a locale holder, a
// runner for peer programs (uconv, nls2conv, genrb) over the shared test
// helper's, and byte-string shorthands.
#pragma once
#include "nls2.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace nlstest {

// A live locale for one test, released at the end.
class locale {
public:
    locale(uint32_t languageId, int32_t codepageId, uint32_t options = 0)
    {
        l_ = NLS2_GetLocale(languageId, codepageId, options, &status_);
    }
    ~locale()
    {
        if (l_)
            NLS2_ReleaseLocale(l_);
    }
    locale(const locale &) = delete;
    locale &operator=(const locale &) = delete;
    NLS2_Locale *get() const { return l_; }
    operator NLS2_Locale *() const { return l_; }
    int32_t status() const { return status_; }
private:
    NLS2_Locale *l_ = nullptr;
    int32_t status_ = 0;
};

struct run_result {
    int exit_code = -1;
    std::string out;
};

// Runs a program (looked up in PATH when the name has no slash) with the
// given input on its standard input and collects its standard output; its
// standard error passes through to the test's own.
inline run_result run(const std::vector<std::string> &argv, const std::string &input)
{
    testenv::options o;
    o.input = input;
    o.split_error = true;
    testenv::result r = testenv::run(argv, o);
    if (!r.err.empty())
        std::fputs(r.err.c_str(), stderr);
    return {r.status != -1 && WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, r.out};
}

inline std::string bytes(const char *s, size_t n) { return std::string(s, n); }

inline std::string hex(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

} // namespace nlstest
