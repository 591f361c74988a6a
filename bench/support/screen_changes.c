// Watches the pixels of an X screen and writes one line to standard output each time they
// change:  change EPOCH_MS    (after a first line  ready EPOCH_MS  once it watches)
//
// The X server's damage reports say where something was drawn; the pixels there are read back
// (shared memory) and compared with the copy kept of the screen, so a redraw of the same pixels
// is no change. The time of a change is the server's time of the last drawing seen before the
// read, turned into wall-clock milliseconds. It ends when standard input closes.
//
//   DISPLAY=:N screen_changes
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include "x_helper.h"

static double clock_ms(clockid_t clock) {
    struct timespec now;
    clock_gettime(clock, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The wall-clock time of a server timestamp: the X server counts milliseconds of the monotonic
// clock, cut to 32 bits.
static double wall_of(Time server) {
    double mono = clock_ms(CLOCK_MONOTONIC);
    double ago = (double)(unsigned int)((unsigned long)mono - server);
    // A server that counts otherwise: the time the report was read.
    if (ago > 10000) ago = 0;
    return clock_ms(CLOCK_REALTIME) - ago;
}

int main(void) {
    Display* display = open_display("screen_changes");
    if (!display) return 1;
    int damage_event, damage_error;
    if (!XDamageQueryExtension(display, &damage_event, &damage_error) ||
        !XShmQueryExtension(display)) {
        fprintf(stderr, "screen_changes: the X server lacks DAMAGE or MIT-SHM\n");
        return 1;
    }
    int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    Visual* visual = DefaultVisual(display, screen);
    unsigned int depth = DefaultDepth(display, screen);
    int width = DisplayWidth(display, screen);
    int height = DisplayHeight(display, screen);

    XShmSegmentInfo segment;
    XImage* whole = XShmCreateImage(display, visual, depth, ZPixmap, NULL, &segment, width, height);
    if (!whole) {
        fprintf(stderr, "screen_changes: cannot make a shared image\n");
        return 1;
    }
    size_t bytes = (size_t)whole->bytes_per_line * height;
    segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    segment.shmaddr = whole->data = shmat(segment.shmid, NULL, 0);
    segment.readOnly = False;
    if (segment.shmid < 0 || segment.shmaddr == (char*)-1 || !XShmAttach(display, &segment)) {
        fprintf(stderr, "screen_changes: cannot share memory with the X server\n");
        return 1;
    }
    XSync(display, False);
    // Removed now, freed once both sides have detached.
    shmctl(segment.shmid, IPC_RMID, NULL);

    Damage damage = XDamageCreate(display, root, XDamageReportRawRectangles);
    XShmGetImage(display, root, whole, 0, 0, AllPlanes);
    int stride = whole->bytes_per_line;
    char* kept = malloc(bytes);
    memcpy(kept, whole->data, bytes);
    printf("ready %.1f\n", clock_ms(CLOCK_REALTIME));
    fflush(stdout);

    while (wait_for_events(display)) {
        // Every report waiting: the box around what was drawn and the latest time.
        int left = width, top = height, right = 0, bottom = 0;
        Time latest = 0;
        int reported = 0;
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != damage_event + XDamageNotify) continue;
            XDamageNotifyEvent* notice = (XDamageNotifyEvent*)&event;
            reported = 1;
            if (notice->timestamp > latest) latest = notice->timestamp;
            if (notice->area.x < left) left = notice->area.x;
            if (notice->area.y < top) top = notice->area.y;
            if (notice->area.x + notice->area.width > right)
                right = notice->area.x + notice->area.width;
            if (notice->area.y + notice->area.height > bottom)
                bottom = notice->area.y + notice->area.height;
        }
        if (!reported) continue;
        XDamageSubtract(display, damage, None, None);
        if (left < 0) left = 0;
        if (top < 0) top = 0;
        if (right > width) right = width;
        if (bottom > height) bottom = height;
        if (right <= left || bottom <= top) continue;

        // The box read into the start of the shared memory, row by row against the copy.
        XImage* box = XShmCreateImage(display, visual, depth, ZPixmap, segment.shmaddr, &segment,
                                      right - left, bottom - top);
        XShmGetImage(display, root, box, left, top, AllPlanes);
        int pixel_bytes = box->bits_per_pixel / 8;
        int changed = 0;
        for (int row = 0; row < bottom - top; row++) {
            char* seen = box->data + (size_t)row * box->bytes_per_line;
            char* before = kept + (size_t)(top + row) * stride + (size_t)left * pixel_bytes;
            size_t length = (size_t)(right - left) * pixel_bytes;
            if (memcmp(seen, before, length) != 0) {
                changed = 1;
                memcpy(before, seen, length);
            }
        }
        box->data = NULL;
        XDestroyImage(box);
        if (changed) {
            printf("change %.1f\n", wall_of(latest));
            fflush(stdout);
        }
    }
    XShmDetach(display, &segment);
    shmdt(segment.shmaddr);
    XCloseDisplay(display);
    free(kept);
    return 0;
}
