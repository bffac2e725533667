// The operator message base: a text file of "ID text" lines in <home>/etc;
// %1 ... %9 in a text are replaced by the inserts of the message. An issued
// message goes to standard output, to the trace and, when a message log is
// registered, to the log file.
#include "jwyerr.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bss1.h"
#include "jwyhome.h"
#include "ras1.h"

RAS1_UNIT("JWYMS", "1.1");

namespace {

std::mutex g_mu;
std::map<std::string, std::string> g_texts;
bool g_open = false;
std::string g_log;

bool plain(const std::string &n)
{
    return !n.empty() && n.size() <= 64 && n.find('/') == std::string::npos && n.find('\\') == std::string::npos &&
           n.find("..") == std::string::npos;
}

std::string place(const std::string &text, uint32_t count, const char *const *inserts)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            uint32_t k = uint32_t(text[i + 1] - '1');
            if (k < count && inserts[k])
                out += inserts[k];
            i++;
        } else
            out += text[i];
    }
    return out;
}

// The line of a message: "ID text", or "ID insert insert ..." without a text.
bool format(const char *id, uint32_t count, const char *const *inserts, std::string *line)
{
    std::lock_guard<std::mutex> lk(g_mu);
    auto it = g_texts.find(id);
    if (it != g_texts.end()) {
        *line = std::string(id) + " " + place(it->second, count, inserts);
        return true;
    }
    *line = id;
    for (uint32_t k = 0; k < count; k++)
        if (inserts[k])
            *line += std::string(" ") + inserts[k];
    return false;
}

} // namespace

JWY_API uint32_t jwymsom(const char *name, uint32_t length)
{
    RAS1_ENTRY();
    std::string n = (name && length) ? std::string(name, strnlen(name, length)) : "";
    while (!n.empty() && n.back() == ' ')
        n.pop_back();
    if (n.empty())
        n = BSS1_GetEnv("RVJ_MSGBASE", "JKWMSENU");
    if (!plain(n))
        RAS1_RETURN(JWYMS_BadName);
    char path[1024];
    if (!jwyhome(("etc/" + n).c_str(), path, sizeof path))
        RAS1_RETURN(JWYMS_BadName);
    std::map<std::string, std::string> texts;
    std::ifstream in(path);
    if (!in)
        RAS1_PRINTF(RAS1_STATE, "Message base %s not found; messages carry their id and inserts only\n", path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        size_t sp = line.find(' ');
        if (sp == std::string::npos || sp == 0)
            continue;
        texts[line.substr(0, sp)] = line.substr(sp + 1);
    }
    std::lock_guard<std::mutex> lk(g_mu);
    g_texts = std::move(texts);
    g_open = true;
    RAS1_RETURN(JWYMS_OK);
}

JWY_API uint32_t jwymscm(void)
{
    std::lock_guard<std::mutex> lk(g_mu);
    g_texts.clear();
    g_open = false;
    return JWYMS_OK;
}

JWY_API uint32_t jwymsfm(const char *id, uint32_t count, const char *const *inserts, char *buffer, uint32_t size)
{
    if (!id || !buffer || !size)
        return 0;
    std::string line;
    format(id, count, inserts, &line);
    uint32_t n = uint32_t(std::min<size_t>(line.size(), size - 1));
    memcpy(buffer, line.data(), n);
    buffer[n] = 0;
    return n;
}

JWY_API uint32_t jwymswm(const char *id, uint32_t count, ...)
{
    RAS1_ENTRY();
    if (!id)
        RAS1_RETURN(JWYMS_NotFound);
    std::vector<const char *> inserts;
    va_list ap;
    va_start(ap, count);
    for (uint32_t k = 0; k < count && k < 9; k++)
        inserts.push_back(va_arg(ap, const char *));
    va_end(ap);
    std::string line;
    bool found = format(id, uint32_t(inserts.size()), inserts.data(), &line);
    printf("%s\n", line.c_str());
    fflush(stdout);
    RAS1_Printf(RAS1__scope.epb(), __LINE__, "%s\n", line.c_str());
    std::string log;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        log = g_log;
    }
    if (!log.empty())
        if (FILE *f = fopen(log.c_str(), "ae")) {
            time_t now = time(nullptr);
            struct tm tm;
            localtime_r(&now, &tm);
            char stamp[32];
            strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
            fprintf(f, "%s %s\n", stamp, line.c_str());
            fclose(f);
        }
    RAS1_RETURN(found ? JWYMS_OK : JWYMS_NotFound);
}

JWY_API void jwymslg(const char *path)
{
    std::lock_guard<std::mutex> lk(g_mu);
    g_log = path ? path : "";
}
