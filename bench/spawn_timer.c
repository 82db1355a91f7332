/* Times one run of a program, from its start to its end, with standard input from a file and
 * standard output and error to /dev/null: prints, for each of N runs, one line of its wall
 * time, user time and system time in nanoseconds and its minor and major page faults, all
 * threads counted. Started from a small C program, so that no interpreter's own cost lands in
 * the figure.
 *   spawn_timer N INPUT DIR PROGRAM [ARG...]
 */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static long long now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static long long tv_ns(struct timeval t) {
    return (long long)t.tv_sec * 1000000000LL + (long long)t.tv_usec * 1000LL;
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: spawn_timer N INPUT DIR PROGRAM [ARG...]\n");
        return 2;
    }
    int runs = atoi(argv[1]);
    if (chdir(argv[3]) != 0) return 2;
    int quiet = open("/dev/null", O_WRONLY);
    for (int i = 0; i < runs; ++i) {
        int in = open(argv[2], O_RDONLY);
        if (in < 0 || quiet < 0) return 2;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in, 0);
        posix_spawn_file_actions_adddup2(&actions, quiet, 1);
        posix_spawn_file_actions_adddup2(&actions, quiet, 2);
        long long start = now_ns();
        pid_t pid;
        if (posix_spawn(&pid, argv[4], &actions, NULL, argv + 4, environ) != 0) return 2;
        int status;
        struct rusage usage;
        if (wait4(pid, &status, 0, &usage) != pid) return 2;
        long long took = now_ns() - start;
        posix_spawn_file_actions_destroy(&actions);
        close(in);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 3;
        printf("%lld %lld %lld %ld %ld\n", took, tv_ns(usage.ru_utime), tv_ns(usage.ru_stime),
               usage.ru_minflt, usage.ru_majflt);
    }
    return 0;
}
