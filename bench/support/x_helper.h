// What the X helpers of the benchmarks share: they open the display named by DISPLAY and run
// until their standard input closes.
#ifndef BENCH_X_HELPER_H
#define BENCH_X_HELPER_H

#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

// The display, or none once it has refused for two seconds: Xvfb here now and then refuses a
// connection for a moment (a first try failing and the next, 20 ms later, succeeding), which
// ended a benchmark run in about one start in five.
static Display* open_display(const char* who) {
    for (int tries = 0; tries < 100; tries++) {
        Display* display = XOpenDisplay(NULL);
        if (display) return display;
        usleep(20000);
    }
    fprintf(stderr, "%s: cannot open the display\n", who);
    return NULL;
}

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
