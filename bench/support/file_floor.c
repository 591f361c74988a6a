// What the conversation store's figures are judged against: the same bytes written or read with
// nothing else done, as a save writes them (a new file beside the target, all of it written and
// synced, then renamed over the target), as a load reads them (open, read to the end, close) or
// as a listing reads a folder (readdir, then every ".json" file read to its end).
//
//   file_floor write FILE COUNT    writes FILE's bytes COUNT times over FILE.floor beside it
//   file_floor read FILE COUNT     reads FILE to its end COUNT times
//   file_floor list FOLDER COUNT   lists FOLDER and reads each of its ".json" files, COUNT times
//   (COUNT 0 measures the program alone: it reads FILE once in the first two forms)
#include <dirent.h>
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

// Lists the folder and reads every ".json" file in it through one growing buffer.
static int read_folder(const char* path) {
    DIR* folder = opendir(path);
    if (!folder) return fail(path);
    char* buffer = NULL;
    size_t room = 0;
    for (struct dirent* entry; (entry = readdir(folder));) {
        size_t length = strlen(entry->d_name);
        if (length <= 5 || strcmp(entry->d_name + length - 5, ".json") != 0) continue;
        int fd = openat(dirfd(folder), entry->d_name, O_RDONLY);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) return fail(entry->d_name);
        if ((size_t)st.st_size + 1 > room) {
            room = (size_t)st.st_size + 1;
            buffer = realloc(buffer, room);
            if (!buffer) return fail("realloc");
        }
        for (size_t filled = 0;;) {
            ssize_t n = read(fd, buffer + filled, room - filled);
            if (n < 0) return fail(entry->d_name);
            if (n == 0) break;
            filled += (size_t)n;
            if (filled == room) break;
        }
        close(fd);
    }
    free(buffer);
    closedir(folder);
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s write|read|list FILE|FOLDER COUNT\n", argv[0]);
        return 2;
    }
    const char* path = argv[2];
    long count = atol(argv[3]);
    if (strcmp(argv[1], "list") == 0) {
        for (long i = 0; i < count; i++)
            if (read_folder(path) != 0) return 1;
        return 0;
    }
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
