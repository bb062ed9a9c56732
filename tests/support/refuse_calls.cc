// Runs a program under a seccomp filter that refuses some system calls with
// an error, as a container's filter may: refuse_calls ERRNO CALL... -- PROGRAM
// ARG... ERRNO is EPERM, ENOSYS, ERANGE or EIO; each CALL is one of the
// attribute look-ups by name, unshare, or entry-stat: a stat that does not
// follow a link (fstatat with AT_SYMLINK_NOFOLLOW, as of a directory's
// entries; fstat of a descriptor passes). Exits with 125 when the filter
// cannot be installed.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

#if defined(__x86_64__)
constexpr unsigned audit_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned audit_arch = AUDIT_ARCH_AARCH64;
#else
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
    {"entry-stat", SYS_newfstatat, 3},
};

int errno_named(const char* name) {
    if (std::strcmp(name, "EPERM") == 0) return EPERM;
    if (std::strcmp(name, "ENOSYS") == 0) return ENOSYS;
    if (std::strcmp(name, "ERANGE") == 0) return ERANGE;
    if (std::strcmp(name, "EIO") == 0) return EIO;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || audit_arch == 0) return 125;
    const int error = errno_named(argv[1]);
    if (error < 0) return 125;
    std::vector<sock_filter> filter = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, audit_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    int at = 2;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
        const Call* call = nullptr;
        for (const Call& c : calls) {
            if (std::strcmp(c.name, argv[at]) == 0) call = &c;
        }
        if (call == nullptr) return 125;
        const sock_filter refuse = BPF_STMT(
            BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA));
        const auto number = static_cast<unsigned>(call->number);
        if (call->nofollow_flag_at == 0) {
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1));
            filter.push_back(refuse);
            continue;
        }
        // The flags are in the low half of the argument; the number is
        // loaded again for the next test.
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 4));
        filter.push_back(BPF_STMT(
            BPF_LD | BPF_W | BPF_ABS,
            static_cast<unsigned>(offsetof(seccomp_data, args) + 8 * call->nofollow_flag_at)));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AT_SYMLINK_NOFOLLOW, 0, 1));
        filter.push_back(refuse);
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    }
    if (at + 1 >= argc) return 125;
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("refuse_calls: seccomp");
        return 125;
    }
    execv(argv[at + 1], argv + at + 1);
    std::perror("refuse_calls: execv");
    return 127;
}
