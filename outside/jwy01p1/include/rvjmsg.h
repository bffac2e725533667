// Control pipes: named pipes of short messages between processes of one
// user, AF_UNIX datagram sockets in <home>/run. One datagram is one message
// of at most the pipe's size.
#pragma once
#include "jwyapi.h"

enum : uint32_t {
    RVJMSG_OK = 0,
    RVJMSG_BadName = 1,      // empty, above 32 characters, or holding "/", "\" or ".."
    RVJMSG_InUse = 2,        // another process (or this one) owns the pipe
    RVJMSG_NoPipe = 3,       // nobody receives on the pipe / not created here
    RVJMSG_TooLong = 4,      // message above the pipe's or the caller's size
    RVJMSG_Failed = 5,       // a system call failed
    RVJMSG_Busy = 6,         // the receiver's queue is full: the send would block
    RVJMSG_Removed = 7,      // the pipe was removed while a receive waited
};

// Creates and owns the pipe; size: the largest message.
JWY_API uint32_t RVJMSG_CreatePipe(const char *name, uint32_t size);
// Waits for the next message from a process of this user (others are
// dropped with a trace line); the text is zero-terminated in buffer.
// length may be NULL.
JWY_API uint32_t RVJMSG_Receive(const char *name, uint32_t size, char *buffer, uint32_t *length);
// Sends the zero-terminated text (at most size bytes with its terminator);
// never blocks.
JWY_API uint32_t RVJMSG_Send(const char *name, uint32_t size, const char *text);
JWY_API uint32_t RVJMSG_RemovePipe(const char *name);
