// Helpers shared by the frame's units: error lines (written whatever the
// trace classes, and kept in the thread's error record), display lines
// (the output of DISPLAY commands, written whatever the trace classes), and
// the text helpers of operands.
#pragma once
#include "bss1.h"
#include "jmbctx.h"
#include "jmbmain.h"
#include "jwyerr.h"
#include "ras1.h"

#include <string.h>
#include <string>

#define JMB_ERROR(...) jwytrerr(RAS1__scope.epb(), __LINE__, __VA_ARGS__)
#define JMB_SHOW(...) RAS1_Printf(RAS1__scope.epb(), __LINE__, __VA_ARGS__)

namespace jmbds {

inline bool is_sep(char c) { return c == ' ' || c == ','; }

// The operand's characters that count.
inline std::string operand_text(const CText *t)
{
    if (!t || !t->text)
        return {};
    uint32_t n = t->length < t->size ? t->length : t->size;
    return std::string(t->text, strnlen(t->text, n));
}

// The first word of an operand (blank and comma separators).
inline std::string first_word(const CText *t, size_t *end = nullptr)
{
    std::string s = operand_text(t);
    size_t i = 0;
    while (i < s.size() && is_sep(s[i]))
        ++i;
    size_t j = i;
    while (j < s.size() && !is_sep(s[j]))
        ++j;
    if (end)
        *end = j;
    return s.substr(i, j - i);
}

// A keyword given by a leading part: not empty, not longer, equal letters.
inline bool abbreviates(const std::string &word, const char *keyword)
{
    size_t n = strlen(keyword);
    return !word.empty() && word.size() <= n && memcmp(word.data(), keyword, word.size()) == 0;
}

inline JMB_Context *context() { return _ctx1ab ? *_ctx1ab : nullptr; }

// Lock guard of a pthread mutex.
struct Locked {
    pthread_mutex_t *m;
    explicit Locked(pthread_mutex_t *mutex) : m(mutex) { pthread_mutex_lock(m); }
    ~Locked() { pthread_mutex_unlock(m); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

// Allocation of a cell from one of the control block's areas.
template <class T> T *cell(GMM1_handle_t area)
{
    void *p = nullptr;
    if (!area.object || GMM1_AllocateStorage(area, sizeof(T), &p) != 0)
        return nullptr;
    return static_cast<T *>(p);
}

} // namespace jmbds
