// For the benchmarks whose programs are split between two machines: every
// second program enters the mount namespace of the other one (tests/gluster/env.sh
// makes two), in which the same directory is seen through another mount of a
// shared file system.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

// This program goes over to the other machine: the mount namespace `mntns`
// (/proc/PID/ns/mnt), and the same directory looked up again through its mount.
inline bool enter_peer(const char* mntns) {
    char here[4096];
    if (!getcwd(here, sizeof here)) return false;
    const int fd = open(mntns, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool entered = setns(fd, CLONE_NEWNS) == 0;
    close(fd);
    return entered && chdir(here) == 0;
}
