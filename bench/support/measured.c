// Runs one program and writes to RESULT its wall time (from the fork to its reaping), the CPU
// time that it and its threads used, exactly as the kernel counts it (wait4), its peak resident
// set and its exit status:  wall_ns user_us system_us max_rss_kib status
//
//   measured RESULT STDIN STDOUT program [arguments...]      ("-" keeps that stream as it is)
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long nanoseconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static int redirect(const char* name, int target, int flags) {
    if (strcmp(name, "-") == 0) return 0;
    int fd = open(name, flags, 0644);
    if (fd < 0 || dup2(fd, target) < 0) return -1;
    close(fd);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s RESULT STDIN STDOUT program [arguments...]\n", argv[0]);
        return 2;
    }
    long long started = nanoseconds();
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 1;
    }
    if (pid == 0) {
        if (redirect(argv[2], 0, O_RDONLY) < 0 ||
            redirect(argv[3], 1, O_WRONLY | O_CREAT | O_TRUNC) < 0) {
            perror("redirect");
            _exit(127);
        }
        execvp(argv[4], argv + 4);
        perror(argv[4]);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) {
        perror("wait4");
        return 1;
    }
    long long wall = nanoseconds() - started;
    FILE* result = fopen(argv[1], "w");
    if (!result) {
        perror(argv[1]);
        return 1;
    }
    fprintf(result, "%lld %lld %lld %ld %d\n", wall,
            (long long)usage.ru_utime.tv_sec * 1000000LL + usage.ru_utime.tv_usec,
            (long long)usage.ru_stime.tv_sec * 1000000LL + usage.ru_stime.tv_usec, usage.ru_maxrss,
            WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    fclose(result);
    return 0;
}
