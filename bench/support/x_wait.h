// What the X helpers of the benchmarks share: they run until their standard input closes.
#ifndef BENCH_X_WAIT_H
#define BENCH_X_WAIT_H

#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

// Waits until the display has events waiting (answers 1) or standard input has closed (0).
static int wait_for_events(Display* display) {
    struct pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {0, POLLIN, 0}};
    for (;;) {
        if (XPending(display)) return 1;
        watched[0].revents = watched[1].revents = 0;
        if (poll(watched, 2, -1) < 0) continue;
        if (watched[1].revents) {
            char drain[256];
            if (read(0, drain, sizeof drain) <= 0) return 0;
        }
    }
}

#endif
