// What the conversation store's figures are judged against: the same bytes written or read with
// nothing else done, as a save writes them (a new file beside the target, all of it written and
// synced, then renamed over the target) or as a load reads them (open, read to the end, close).
//
//   file_floor write FILE COUNT   writes FILE's bytes COUNT times over FILE.floor beside it
//   file_floor read FILE COUNT    reads FILE to its end COUNT times
//   (COUNT 0 measures the program alone: it reads FILE once in both forms)
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int fail(const char* what) {
    perror(what);
    return 1;
}

static long read_whole(const char* path, char* buffer, long room) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) return -1;
    long filled = 0;
    for (ssize_t n; (n = read(fd, buffer + filled, (size_t)(room - filled))) > 0;) filled += n;
    close(fd);
    return filled;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s write|read FILE COUNT\n", argv[0]);
        return 2;
    }
    const char* path = argv[2];
    long count = atol(argv[3]);
    struct stat st;
    if (stat(path, &st) != 0) return fail(path);
    long room = (long)st.st_size + 1;
    char* buffer = malloc((size_t)room);
    if (!buffer) return fail("malloc");
    long size = read_whole(path, buffer, room);
    if (size < 0) return fail(path);
    if (strcmp(argv[1], "read") == 0) {
        for (long i = 0; i < count; i++)
            if (read_whole(path, buffer, room) != size) return fail(path);
        return 0;
    }
    char target[4096], temporary[4096];
    snprintf(target, sizeof target, "%s.floor", path);
    snprintf(temporary, sizeof temporary, "%s.floor-new", path);
    for (long i = 0; i < count; i++) {
        int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return fail(temporary);
        for (long done = 0; done < size;) {
            ssize_t n = write(fd, buffer + done, (size_t)(size - done));
            if (n < 0) return fail("write");
            done += n;
        }
        if (fsync(fd) != 0 || close(fd) != 0) return fail("fsync");
        if (rename(temporary, target) != 0) return fail("rename");
    }
    unlink(target);
    return 0;
}
