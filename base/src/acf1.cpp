// Operating-system logon over PAM. ACF1_Login checks a user id and password
// with the service named by JVO_PAM_SERVICE (default "login"): both
// pam_authenticate and pam_acct_mgmt must succeed. On request the logon is
// kept as a login block behind a logical-resource handle of the class
// "JVOAC_lab_t"; its PAM handle is the logon token, ended by the block's
// destructor.
//
// Design notes:
// - The password lives only in a temporary copy (and in the copy handed to
//   PAM by the conversation, which PAM frees); the temporary copies are
//   wiped with explicit_bzero on every path. Nothing but the entry and exit
//   events is traced.
// - After authentication the conversation is replaced by one that answers
//   nothing, so that a PAM handle kept for a login never reaches the wiped
//   copies.
#include "acf1.h"
#include "bss1.h"
#include "ras1.h"
#include "res1.h"

#include <cstdlib>
#include <cstring>
#include <security/pam_appl.h>

RAS1_UNIT("ACF1", "1.1");

namespace acf1 {
namespace {

struct lab {
    RES1_handle_t handle;
    bool logged_on;
    pam_handle_t *token;
    char *user;
};

struct process {
    BSS1_lock_t lock;
    RES1_handle_t type;
    uint32_t status;
};

void destroy(void *p)
{
    lab *b = static_cast<lab *>(p);
    if (!b)
        return;
    if (b->logged_on && b->token)
        pam_end(b->token, PAM_SUCCESS);
    free(b->user);
    free(b);
}

void construct(void *p)
{
    process &pr = *static_cast<process *>(p);
    BSS1_InitializeLock(&pr.lock);
    pr.status = RES1_Register(&pr.type, destroy, "JVOAC_lab_t", 11);
}

BSS1_procdesc_t desc = {sizeof(process), construct, nullptr, 0, nullptr};

struct credentials {
    const char *user;
    const char *password;
};

int answer(int count, const struct pam_message **msg, struct pam_response **resp, void *data)
{
    const credentials *c = static_cast<const credentials *>(data);
    if (count <= 0)
        return PAM_CONV_ERR;
    auto *r = static_cast<pam_response *>(calloc(size_t(count), sizeof(pam_response)));
    if (!r)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const char *text = nullptr;
        if (msg[i]->msg_style == PAM_PROMPT_ECHO_OFF)
            text = c ? c->password : nullptr;
        else if (msg[i]->msg_style == PAM_PROMPT_ECHO_ON)
            text = c ? c->user : nullptr;
        else
            continue;
        if (!text || !(r[i].resp = strdup(text))) {
            for (int k = 0; k < i; ++k)
                if (r[k].resp) {
                    explicit_bzero(r[k].resp, strlen(r[k].resp));
                    free(r[k].resp);
                }
            free(r);
            return PAM_CONV_ERR;
        }
    }
    *resp = r;
    return PAM_SUCCESS;
}

int silent(int, const struct pam_message **, struct pam_response **, void *) { return PAM_CONV_ERR; }

// Temporary copies of the items, wiped when they go.
struct copies {
    char *item[3] = {nullptr, nullptr, nullptr};
    ~copies()
    {
        for (char *&p : item)
            if (p) {
                explicit_bzero(p, strlen(p));
                free(p);
                p = nullptr;
            }
    }
};

// The PAM result of the thread's last logon, for ACF1_LastResult.
thread_local int last_result = PAM_SUCCESS;

} // namespace
} // namespace acf1

using namespace acf1;

uint32_t ACF1_Login(uint32_t *handle, uint32_t count, const ACF1_item_t *items)
{
    RAS1_ENTRY();
    copies c;
    for (uint32_t i = 0; i < count; ++i) {
        const ACF1_item_t &it = items[i];
        size_t len = it.length < 0 ? (it.text ? strlen(it.text) : 0) : size_t(it.length);
        if (len == 0)
            continue;
        if (it.kind > 2)
            RAS1_RETURN(uint32_t(ACF1_BadKind));
        if (c.item[it.kind])
            RAS1_RETURN(uint32_t(ACF1_KindTwice));
        char *p = static_cast<char *>(malloc(len + 1));
        if (!p)
            RAS1_RETURN(uint32_t(ACF1_NoStorage));
        memcpy(p, it.text, len);
        p[len] = 0;
        c.item[it.kind] = p;
    }
    if (!c.item[ACF1_USERID] || !c.item[ACF1_PASSWORD])
        RAS1_RETURN(uint32_t(ACF1_Incomplete));
    if (c.item[ACF1_OTHER])
        RAS1_RETURN(uint32_t(ACF1_OtherKind));

    process &pr = *static_cast<process *>(BSS1_RESOLVE_PROCESS(&desc));
    auto *b = static_cast<lab *>(calloc(1, sizeof(lab)));
    if (!b || !(b->user = strdup(c.item[ACF1_USERID]))) {
        free(b);
        RAS1_RETURN(uint32_t(ACF1_NoStorage));
    }
    credentials cred{c.item[ACF1_USERID], c.item[ACF1_PASSWORD]};
    struct pam_conv conv = {answer, &cred};
    const char *service = BSS1_GetEnv("JVO_PAM_SERVICE", "login");
    pam_handle_t *ph = nullptr;
    int rc = pam_start(service, cred.user, &conv, &ph);
    if (rc == PAM_SUCCESS)
        rc = pam_authenticate(ph, PAM_SILENT);
    if (rc == PAM_SUCCESS)
        rc = pam_acct_mgmt(ph, PAM_SILENT);
    last_result = rc;
    if (rc != PAM_SUCCESS) {
        if (ph)
            pam_end(ph, rc);
        destroy(b);
        RAS1_RETURN(uint32_t(ACF1_Refused));
    }
    struct pam_conv quiet = {silent, nullptr};
    pam_set_item(ph, PAM_CONV, &quiet);
    b->token = ph;
    b->logged_on = true;
    if (!handle) {
        destroy(b);
        RAS1_RETURN(uint32_t(ACF1_Success));
    }
    if (pr.status != 0 || RES1_Create(&b->handle, pr.type, 0, b) != 0) {
        destroy(b);
        RAS1_RETURN(uint32_t(ACF1_NoHandle));
    }
    *handle = b->handle;
    RES1_Drop(b->handle);
    RAS1_RETURN(uint32_t(ACF1_Success));
}

uint32_t ACF1_Logout(uint32_t handle)
{
    RAS1_ENTRY();
    process &pr = *static_cast<process *>(BSS1_RESOLVE_PROCESS(&desc));
    void *data = nullptr;
    if (pr.status != 0 || RES1_Use(handle, pr.type, &data) != 0)
        RAS1_RETURN(uint32_t(ACF1_InvalidHandle));
    RES1_Destroy(handle);
    RES1_Drop(handle);
    RAS1_RETURN(uint32_t(ACF1_Success));
}

uint32_t ACF1_Test(void) { return ACF1_Success; }

int ACF1_LastResult(void) { return last_result; }
