// Runs a program under a seccomp filter that refuses some system calls with
// an error, as a container's filter may: refuse_calls ERRNO CALL... -- PROGRAM
// ARG... ERRNO is EPERM, ENOSYS, ERANGE or EIO; each CALL is one of the
// attribute look-ups by name, unshare, fchdir, getdents64, or entry-stat: a
// stat that does not follow a link (fstatat with AT_SYMLINK_NOFOLLOW, as of
// a directory's entries; fstat of a descriptor passes; see refusal.h).
// Exits with 125 when the filter cannot be installed.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/refusal.h"

namespace {

int errno_named(const char* name) {
    if (std::strcmp(name, "EPERM") == 0) return EPERM;
    if (std::strcmp(name, "ENOSYS") == 0) return ENOSYS;
    if (std::strcmp(name, "ERANGE") == 0) return ERANGE;
    if (std::strcmp(name, "EIO") == 0) return EIO;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 125;
    const int error = errno_named(argv[1]);
    if (error < 0) return 125;
    std::vector<std::string> names;
    int at = 2;
    for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) names.push_back(argv[at]);
    if (at + 1 >= argc) return 125;
    if (!refuse_calls(error, names)) {
        std::perror("refuse_calls: seccomp");
        return 125;
    }
    execv(argv[at + 1], argv + at + 1);
    std::perror("refuse_calls: execv");
    return 127;
}
