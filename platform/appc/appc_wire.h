// The records a conversation carries over its stream connection. Each
// record is an 8-byte head {type, flags, 0, 0, payload length (32-bit,
// big-endian)} and its payload:
//   ATTACH          sync level (1), TP name (64, EBCDIC), mode (8, EBCDIC),
//                   the calling LU's qualified name (17, EBCDIC)
//   DATA            one logical record of SEND_DATA (at most 65536 bytes);
//                   flag 0x01: a status record follows at once and belongs
//                   with this data
//   TURN            PREPARE_TO_RECEIVE flush: the partner may send
//   CONFIRM, CONFIRM_SEND, DEALLOC_CONFIRM   ask the partner to confirm
//   CONFIRMED       the answer
//   DEALLOC_FLUSH, DEALLOC_ABEND              the sender ended the conversation
//   REFUSED         the partner LU refused the attach (secondary code, 4, BE)
//   RTS             request to send
#pragma once
#include <stdint.h>
#include <stddef.h>

namespace appc {

enum : uint8_t {
    R_ATTACH = 1, R_DATA = 2, R_TURN = 3, R_CONFIRM = 4, R_CONFIRM_SEND = 5, R_CONFIRMED = 6,
    R_DEALLOC_FLUSH = 7, R_DEALLOC_CONFIRM = 8, R_DEALLOC_ABEND = 9, R_REFUSED = 10, R_RTS = 11,
};
enum : uint8_t { F_STATUS_FOLLOWS = 0x01 };
enum : uint32_t { HEAD = 8, ATTACH_LEN = 1 + 64 + 8 + 17 };

// The payload length a record of the type must have; -1 for DATA (any up
// to the maximum) and for unknown types (refused).
inline bool valid_record(uint8_t type, uint32_t length, uint32_t max_data)
{
    switch (type) {
    case R_ATTACH: return length == ATTACH_LEN;
    case R_DATA: return length <= max_data;
    case R_REFUSED: return length == 4;
    case R_TURN: case R_CONFIRM: case R_CONFIRM_SEND: case R_CONFIRMED: case R_DEALLOC_FLUSH:
    case R_DEALLOC_CONFIRM: case R_DEALLOC_ABEND: case R_RTS: return length == 0;
    default: return false;
    }
}

} // namespace appc
