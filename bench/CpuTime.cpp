/*
 * CpuTime.cpp - the CPU time of a command, in microseconds: runs it the
 * given number of times, its standard output and error thrown away, and
 * prints for each run, on a line of its own, the CPU time (user + system,
 * from wait4's resource usage) and the peak resident size in KiB.  GNU
 * time rounds to 10 ms, which is a tenth of a millisecond per side on a
 * job of 100 sides: too coarse for the differences the comparison looks at.
 *
 * Usage: tov_cpu_time runs command [argument ...]
 * Exit status: 0, 2 for a bad call, 1 when a run could not be started or
 * was ended by a signal.
 */

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/*
 * 'RunOnce()' - One run of argv; its CPU time in microseconds, or -1.
 */

static long long RunOnce(char *const argv[], long *peakKiB)
{
    const pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return -1;
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
            close(null);
        }
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {
    };
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) {
            perror("wait4");
            return -1;
        }
    if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 127)) {
        fprintf(stderr, "tov_cpu_time: %s did not run to its end\n", argv[0]);
        return -1;
    }
    *peakKiB = usage.ru_maxrss;
    auto us = [](const timeval &t) { return (long long)t.tv_sec * 1000000 + t.tv_usec; };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

int main(int argc, char *argv[])
{
    const int runs = argc >= 3 ? atoi(argv[1]) : 0;
    if (runs <= 0) {
        fprintf(stderr, "usage: %s runs command [argument ...]\n", argv[0]);
        return 2;
    }
    for (int i = 0; i < runs; i++) {
        long peak = 0;
        const long long us = RunOnce(argv + 2, &peak);
        if (us < 0) return 1;
        printf("%lld %ld\n", us, peak);
    }
    return 0;
}
