/*
 * Runs a program and prints its peak memory: "ru_maxrss_kib exit_status".
 *
 *   vekonfs_bench_maxrss PROGRAM [ARG]...
 *
 * A process's ru_maxrss also covers the address space it was started from:
 * a child spawned straight from the large benchmark process would report
 * that process's peak. Started from this small program instead, it reports
 * its own. The program's output goes to /dev/null.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: vekonfs_bench_maxrss PROGRAM [ARG]...\n");
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawnp(&pid, argv[1], &actions, NULL, argv + 1, environ) != 0) {
        perror(argv[1]);
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid)
        return 1;
    printf("%ld %d\n", usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
