// Account check of a requester's user id and password against the system's
// own logon (PAM through the base services). The decoded password is
// handed only to the logon call and wiped before return on every path.
#include "acf1.h"
#include "frame.h"

#include <security/pam_appl.h>

RAS1_UNIT("JMBLGWNT", "1.1");

namespace jmbds {

uint32_t LogonResult(int pam)
{
    switch (pam) {
    case PAM_SUCCESS: return 0;
    case PAM_USER_UNKNOWN: return 1005;
    case PAM_AUTH_ERR: return 1006;
    case PAM_NEW_AUTHTOK_REQD:
    case PAM_AUTHTOK_EXPIRED: return 1010;
    case PAM_ACCT_EXPIRED: return 1011;
    default: return 1021;
    }
}

uint32_t LogonValidate(const char *user, char *password, const void *, uint32_t)
{
    RAS1_ENTRY();
    uint32_t result;
    try {
        const ACF1_item_t items[] = {{ACF1_USERID, user, -1}, {ACF1_PASSWORD, password, -1}};
        uint32_t rc = ACF1_Login(nullptr, 2, items);
        int pam = ACF1_LastResult();
        if (rc == 0) {
            result = 0;
        } else if (rc != 2) {
            RAS1_PRINTF(RAS1_ERROR, "Unable to perform logon validation\n");
            result = 1007;
        } else {
            result = LogonResult(pam);
            switch (result) {
            case 1005: RAS1_PRINTF(RAS1_STATE, "Invalid account. Account = %s\n", user); break;
            case 1006: RAS1_PRINTF(RAS1_STATE, "Invalid password. Account = %s\n", user); break;
            case 1010: RAS1_PRINTF(RAS1_STATE, "Password Expired. Account = %s\n", user); break;
            case 1011: RAS1_PRINTF(RAS1_STATE, "Account disabled. Account = %s\n", user); break;
            default:
                if (pam == PAM_PERM_DENIED)
                    RAS1_PRINTF(RAS1_STATE, "Logon failed. Account = %s\n", user);
                else
                    JMB_ERROR("Logon Validation failed, error code = %d\n", pam);
                break;
            }
        }
    } catch (...) {
        RAS1_PRINTF(RAS1_ERROR, "Unable to perform logon validation\n");
        result = 1007;
    }
    if (password)
        explicit_bzero(password, strlen(password));
    RAS1_RETURN(result);
}

} // namespace jmbds
