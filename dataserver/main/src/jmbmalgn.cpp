// Logon sessions: one record per requester session in the control block's
// session list, from Logon until Logoff, LogonFailed or SessionFail.
#include "frame.h"
#include "jmbbase.h"
#include "vpa1.h"

RAS1_UNIT("JMBMALGN", "1.1");

namespace jmbds {
namespace {

Session *find(BSCS *b, void *id)
{
    for (Session *s = b->sessions.head; s; s = s->next)
        if (s->session_id == id)
            return s;
    return nullptr;
}

// The partner's address text (byte 136 of the partner block), when it is a
// client address that may be shown.
std::string partner_address(const void *partner)
{
    if (!partner)
        return {};
    const char *text = static_cast<const char *>(partner) + 136;
    std::string s(text, strnlen(text, 255));
    return !s.empty() && jmbnccla(s.c_str()) ? s : std::string();
}

} // namespace

uint32_t Logon(void *session, const char *user, const char *server)
{
    RAS1_ENTRY();
    BSCS *b = Block();
    if (!b)
        RAS1_RETURN(uint32_t(8));
    Locked guard(&b->server_mutex);
    if (find(b, session)) {
        JMB_ERROR("Duplicate logon attempted. User %1.16s", user);
        jwymswm("JMBMA008", 1, user);
        RAS1_RETURN(uint32_t(4));
    }
    Session *s = cell<Session>(b->pib);
    if (!s) {
        JMB_ERROR("Logon failed due to insufficient storage. User %1.16s", user);
        jwymswm("JMBMA007", 1, user);
        RAS1_RETURN(uint32_t(8));
    }
    s->session_id = session;
    snprintf(s->user, sizeof s->user, "%.16s", user ? user : "");
    snprintf(s->server, sizeof s->server, "%.10s", server ? server : "");
    b->sessions.push_front(s);
    RAS1_PRINTF(RAS1_STATE, "User %1.16s tries to logon to server %1.8s", s->user, s->server);
    RAS1_RETURN(uint32_t(0));
}

int32_t LogonFailed(void *session)
{
    RAS1_ENTRY();
    BSCS *b = Block();
    if (!b)
        RAS1_RETURN(int32_t(-1));
    Locked guard(&b->server_mutex);
    Session *s = find(b, session);
    if (!s)
        RAS1_RETURN(int32_t(-1));
    b->sessions.unlink(s);
    JMB_ERROR("Logon of %1.16s to %1.8s failed", s->user, s->server);
    jwymswm("JMBMA012", 1, s->user);
    GMM1_FreeStorage(b->pib, s);
    RAS1_RETURN(int32_t(0));
}

// The session taken off the list under the server mutex; none when unknown.
static Session *take_out(BSCS *b, void *session)
{
    Locked guard(&b->server_mutex);
    Session *s = find(b, session);
    if (s)
        b->sessions.unlink(s);
    return s;
}

int32_t Logoff(void *session)
{
    RAS1_ENTRY();
    BSCS *b = Block();
    Session *s = b ? take_out(b, session) : nullptr;
    if (!s)
        RAS1_RETURN(int32_t(-1));
    if (!partner_address(s->partner).empty())
        jwymswm("JMBMA009", 2, s->user, s->server);
    s->partner = nullptr;
    RAS1_PRINTF(RAS1_STATE, "User %1.16s logged off server %1.8s", s->user, s->server);
    GMM1_FreeStorage(b->pib, s);
    RAS1_RETURN(int32_t(0));
}

int32_t SessionFail(void *session)
{
    RAS1_ENTRY();
    BSCS *b = Block();
    Session *s = b ? take_out(b, session) : nullptr;
    if (!s)
        RAS1_RETURN(int32_t(-1));
    if (s->partner) {
        std::string address = partner_address(s->partner);
        RAS1_PRINTF(RAS1_STATE, "Session failed. User %1.16s from %1.256s cancelled.", s->user, address.c_str());
        jwymswm("JMBMA010", 2, s->user, address.c_str());
    }
    // The session's path ends with it (a path whose check number moved on,
    // or that is no path of the path manager, is left alone).
    vpa1::VPA1_DestroyPath((uint32_t)s->path_handle, s->session_id);
    GMM1_FreeStorage(b->pib, s);
    RAS1_RETURN(int32_t(0));
}

uint32_t SetPathHandle(void *session, uintptr_t path_handle, void *partner)
{
    RAS1_ENTRY();
    BSCS *b = Block();
    if (!b)
        RAS1_RETURN(uint32_t(5));
    char user[17], server[11];
    {
        Locked guard(&b->server_mutex);
        Session *s = find(b, session);
        if (!s)
            RAS1_RETURN(uint32_t(5));
        s->path_handle = path_handle;
        s->partner = partner;
        memcpy(user, s->user, sizeof user);
        memcpy(server, s->server, sizeof server);
    }
    std::string address = partner_address(partner);
    if (!address.empty()) {
        size_t open = address.find('[');
        if (open != std::string::npos)
            address[open] = '(';
        size_t close = address.find(']');
        if (close != std::string::npos) {
            address[close] = ')';
            address.resize(close + 1);
        }
        jwymswm("JMBMA011", 3, server, user, address.c_str());
    }
    RAS1_PRINTF(RAS1_STATE, "Logon successful to server %1.8s. User %1.8s %1.256s", server, user, address.c_str());
    RAS1_RETURN(uint32_t(0));
}

// A session may run operator commands from afar when logons are validated
// and its user is listed in JMB_OPERATORS.
bool SessionIsOperator(void *session)
{
    BSCS *b = Block();
    if (!b || CheckEnv("VALIDATE", "YES") != 0)
        return false;
    const char *list = nullptr;
    if (GetEnv("JMB_OPERATORS", &list) != 0)
        return false;
    std::string user;
    {
        Locked guard(&b->server_mutex);
        Session *s = find(b, session);
        if (!s)
            return false;
        user = s->user;
    }
    std::string l = list;
    size_t i = 0;
    while (i < l.size()) {
        size_t j = l.find_first_of(", ;", i);
        if (j == std::string::npos)
            j = l.size();
        if (j > i && l.compare(i, j - i, user) == 0 && j - i == user.size())
            return true;
        i = j + 1;
    }
    return false;
}

} // namespace jmbds
