// Control pipes: AF_UNIX datagram sockets named "<name>" in the run directory
// (<home>/run, mode 0700). The owner holds an exclusive flock on
// "<name>.lock", which also records the pipe's message size for senders.
// The receiver asks the kernel for each sender's credentials and drops a
// message from another user with a trace line.
#include "rvjmsg.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jwyerr.h"
#include "jwyhome.h"
#include "ras1.h"

RAS1_UNIT("RVJMSG", "1.1");

namespace rvjmsg {

namespace {

struct pipe_obj {
    std::string name;
    int sock = -1, lock = -1, wake[2] = {-1, -1};
    uint32_t size = 0;
    bool removed = false;
    std::mutex rx;                       // one receive at a time
    ~pipe_obj()
    {
        for (int fd : {sock, lock, wake[0], wake[1]})
            if (fd >= 0)
                close(fd);
    }
};

std::mutex g_mu;
std::map<std::string, std::shared_ptr<pipe_obj>> g_pipes;

bool plain(const char *name, std::string *out)
{
    if (!name)
        return false;
    std::string n(name, strnlen(name, 33));
    while (!n.empty() && n.back() == ' ')
        n.pop_back();
    if (n.empty() || n.size() > 32 || n.find('/') != std::string::npos || n.find('\\') != std::string::npos ||
        n.find("..") != std::string::npos)
        return false;
    for (char c : n)
        if ((unsigned char)c < 0x21)
            return false;
    *out = n;
    return true;
}

std::string run_dir()
{
    char d[1024];
    return jwyhomedir(nullptr, "run", 0700, d, sizeof d) ? d : "";
}

bool address(const std::string &path, sockaddr_un *a, socklen_t *len)
{
    memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    if (path.size() >= sizeof a->sun_path)
        return false;
    memcpy(a->sun_path, path.c_str(), path.size());
    *len = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

// The size the owner of a pipe recorded in its lock file; 0 when unknown.
uint32_t recorded_size(const std::string &lock_path)
{
    int fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[16] = {};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    close(fd);
    return n > 0 ? uint32_t(strtoul(text, nullptr, 10)) : 0;
}

} // namespace
} // namespace rvjmsg

using namespace rvjmsg;

JWY_API uint32_t RVJMSG_CreatePipe(const char *name, uint32_t size)
{
    RAS1_ENTRY();
    std::string n;
    if (!plain(name, &n))
        RAS1_RETURN(RVJMSG_BadName);
    if (size == 0 || size > 65000)
        RAS1_RETURN(RVJMSG_TooLong);
    std::string dir = run_dir();
    if (dir.empty())
        RAS1_RETURN(RVJMSG_Failed);
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_pipes.count(n))
        RAS1_RETURN(RVJMSG_InUse);
    auto p = std::make_shared<pipe_obj>();
    p->name = n;
    p->size = size;
    std::string lock_path = dir + "/" + n + ".lock", sock_path = dir + "/" + n;
    p->lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (p->lock < 0)
        RAS1_RETURN(RVJMSG_Failed);
    if (flock(p->lock, LOCK_EX | LOCK_NB) != 0)
        RAS1_RETURN(errno == EWOULDBLOCK ? RVJMSG_InUse : RVJMSG_Failed);
    char text[16];
    int tl = snprintf(text, sizeof text, "%u\n", size);
    if (ftruncate(p->lock, 0) != 0 || pwrite(p->lock, text, size_t(tl), 0) != tl)
        RAS1_RETURN(RVJMSG_Failed);
    // We own the name: a socket file left by an ended owner goes.
    unlink(sock_path.c_str());
    sockaddr_un a;
    socklen_t al;
    if (!address(sock_path, &a, &al))
        RAS1_RETURN(RVJMSG_BadName);
    p->sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (p->sock < 0 || setsockopt(p->sock, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        bind(p->sock, reinterpret_cast<sockaddr *>(&a), al) != 0 || pipe2(p->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Pipe %s cannot be created: %s", n.c_str(), strerror(errno));
        RAS1_RETURN(RVJMSG_Failed);
    }
    g_pipes[n] = p;
    RAS1_PRINTF(RAS1_STATE, "Pipe %s created at %s, messages up to %u bytes\n", n.c_str(), sock_path.c_str(), size);
    RAS1_RETURN(RVJMSG_OK);
}

JWY_API uint32_t RVJMSG_Receive(const char *name, uint32_t size, char *buffer, uint32_t *length)
{
    RAS1_ENTRY();
    if (length)
        *length = 0;
    std::string n;
    if (!plain(name, &n))
        RAS1_RETURN(RVJMSG_BadName);
    if (!buffer || size == 0)
        RAS1_RETURN(RVJMSG_TooLong);
    std::shared_ptr<pipe_obj> p;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        auto it = g_pipes.find(n);
        if (it == g_pipes.end())
            RAS1_RETURN(RVJMSG_NoPipe);
        p = it->second;
    }
    std::lock_guard<std::mutex> rx(p->rx);
    std::vector<char> data(p->size + 1);
    for (;;) {
        pollfd fds[2] = {{p->sock, POLLIN, 0}, {p->wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            RAS1_RETURN(RVJMSG_Failed);
        }
        if (fds[1].revents) {
            RAS1_RETURN(RVJMSG_Removed);
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        iovec iov{data.data(), data.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t got = recvmsg(p->sock, &m, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            RAS1_RETURN(RVJMSG_Failed);
        }
        const ucred *who = nullptr;
        for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
                who = reinterpret_cast<const ucred *>(CMSG_DATA(c));
        if (!who || who->uid != getuid()) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "Pipe %s: message from uid %d (pid %d) dropped: not this user",
                     n.c_str(), who ? int(who->uid) : -1, who ? int(who->pid) : -1);
            continue;
        }
        if ((m.msg_flags & MSG_TRUNC) || size_t(got) > p->size) {
            jwytrerr(RAS1__scope.epb(), __LINE__, "Pipe %s: message of more than %u bytes from pid %d dropped",
                     n.c_str(), p->size, int(who->pid));
            continue;
        }
        size_t text = strnlen(data.data(), size_t(got));
        size_t copy = std::min<size_t>(text, size - 1);
        memcpy(buffer, data.data(), copy);
        buffer[copy] = 0;
        if (length)
            *length = uint32_t(copy);
        RAS1_RETURN(RVJMSG_OK);
    }
}

JWY_API uint32_t RVJMSG_Send(const char *name, uint32_t size, const char *text)
{
    RAS1_ENTRY();
    std::string n;
    if (!plain(name, &n))
        RAS1_RETURN(RVJMSG_BadName);
    if (!text)
        RAS1_RETURN(RVJMSG_TooLong);
    size_t len = strnlen(text, size);
    if (size == 0 || len >= size)   // the text with its terminator must fit the caller's size
        RAS1_RETURN(RVJMSG_TooLong);
    std::string dir = run_dir();
    if (dir.empty())
        RAS1_RETURN(RVJMSG_NoPipe);
    uint32_t pipe_size = recorded_size(dir + "/" + n + ".lock");
    if (pipe_size && len + 1 > pipe_size)
        RAS1_RETURN(RVJMSG_TooLong);
    sockaddr_un a;
    socklen_t al;
    if (!address(dir + "/" + n, &a, &al))
        RAS1_RETURN(RVJMSG_BadName);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        RAS1_RETURN(RVJMSG_Failed);
    ssize_t sent = sendto(fd, text, len + 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&a), al);
    int err = errno;
    close(fd);
    if (sent == ssize_t(len + 1))
        RAS1_RETURN(RVJMSG_OK);
    switch (err) {
    case ENOENT:
    case ECONNREFUSED:
    case ENOTDIR:
        RAS1_RETURN(RVJMSG_NoPipe);
    case EAGAIN:
    case ENOBUFS:
        RAS1_RETURN(RVJMSG_Busy);
    case EMSGSIZE:
        RAS1_RETURN(RVJMSG_TooLong);
    }
    RAS1_RETURN(RVJMSG_Failed);
}

JWY_API uint32_t RVJMSG_RemovePipe(const char *name)
{
    RAS1_ENTRY();
    std::string n;
    if (!plain(name, &n))
        RAS1_RETURN(RVJMSG_BadName);
    std::shared_ptr<pipe_obj> p;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        auto it = g_pipes.find(n);
        if (it == g_pipes.end())
            RAS1_RETURN(RVJMSG_NoPipe);
        p = it->second;
        g_pipes.erase(it);
    }
    std::string dir = run_dir();
    unlink((dir + "/" + n).c_str());
    // Wake a receive that waits; the descriptors close with the last user.
    p->removed = true;
    char c = 1;
    (void)!write(p->wake[1], &c, 1);
    RAS1_RETURN(RVJMSG_OK);
}
