// Start and stop of the remote service: OPEN NCS loads the module
// "jmbncsrv" and runs its entry "jmbncsrv" on a thread of its own with the
// remote service task block; CLOSE NCS calls its entry "jmbncsht", waits
// for that thread and unloads the module. The remote service itself (the
// RPC listener, its interfaces and the location broker) lives in that
// module; the frame reaches it only through these two entries and the
// task block's Active and Deactive.
#include "cnt1.h"
#include "frame.h"

RAS1_UNIT("JMBMARPC", "1.1");

namespace jmbds {
namespace {

typedef uint32_t (*NcsEntry)(NcsTaskBlock *block);
typedef uint32_t (*NcsShutdown)(pthread_t *thread);

NcsEntry ncs_entry;

void *ncs_thread(void *argument)
{
    try {
        ncs_entry(static_cast<NcsTaskBlock *>(argument));
    } catch (...) {
    }
    return nullptr;
}

bool ncs_operand(CText *operand, std::string *word)
{
    *word = first_word(operand);
    return abbreviates(*word, "NCS");
}

} // namespace

uint32_t OpenCommand(uint32_t, CText *operand, uint32_t validate, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    if (validate)
        RAS1_RETURN(uint32_t(0));
    std::string word;
    if (!ncs_operand(operand, &word)) {
        JMB_ERROR("Invalid OPEN type requested: %1.8s", operand_text(operand).c_str());
        RAS1_RETURN(uint32_t(1));
    }
    NcsTaskBlock *tb = TaskBlock();
    if (tb->active) {
        JMB_ERROR("NCS/RPC Server task is already active");
        RAS1_RETURN(uint32_t(0));
    }
    void *entry = nullptr;
    uint32_t out = 0;
    uint32_t rc = CNT1_Load("jmbncsrv", "jmbncsrv", &entry, &out);
    if (rc != 0) {
        JMB_ERROR("Unable to load JMBRPC (RPC listen task");
        RAS1_RETURN(rc);
    }
    ncs_entry = reinterpret_cast<NcsEntry>(entry);
    BSCS *b = Block();
    tb->thread_slot = &b->rpc_thread;
    JMB_Context *ctx = context();
    auto *attributes = static_cast<pthread_attr_t *>(ctx ? ctx->thread_attr_global : nullptr);
    pthread_t thread;
    if (pthread_create(&thread, attributes, ncs_thread, tb) != 0) {
        JMB_ERROR("Unable to create thread for JMBRPC task");
        CNT1_Delete("jmbncsrv", "jmbncsrv", &out);
        RAS1_RETURN(uint32_t(0));
    }
    // The task stores its own thread id too; the frame keeps it for CLOSE
    // in case the task ends before it does.
    b->rpc_thread = thread;
    RAS1_RETURN(uint32_t(0));
}

uint32_t CloseCommand(uint32_t, CText *operand, uint32_t validate, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    if (validate)
        RAS1_RETURN(uint32_t(0));
    std::string word;
    if (!ncs_operand(operand, &word)) {
        JMB_ERROR("Invalid Close Type specified: %1.8s", operand_text(operand).c_str());
        RAS1_RETURN(uint32_t(1));
    }
    NcsTaskBlock *tb = TaskBlock();
    if (!tb->active) {
        JMB_ERROR("The NCS RPC Server task is not active");
        RAS1_RETURN(uint32_t(0));
    }
    void *entry = nullptr;
    uint32_t out = 0;
    uint32_t rc = CNT1_Load("jmbncsrv", "jmbncsht", &entry, &out);
    if (rc != 0) {
        JMB_ERROR("Attempt to start NCS RPC Server task shutdown failed");
        RAS1_RETURN(rc);
    }
    BSCS *b = Block();
    rc = reinterpret_cast<NcsShutdown>(entry)(&b->rpc_thread);
    if (rc != 0) {
        JMB_ERROR("NCS RPC Server task shutdown failed. Status %d", (int)rc);
    } else if (pthread_join(b->rpc_thread, nullptr) != 0) {
        JMB_ERROR("Wait for NCS RPC task shutdown failed");
    } else {
        RAS1_PRINTF(RAS1_STATE, "pthread_join executed OK");
        RAS1_PRINTF(RAS1_STATE, "JMB_ThreadDetach executed OK");
        CNT1_Delete("jmbncsrv", "jmbncsrv", &out);
    }
    CNT1_Delete("jmbncsrv", "jmbncsht", &out);
    RAS1_RETURN(rc);
}

uint32_t InitRPC(BSCS *)
{
    char ncs[] = "NCS";
    CText t{ncs, 3, 3};
    uint32_t reason;
    return OpenCommand(PHASE_ACTIVE, &t, 0, &reason);
}

void TermRPC(BSCS *)
{
    char ncs[] = "NCS";
    CText t{ncs, 3, 3};
    uint32_t reason;
    CloseCommand(PHASE_ACTIVE, &t, 0, &reason);
}

} // namespace jmbds
