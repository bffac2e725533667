// Recovery frames and first-failure data capture. A protected region pushes
// a frame on its thread's chain; a raise anywhere below pops the innermost
// frame and resumes that region with the raised status. Regions are C++
// try/catch scopes (no non-local jumps), so destructors and lock guards run
// on every raise. Also turns the portable signals into fault statuses.
#pragma once
#include "jvoapi.h"

typedef struct PFM1_tab PFM1_tab_t;
typedef void (*PFM1_ffdc_t)(void *arg);       // first-failure data capture routine
typedef void (*PFM1_handler_t)(int signal);   // per-thread handler of a SIG1 signal

// One frame per region. Its status, capture routine and argument describe the
// region entered directly above it (the region's resume point lives here).
typedef struct PFM1_frame {
    struct PFM1_frame *previous;  // frame below, null for a thread's base frame
    PFM1_tab_t *owner;
    uint32_t status;              // PFM1_ARMED once a region is entered above
    PFM1_ffdc_t ffdc;
    void *ffdc_arg;
    void *resume;                 // reserved: resumption is by exception
} PFM1_frame_t;

// The thread anchor, one per thread.
struct PFM1_tab {
    PFM1_frame_t *top;            // innermost frame; initially &base
    uint32_t last_status;         // written by every raise
    uint32_t last_signal;         // written when a signal is handled for this thread
    void *pab;                    // the process anchor
    uint32_t reserved;
    int32_t inhibit;              // nesting of PFM1_Inhibit
    PFM1_frame_t base;
    uint32_t sigset[2];           // registered signals: bit n-1 for signal n
    PFM1_handler_t handler[47];   // handler of signal n at [n-1]
    PFM1_tab_t *next, *prev;      // the process anchor's thread list
};

enum : uint32_t {
    PFM1_BADORDER = 0x03040001u,  // a frame dropped that is not on top
    PFM1_ARMED = 0x03040003u,     // region entered normally
    PFM1_NOHANDLER = 0x03040005u, // signal without a handler
    PFM1_BADSIGNAL = 0x03040006u, // signal number outside 1..47
    PFM1_ZERO = 0x0304FFFFu,      // delivered in place of a raise of 0
};

JVO_API PFM1_tab_t *PFM1_Thread(void);
JVO_API void PFM1__UseFrame(PFM1_tab_t *tab, PFM1_frame_t *frame);
JVO_API int PFM1__DropFrame(PFM1_tab_t *tab, PFM1_frame_t *frame, const char *file, int line);
JVO_API void PFM1__Raise(PFM1_tab_t *tab, uint32_t status) __attribute__((noreturn));
JVO_API void PFM1__EnableFFDC(PFM1_tab_t *tab, PFM1_ffdc_t routine, void *arg);
JVO_API void PFM1__CallFFDC(PFM1_tab_t *tab);
JVO_API uint32_t PFM1_Signal(int signal, PFM1_handler_t handler);
JVO_API void PFM1_Inhibit(void);
JVO_API void PFM1_Allow(void);

#define PFM1_Raise(status) PFM1__Raise(nullptr, (status))
#define PFM1_EnableFFDC(routine, arg) PFM1__EnableFFDC(PFM1_Thread(), (routine), (arg))

#ifdef __cplusplus
#include <type_traits>
namespace pfm1 {

// What a raise throws: the status and the frame whose region is resumed
// (the frame on top after the raise popped the innermost one).
struct fault {
    uint32_t status;
    PFM1_frame_t *resume;
};

// Enter: the steps of PFM1__UseFrame, inline so that a region costs a few
// stores when nothing is raised.
inline void enter(PFM1_tab_t *tab, PFM1_frame_t *f)
{
    PFM1_frame_t *t = tab->top;
    t->ffdc = t->previous ? t->previous->ffdc : nullptr;
    t->ffdc_arg = t->previous ? t->previous->ffdc_arg : nullptr;
    t->status = PFM1_ARMED;
    f->owner = tab;
    f->previous = t;
    f->status = 0;
    f->ffdc = nullptr;
    f->ffdc_arg = nullptr;
    tab->top = f;
}

// Leave after a normal run: pop inline, or let PFM1__DropFrame report a
// release-order error (it raises).
inline void leave(PFM1_tab_t *tab, PFM1_frame_t *f, const char *file, int line)
{
    if (__builtin_expect(tab->top == f, 1))
        tab->top = f->previous;
    else
        PFM1__DropFrame(tab, f, file, line);
}

// Decides whether a fault that left a region's body belongs to that region
// and, when it does, pops every frame above the region's enclosing frame.
JVO_API bool PFM1_Claim(PFM1_tab_t *tab, PFM1_frame_t *enclosing, const fault &f);

// A protected region: runs body(); when a raise abandons it, the region's
// frame is already gone and on_failure(status) runs instead (its result is
// the region's result, so both return the same type). A raise inside
// on_failure goes to the enclosing region. body may take the region's frame
// as argument. Example:
//     uint32_t rc = pfm1::region([&] { return call_peer(args); },
//                                [](uint32_t status) { return status; });
// Code that also catches everything must let thread exit through:
//     catch (abi::__forced_unwind &) { throw; } catch (...) { ... }
template <class Body, class OnFailure>
auto region(Body &&body, OnFailure &&on_failure, const char *file = __builtin_FILE(),
            int line = __builtin_LINE())
{
    PFM1_tab_t *tab = PFM1_Thread();
    PFM1_frame_t frame;
    PFM1_frame_t *enclosing = tab->top;
    uint32_t status;
    enter(tab, &frame);
    try {
        if constexpr (std::is_invocable_v<Body, PFM1_frame_t &>) {
            if constexpr (std::is_void_v<decltype(body(frame))>) {
                body(frame);
                leave(tab, &frame, file, line);
                return;
            } else {
                auto r = body(frame);
                leave(tab, &frame, file, line);
                return r;
            }
        } else {
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                leave(tab, &frame, file, line);
                return;
            } else {
                auto r = body();
                leave(tab, &frame, file, line);
                return r;
            }
        }
    } catch (const fault &f) {
        if (!PFM1_Claim(tab, enclosing, f))
            throw;
        status = f.status;
    }
    return on_failure(status);
}

} // namespace pfm1
#endif
