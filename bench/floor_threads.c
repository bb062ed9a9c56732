// The floor of a walk with many threads, for a cold cache above all: a
// shared queue of directories with no bound, each taken by whichever thread
// is free, read with getdents64 and its entries stat'ed once with fstatat.
// Nothing is kept in order and nothing is printed but the totals, so with N
// threads the disk has up to N requests in flight at every moment the tree
// offers them. With -n the entries are not stat'ed (only the directories are
// opened and read, found by their type in the listing), the floor of reading
// the directories alone. With -c K a directory's stats are handed out K
// names at a time to any thread instead of all made by its reader, so one
// wide directory also keeps many requests in flight.
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "dirent64.h"

/// A directory read whose names are stat'ed in chunks: its descriptor and
/// names stay until the last chunk is done.
struct Listing {
    int dir;
    int chunks_left;
    char* names;  // each name followed by its 0
};

/// A directory to read (listing null), or a chunk of a listing's names.
struct Work {
    int dir;
    struct Listing* listing;
    size_t from, count;
};

static struct Work* queue;
static size_t queue_head, queue_length, queue_capacity;  // work at [head, length)
static size_t busy;                                      // work queued or being done
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t ready = PTHREAD_COND_INITIALIZER;

static int stat_entries = 1;
static size_t chunk;  // 0: a directory's reader stats its names itself
static int oldest_first;

static unsigned long long entries, bytes, directories, failures;

static void fail(const char* what) {
    perror(what);
    exit(1);
}

/// Adds work, counted as busy until it is done.
static void put(struct Work w) {
    pthread_mutex_lock(&lock);
    if (queue_length == queue_capacity && queue_head != 0) {
        memmove(queue, queue + queue_head, (queue_length - queue_head) * sizeof *queue);
        queue_length -= queue_head;
        queue_head = 0;
    }
    if (queue_length == queue_capacity) {
        queue_capacity = queue_capacity ? 2 * queue_capacity : 1024;
        queue = realloc(queue, queue_capacity * sizeof *queue);
        if (queue == NULL) fail("floor_threads");
    }
    queue[queue_length++] = w;
    ++busy;
    pthread_cond_signal(&ready);
    pthread_mutex_unlock(&lock);
}

/// The next work, or 0 once every piece is done.
static int take(struct Work* w) {
    pthread_mutex_lock(&lock);
    while (queue_length == queue_head && busy != 0) pthread_cond_wait(&ready, &lock);
    if (queue_length == queue_head) {
        pthread_mutex_unlock(&lock);
        return 0;
    }
    if (oldest_first) {
        *w = queue[queue_head++];
    } else {
        *w = queue[--queue_length];
    }
    if (queue_head == queue_length) queue_head = queue_length = 0;
    pthread_mutex_unlock(&lock);
    return 1;
}

static void done(unsigned long long e, unsigned long long b, unsigned long long d,
                 unsigned long long f) {
    pthread_mutex_lock(&lock);
    entries += e, bytes += b, directories += d, failures += f;
    if (--busy == 0) pthread_cond_broadcast(&ready);
    pthread_mutex_unlock(&lock);
}

/// Stats one name of dir and queues it when it is a directory.
static void visit(int dir, const char* name, unsigned char type, unsigned long long* e,
                  unsigned long long* b, unsigned long long* f) {
    int is_dir = type == DT_DIR;
    if (stat_entries || type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ++*f;
            return;
        }
        *b += (unsigned long long)st.st_size;
        is_dir = S_ISDIR(st.st_mode);
    }
    ++*e;
    if (!is_dir) return;
    int sub = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
        ++*f;
        return;
    }
    put((struct Work){sub, NULL, 0, 0});
}

enum { buffer_size = 32768 };

/// Reads a directory; stats its names itself, or queues them in chunks.
static void read_directory(int dir, char* buffer) {
    unsigned long long e = 0, b = 0, f = 0;
    char* names = NULL;
    size_t names_length = 0, names_capacity = 0, count = 0;
    for (;;) {
        long n = syscall(SYS_getdents64, dir, buffer, buffer_size);
        if (n < 0) ++f;
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            struct linux_dirent64* d = (struct linux_dirent64*)(buffer + at);
            at += d->d_reclen;
            const char* name = d->d_name;
            if (is_dot_or_dot_dot(name)) continue;
            if (chunk == 0 || !stat_entries) {
                visit(dir, name, d->d_type, &e, &b, &f);
                continue;
            }
            size_t length = strlen(name) + 1;
            if (names_length + length > names_capacity) {
                names_capacity = names_capacity ? 2 * names_capacity : 4096;
                while (names_capacity < names_length + length) names_capacity *= 2;
                names = realloc(names, names_capacity);
                if (names == NULL) fail("floor_threads");
            }
            memcpy(names + names_length, name, length);
            names_length += length;
            ++count;
        }
    }
    if (count == 0) {
        free(names);
        close(dir);
        done(e, b, 1, f);
        return;
    }
    struct Listing* listing = malloc(sizeof *listing);
    if (listing == NULL) fail("floor_threads");
    listing->dir = dir;
    listing->names = names;
    listing->chunks_left = (int)((count + chunk - 1) / chunk);
    size_t from = 0;
    for (size_t i = 0; i < count; i += chunk) {
        size_t k = count - i < chunk ? count - i : chunk;
        put((struct Work){dir, listing, from, k});
        for (size_t j = 0; j < k; ++j) from += strlen(names + from) + 1;
    }
    done(e, b, 1, f);
}

static void stat_chunk(struct Work* w) {
    unsigned long long e = 0, b = 0, f = 0;
    const char* name = w->listing->names + w->from;
    for (size_t i = 0; i < w->count; ++i, name += strlen(name) + 1)
        visit(w->dir, name, DT_UNKNOWN, &e, &b, &f);
    pthread_mutex_lock(&lock);
    int last = --w->listing->chunks_left == 0;
    pthread_mutex_unlock(&lock);
    if (last) {
        close(w->listing->dir);
        free(w->listing->names);
        free(w->listing);
    }
    done(e, b, 0, f);
}

static void* work(void* unused) {
    (void)unused;
    char* buffer = malloc(buffer_size);
    if (buffer == NULL) fail("floor_threads");
    struct Work w;
    while (take(&w)) {
        if (w.listing == NULL) {
            read_directory(w.dir, buffer);
        } else {
            stat_chunk(&w);
        }
    }
    free(buffer);
    return NULL;
}

int main(int argc, char** argv) {
    int threads = 13, option;
    while ((option = getopt(argc, argv, "t:nc:o")) != -1) {
        switch (option) {
            case 't':
                threads = atoi(optarg);
                break;
            case 'n':
                stat_entries = 0;
                break;
            case 'c':
                chunk = (size_t)atol(optarg);
                break;
            case 'o':
                oldest_first = 1;
                break;
            default:
                threads = 0;
        }
    }
    if (optind + 1 != argc || threads < 1) {
        fprintf(stderr,
                "usage: floor_threads [-t THREADS] [-n] [-c CHUNK] [-o] DIR\n"
                "  -n  read the directories only, no stat of their entries\n"
                "  -c  stat a directory's names CHUNK at a time on any thread\n"
                "  -o  take the oldest directory queued, not the newest\n");
        return 2;
    }
    // Every directory queued holds its descriptor until it is read.
    raise_descriptor_limit();
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int root = open(argv[optind], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) fail(argv[optind]);
    put((struct Work){root, NULL, 0, 0});
    pthread_t* ids = malloc((size_t)threads * sizeof *ids);
    if (ids == NULL) fail("floor_threads");
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    for (int i = 0; i < threads; ++i)
        if (pthread_create(&ids[i], &attributes, work, NULL) != 0) fail("pthread_create");
    for (int i = 0; i < threads; ++i) pthread_join(ids[i], NULL);
    clock_gettime(CLOCK_MONOTONIC, &end);
    double seconds = (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    printf("%llu entries, %llu bytes, %llu directories, %.3f s on %d threads\n", entries, bytes,
           directories, seconds, threads);
    if (failures != 0)
        fprintf(stderr, "floor_threads: %llu entries or directories could not be read\n", failures);
    return failures != 0;
}
