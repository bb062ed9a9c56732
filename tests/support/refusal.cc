/*
 * Makes chosen system calls fail with a given error by installing a seccomp filter on the calling
 * thread. refuse_calls appends a block of BPF instructions for each name; a call that matches none
 * reaches the final allow. The filter cannot be taken off again and passes to later children and
 * through exec, so it belongs in a process that is meant to end.
 */
#include "tests/support/refusal.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>

namespace {

#if defined(__x86_64__)
constexpr unsigned audit_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned audit_arch = AUDIT_ARCH_AARCH64;
#else
// Marks a machine without a known audit value; refuse_calls then fails with ENOSYS.
constexpr unsigned audit_arch = 0;
#endif

struct Call {
    const char* name;
    long number;
    unsigned nofollow_flag_at;  // the argument that must hold AT_SYMLINK_NOFOLLOW; 0: none
};
const Call calls[] = {
    {"getxattrat", 464, 0},  // not yet in every libc's headers
    {"getxattr", SYS_getxattr, 0},
    {"lgetxattr", SYS_lgetxattr, 0},
    {"fgetxattr", SYS_fgetxattr, 0},
    {"unshare", SYS_unshare, 0},
    {"fchdir", SYS_fchdir, 0},
    {"getdents64", SYS_getdents64, 0},
    {"entry-stat", SYS_newfstatat, 3},  // fstatat, its flags the fourth argument
};

}  // namespace

bool refuse_calls(int error, const std::vector<std::string>& names) {
    if (audit_arch == 0) {
        errno = ENOSYS;
        return false;
    }
    // Call numbers differ between architectures, so a call made under another one is allowed at
    // once. The accumulator then holds the call number, which each block below expects.
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, audit_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const std::string& name : names) {
        const Call* call = nullptr;
        for (const Call& c : calls) {
            if (name == c.name) call = &c;
        }
        if (call == nullptr) {
            errno = EINVAL;
            return false;
        }
        const sock_filter refuse = BPF_STMT(
            BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA));
        const auto number = static_cast<unsigned>(call->number);
        if (call->nofollow_flag_at == 0) {
            // A match falls through to the refusal; otherwise one instruction is skipped.
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1));
            filter.push_back(refuse);
            continue;
        }
        // The flags are in the low half of the argument; the number is
        // loaded again for the next test.
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 4));
        // On another number the jump of 4 passes over this load, the flag test, the refusal and
        // the reload. Arguments take 8 bytes each, so argument 3 lies 24 bytes into args.
        filter.push_back(BPF_STMT(
            BPF_LD | BPF_W | BPF_ABS,
            static_cast<unsigned>(offsetof(seccomp_data, args) + 8 * call->nofollow_flag_at)));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_SYMLINK_NOFOLLOW, 0, 1));
        filter.push_back(refuse);
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    // Without privileges the kernel accepts a filter only after no_new_privs is set, so the order
    // matters.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
