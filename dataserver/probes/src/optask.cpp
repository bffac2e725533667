// The operator task JMBOPTSK: operator commands from the data server's
// pipe "DSPIPE" and from the console, each run on a short-lived thread of
// its own.
//
// Design notes:
// - The pipe takes messages only from processes of the data server's own
//   user (the control pipes drop the others). A trailing line end is
//   dropped so that shell tools can send commands.
// - The receive buffer is handed to each command thread through an event:
//   the task waits until the thread has copied its command. When a thread
//   cannot be started the task does not wait; when a receive fails the task
//   ends instead of spinning on the old buffer.
// - The console is read only when standard input is a terminal, polled with
//   a one-second time-out so that the thread notices the end of the task.
#include "jmbctx.h"
#include "jmbmain.h"
#include "prbint.h"
#include "rvjmsg.h"

#include <atomic>
#include <ctype.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <string>
#include <unistd.h>

RAS1_UNIT("JMBOPTSK", "1.4");

namespace {

constexpr const char *PIPE = "DSPIPE";
constexpr uint32_t MESSAGE_SIZE = 256;
constexpr uint32_t COMMAND_SIZE = 80;

struct Control {
    pthread_cond_t cond;
    pthread_mutex_t mutex;
    uint32_t posted_value;
    uint32_t posted;
    char *current;
    std::atomic<uint32_t> end;
    char buffer[MESSAGE_SIZE + 1];
};

const pthread_attr_t *global_attributes()
{
    return _ctx1ab && *_ctx1ab ? static_cast<const pthread_attr_t *>((*_ctx1ab)->thread_attr_global) : nullptr;
}

void *ExcecuteCommand(void *argument)
{
    RAS1_ENTRY();
    jwyercm();
    auto *c = static_cast<Control *>(argument);
    char command[COMMAND_SIZE + 1];
    size_t n = strnlen(c->current, COMMAND_SIZE);
    memcpy(command, c->current, n);
    command[n] = 0;
    while (n > 0 && command[n - 1] == ' ')
        --n;
    pthread_mutex_lock(&c->mutex);
    c->posted_value = 0;
    c->posted = 1;
    pthread_cond_signal(&c->cond);
    pthread_mutex_unlock(&c->mutex);
    // From here on the task may reuse its buffer, and may even have ended.
    if (const jmbds::OperVector1 *v = jmbprb::Operator()) {
        jmbds::CText text{command, COMMAND_SIZE, (uint32_t)n};
        jmbds::CmdCaller caller{jmbds::CALLER_PIPE, nullptr, nullptr};
        uint32_t reason = 0;
        uint32_t phase = v->QueryPhase ? v->QueryPhase() : (uint32_t)jmbds::PHASE_ACTIVE;
        v->ProcessCmdWithRsp(phase, &text, 0, &reason, nullptr, &caller);
    }
    pthread_detach(pthread_self());
    jwyerdm();
    RAS1_RETURN(static_cast<void *>(nullptr));
}

void *KbdCommands(void *argument)
{
    RAS1_ENTRY();
    jwyercm();
    auto *c = static_cast<Control *>(argument);
    bool console = isatty(STDIN_FILENO) == 1;
    std::string line;
    while (!c->end.load()) {
        if (!console) {
            // Nothing to read: only the end of the task is watched.
            poll(nullptr, 0, 200);
            continue;
        }
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int r = poll(&p, 1, 1000);
        if (r <= 0 || !(p.revents & (POLLIN | POLLHUP)))
            continue;
        char ch = 0;
        ssize_t got = read(STDIN_FILENO, &ch, 1);
        if (got <= 0) {
            console = false;   // end of input: the console is gone
            continue;
        }
        if (ch != '\n') {
            if (line.size() < COMMAND_SIZE && ch != '\r')
                line += (char)toupper((unsigned char)ch);
            continue;
        }
        if (!line.empty()) {
            RAS1_PRINTF(RAS1_DETAIL, "Command Echo: %s", line.c_str());
            RVJMSG_Send(PIPE, MESSAGE_SIZE, line.c_str());
        }
        line.clear();
    }
    jwyerdm();
    RAS1_RETURN(static_cast<void *>(nullptr));
}

// A text received on the pipe without a trailing line end.
void drop_line_end(char *text)
{
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
        text[--n] = 0;
}

} // namespace

uint32_t JMBOPTSK(jmbds::CmdBuffer *parameters)
{
    RAS1_ENTRY();
    if (parameters && parameters->text && parameters->length == 4 && memcmp(parameters->text, "STOP", 4) == 0) {
        RVJMSG_Send(PIPE, MESSAGE_SIZE, "ENDOPER");
        RAS1_RETURN(uint32_t(0));
    }
    auto *c = new (std::nothrow) Control();
    if (!c)
        RAS1_RETURN(uint32_t(0));
    if (RVJMSG_CreatePipe(PIPE, MESSAGE_SIZE) != 0) {
        delete c;
        RAS1_RETURN(uint32_t(0));
    }
    pthread_cond_init(&c->cond, nullptr);
    pthread_mutex_init(&c->mutex, nullptr);
    c->end = 0;
    c->current = c->buffer;
    pthread_t console{};
    bool have_console = pthread_create(&console, global_attributes(), KbdCommands, c) == 0;
    while (!c->end.load()) {
        uint32_t length = 0;
        memset(c->buffer, 0, sizeof c->buffer);
        uint32_t rc = RVJMSG_Receive(PIPE, MESSAGE_SIZE, c->buffer, &length);
        if (rc != 0) {
            jwytrerr(&RAS1__epb, __LINE__, "Receive on %s failed, status %d: the operator task ends", PIPE, (int)rc);
            break;
        }
        drop_line_end(c->buffer);
        if (strcmp(c->buffer, "VALIDATE") == 0)
            continue;
        if (strcmp(c->buffer, "ENDOPER") == 0) {
            c->end = 1;
            break;
        }
        pthread_mutex_lock(&c->mutex);
        c->posted = 0;
        pthread_mutex_unlock(&c->mutex);
        pthread_t worker{};
        if (pthread_create(&worker, global_attributes(), ExcecuteCommand, c) != 0) {
            jwytrerr(&RAS1__epb, __LINE__, "Unable to start a thread for command %.80s", c->buffer);
            continue;
        }
        pthread_mutex_lock(&c->mutex);
        while (!c->posted)
            pthread_cond_wait(&c->cond, &c->mutex);
        c->posted = 0;
        c->posted_value = 0;
        pthread_mutex_unlock(&c->mutex);
    }
    c->end = 1;
    if (have_console)
        pthread_join(console, nullptr);
    pthread_cond_destroy(&c->cond);
    pthread_mutex_destroy(&c->mutex);
    RVJMSG_RemovePipe(PIPE);
    delete c;
    RAS1_RETURN(uint32_t(0));
}
