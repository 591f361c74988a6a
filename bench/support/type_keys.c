// Real keyboard and pointer input on the display named by DISPLAY, through the XTEST
// extension, as the X server would take it from a keyboard: one command a line on standard
// input, "move X Y", "click" or "key KEYSYM" (a name such as "a" or "BackSpace"), each
// answered with "ok" once the server has taken it (or "bad ..." for a line it cannot use).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <string.h>

#include "x_helper.h"

int main(void) {
    Display* display = open_display("type_keys");
    if (!display) return 1;
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        fprintf(stderr, "type_keys: the display has no XTEST\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = 0;
        int x, y;
        char name[128];
        if (sscanf(line, "move %d %d", &x, &y) == 2) {
            XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        } else if (strcmp(line, "click") == 0) {
            XTestFakeButtonEvent(display, 1, True, CurrentTime);
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
        } else if (sscanf(line, "key %127s", name) == 1) {
            KeySym sym = XStringToKeysym(name);
            KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
            if (!code) {
                printf("bad key %s\n", name);
                fflush(stdout);
                continue;
            }
            XTestFakeKeyEvent(display, code, True, CurrentTime);
            XTestFakeKeyEvent(display, code, False, CurrentTime);
        } else {
            printf("bad line %s\n", line);
            fflush(stdout);
            continue;
        }
        XSync(display, False);
        printf("ok\n");
        fflush(stdout);
    }
    XCloseDisplay(display);
    return 0;
}
