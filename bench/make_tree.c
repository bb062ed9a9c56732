// Builds a benchmark tree: make_tree DIR TOP MID FILES makes TOP directories,
// each with MID subdirectories, each holding FILES small sparse files of
// varied sizes; make_tree DIR WIDE makes WIDE empty subdirectories with long
// names in DIR; make_tree DIR -f COUNT makes COUNT small files in DIR. Names
// are not 8.3, so the DOS view must shorten them. make_tree DIR -c DEPTH
// makes a chain of DEPTH nested directories named "d" below DIR, each made
// and entered relative to the one above it: the chain's paths are far longer
// than a path the kernel takes whole.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static void make_dir(const char* path) {
    if (mkdir(path, 0755) != 0 && errno != EEXIST) {
        perror(path);
        exit(1);
    }
}

// Makes and enters one level at a time, holding only the descriptor of the
// level above, so that no call is given more than one name.
static int make_chain(const char* top, long depth) {
    make_dir(top);
    int dir = open(top, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        perror(top);
        return 1;
    }
    for (long level = 1; level <= depth; ++level) {
        if (mkdirat(dir, "d", 0755) != 0 && errno != EEXIST) {
            fprintf(stderr, "%s: level %ld: %s\n", top, level, strerror(errno));
            return 1;
        }
        int sub = openat(dir, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            fprintf(stderr, "%s: level %ld: %s\n", top, level, strerror(errno));
            return 1;
        }
        close(dir);
        dir = sub;
    }
    close(dir);
    return 0;
}

int main(int argc, char** argv) {
    char path[4096];
    if (argc == 4 && strcmp(argv[2], "-c") == 0) return make_chain(argv[1], atol(argv[3]));
    if (argc == 3) {
        long wide = atol(argv[2]);
        make_dir(argv[1]);
        for (long i = 0; i < wide; ++i) {
            snprintf(path, sizeof path, "%s/Subdirectory with a long name %06ld", argv[1], i);
            make_dir(path);
        }
        return 0;
    }
    if (argc == 4 && strcmp(argv[2], "-f") == 0) {
        long count = atol(argv[3]);
        make_dir(argv[1]);
        for (long i = 0; i < count; ++i) {
            snprintf(path, sizeof path, "%s/A file with a long name %06ld.txt", argv[1], i);
            int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ftruncate(fd, (off_t)(i * 31 % 4096)) != 0) {
                perror(path);
                return 1;
            }
            close(fd);
        }
        return 0;
    }
    if (argc != 5) {
        fprintf(
            stderr,
            "usage: make_tree DIR TOP MID FILES | make_tree DIR WIDE | make_tree DIR -f COUNT | "
            "make_tree DIR -c DEPTH\n");
        return 2;
    }
    long top = atol(argv[2]), mid = atol(argv[3]), files = atol(argv[4]);
    make_dir(argv[1]);
    for (long t = 0; t < top; ++t) {
        snprintf(path, sizeof path, "%s/top_%03ld", argv[1], t);
        make_dir(path);
        for (long m = 0; m < mid; ++m) {
            snprintf(path, sizeof path, "%s/top_%03ld/dir_%03ld", argv[1], t, m);
            make_dir(path);
            for (long f = 0; f < files; ++f) {
                snprintf(path, sizeof path, "%s/top_%03ld/dir_%03ld/file_%04ld.dat", argv[1], t, m,
                         f);
                int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0 ||
                    ftruncate(fd, (off_t)((t * 7919 + m * 104729 + f * 31) % 65536)) != 0) {
                    perror(path);
                    return 1;
                }
                close(fd);
            }
        }
    }
    return 0;
}
