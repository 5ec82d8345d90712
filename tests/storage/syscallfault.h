#pragma once
// A system call that fails on one thread, as it fails on some file systems or disks: the kernel
// itself refuses it (a seccomp filter), so the C library takes the path it takes there.

#include <functional>
#include <thread>

#include <cerrno>
#include <cstddef>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

// Runs `action` on a thread of its own on which every call of `syscall` fails with `error`. The
// filter ends with that thread; the rest of the process never sees it. false, without running
// `action`, when the filter cannot be set.
inline bool whileSyscallFails(long syscall, int error, const std::function<void()> &action)
{
    bool filtered = false;
    std::thread([&] {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(syscall), 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned(error) & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_fprog program{sizeof filter / sizeof filter[0], filter};
        filtered = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
                   && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
        if (filtered)
            action();
    }).join();
    return filtered;
}
