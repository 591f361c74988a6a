// Stands as the X screen's window manager in its smallest form, so that the windows of the
// programs a benchmark compares can be given one size: every window that asks to be mapped or
// configured is, as it asks, except that with WIDTH and HEIGHT given each top-level window gets
// that size instead of its own, before it is first mapped (as a tiling window manager gives it).
// Writes  ready  once it holds the screen's redirect; ends when standard input closes.
//
//   DISPLAY=:N window_sizes [WIDTH HEIGHT]
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

#include "x_helper.h"

static int refused = 0;

static int note_refusal(Display* display, XErrorEvent* error) {
    (void)display;
    if (error->error_code == BadAccess) refused = 1;
    return 0;
}

int main(int argc, char** argv) {
    int width = 0, height = 0;
    if (argc == 3) {
        width = atoi(argv[1]);
        height = atoi(argv[2]);
    }
    if (argc != 1 && (argc != 3 || width <= 0 || height <= 0)) {
        fprintf(stderr, "usage: window_sizes [WIDTH HEIGHT]\n");
        return 2;
    }
    Display* display = open_display("window_sizes");
    if (!display) return 1;
    Window root = DefaultRootWindow(display);
    XSetErrorHandler(note_refusal);
    XSelectInput(display, root, SubstructureRedirectMask);
    XSync(display, False);
    if (refused) {
        fprintf(stderr, "window_sizes: another client manages this screen's windows\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    while (wait_for_events(display)) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapRequest) {
                if (width) XResizeWindow(display, event.xmaprequest.window, width, height);
                XMapWindow(display, event.xmaprequest.window);
            } else if (event.type == ConfigureRequest) {
                XConfigureRequestEvent* asked = &event.xconfigurerequest;
                XWindowChanges changes = {
                    .x = asked->x,
                    .y = asked->y,
                    .width = width ? width : asked->width,
                    .height = width ? height : asked->height,
                    .border_width = asked->border_width,
                    .sibling = asked->above,
                    .stack_mode = asked->detail,
                };
                unsigned long mask = asked->value_mask;
                if (width) mask |= CWWidth | CWHeight;
                XConfigureWindow(display, asked->window, (unsigned int)mask, &changes);
            }
        }
        XFlush(display);
    }
    XCloseDisplay(display);
    return 0;
}
