// The single-threaded floor of a listing with sizes and times: every
// directory read with getdents64, every entry stat'ed once with fstatat,
// depth first, nothing printed but the totals. A finder that stats each
// entry cannot do less work on one thread. Each level holds its directory's
// descriptor and a buffer on the heap, so a chain of 10,000 levels needs
// neither a deep stack nor paths the kernel would refuse.
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "dirent64.h"

static unsigned long long entries, bytes, failures;

enum { buffer_size = 32768 };

static void walk(int dir) {
    char* buffer = malloc(buffer_size);
    if (buffer == NULL) {
        perror("floor");
        exit(1);
    }
    for (;;) {
        long n = syscall(SYS_getdents64, dir, buffer, buffer_size);
        if (n < 0) ++failures;
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            struct linux_dirent64* e = (struct linux_dirent64*)(buffer + at);
            at += e->d_reclen;
            const char* name = e->d_name;
            if (is_dot_or_dot_dot(name)) continue;
            struct stat st;
            if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                ++failures;
                continue;
            }
            ++entries;
            bytes += (unsigned long long)st.st_size;
            if (S_ISDIR(st.st_mode)) {
                int sub = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) {
                    ++failures;
                    continue;
                }
                walk(sub);
                close(sub);
            }
        }
    }
    free(buffer);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: floor DIR\n");
        return 2;
    }
    // One descriptor a level: as many as the limit allows.
    raise_descriptor_limit();
    int dir = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        perror(argv[1]);
        return 1;
    }
    walk(dir);
    printf("%llu entries, %llu bytes\n", entries, bytes);
    if (failures != 0)
        fprintf(stderr, "floor: %llu entries or directories could not be read\n", failures);
    return failures != 0;
}
