#include "platform/machine/names/dir_part.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <new>
#include <utility>

#include "platform/machine/plain_lock.h"

namespace {

/// What statfs gives for the file systems of the ext2 family.
constexpr long ext_magic = 0xEF53;
/// From this size on disk a directory is read in two parts.
constexpr off_t part_dir_size = off_t{1} << 20;
/// ext4's position after the last entry of an indexed directory.
constexpr std::uint64_t hash_end = 0x7FFFFFFFFFFFFFFFull;
/// A record on disk takes 12 bytes at least.
constexpr off_t least_record = 12;
/// Blocks the part reads ahead of the caller at most.
constexpr int part_blocks = 4;
constexpr std::size_t part_stack = 64 * 1024;

}  // namespace

struct DirPart {
    std::uint64_t start = 0;
    std::uint64_t end = UINT64_MAX;  // UINT64_MAX: the directory's end
    int fd = -1;
    pthread_t thread{};
    PlainMutex lock;
    std::condition_variable changed;
    // A block is the part's while it reads into it, the caller's from its
    // hand-over until it is given back: the lock guards which is whose.
    char blocks[part_blocks][part_block_size];
    ssize_t filled[part_blocks] GUARDED_BY(lock) = {};
    int first GUARDED_BY(lock) = 0;  // the block handed out next
    // Blocks read and not given back, the one handed out among them.
    int count GUARDED_BY(lock) = 0;
    bool handed GUARDED_BY(lock) = false;  // the first block is with the caller
    bool ended GUARDED_BY(lock) = false;
    bool failed GUARDED_BY(lock) = false;
    bool stop GUARDED_BY(lock) = false;
};

namespace {

void* read_part(void* arg) {
    DirPart& p = *static_cast<DirPart*>(arg);
    for (;;) {
        int slot;
        {
            PlainHold held(p.lock);
            while (!p.stop && p.count == part_blocks) held.wait(p.changed);
            if (p.stop) return nullptr;
            slot = (p.first + p.count) % part_blocks;
        }
        // The caller hands out only the blocks before this one.
        ssize_t n = getdents64(p.fd, p.blocks[slot], part_block_size);
        // The entry whose position after it reaches the part's end is its last.
        bool at_end = false;
        for (ssize_t at = 0; at < n && p.end != UINT64_MAX;) {
            const auto* e = reinterpret_cast<const dirent64*>(p.blocks[slot] + at);
            at += e->d_reclen;
            if (static_cast<std::uint64_t>(e->d_off) >= p.end) {
                n = at;
                at_end = true;
            }
        }
        {
            PlainHold held(p.lock);
            if (n <= 0) {
                p.ended = true;
                p.failed = n < 0;
            } else {
                p.filled[slot] = n;
                ++p.count;
                p.ended = at_end;
            }
        }
        p.changed.notify_all();
        if (n <= 0 || at_end) return nullptr;
    }
}

/// Starts the part from start to end: nullptr where a call is refused.
DirPart* start_part(int fd, std::uint64_t start, std::uint64_t end) {
    DirPart* part = new (std::nothrow) DirPart;
    if (part == nullptr) return nullptr;
    part->start = start;
    part->end = end;
    part->fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool started = part->fd >= 0 && lseek(part->fd, static_cast<off_t>(start), SEEK_SET) ==
                                        static_cast<off_t>(start);
    if (started) {
        pthread_attr_t attr;
        started = pthread_attr_init(&attr) == 0;
        if (started) {
            // Where the system asks more of a thread's stack, that.
            const long least = sysconf(_SC_THREAD_STACK_MIN);
            const std::size_t stack =
                std::max(part_stack, least > 0 ? static_cast<std::size_t>(least) : 0);
            started = pthread_attr_setstacksize(&attr, stack) == 0 &&
                      pthread_create(&part->thread, &attr, read_part, part) == 0;
            pthread_attr_destroy(&attr);
        }
    }
    if (!started) {
        if (part->fd >= 0) close(part->fd);
        delete part;
        return nullptr;
    }
    return part;
}

}  // namespace

void DirPartEnd::operator()(DirPart* part) const {
    {
        PlainHold held(part->lock);
        part->stop = true;
    }
    part->changed.notify_all();
    pthread_join(part->thread, nullptr);
    close(part->fd);
    delete part;
}

int start_dir_parts(int fd, const char* records, ssize_t n, std::size_t limit, int readers,
                    DirPartReader* parts, std::uint64_t& split) {
    const int wanted = std::min(readers - 1, max_dir_parts);
    // A directory whose first read did not fill half its block is no wide
    // one: most are not, and the search reads each of them with no call more.
    if (wanted < 1 || n < static_cast<ssize_t>(part_block_size / 2)) return 0;
    struct statfs fs;
    struct stat st;
    if (fstatfs(fd, &fs) != 0 || fs.f_type != ext_magic || fstat(fd, &st) != 0 ||
        st.st_size < part_dir_size || static_cast<std::size_t>(st.st_size / least_record) > limit) {
        return 0;
    }
    // An indexed directory gives hash positions, far beyond its size; one
    // read in its order on disk gives offsets within it.
    std::uint64_t last = 0;
    for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const dirent64*>(records + at);
        at += e->d_reclen;
        last = static_cast<std::uint64_t>(e->d_off);
        if (e->d_off <= st.st_size) return 0;
    }
    if (last >= hash_end) return 0;
    // The positions left, in equal parts; started from the last, so that
    // each part ends where the one after it starts, and a part that cannot
    // start leaves the ones before it to the caller.
    const std::uint64_t step = (hash_end - last) / static_cast<std::uint64_t>(wanted + 1);
    std::uint64_t end = UINT64_MAX;
    int started = 0;
    for (int k = wanted; k >= 1; --k) {
        const std::uint64_t start = last + step * static_cast<std::uint64_t>(k);
        DirPart* part = start_part(fd, start, end);
        if (part == nullptr) break;
        parts[k - 1].reset(part);
        end = start;
        ++started;
    }
    if (started == 0) return 0;
    // The parts that started are the last ones: they move to the front.
    if (started < wanted) {
        for (int i = 0; i < started; ++i) parts[i] = std::move(parts[wanted - started + i]);
    }
    split = end;
    return started;
}

bool next_part_block(DirPart& part, bool wait, const char*& records, ssize_t& n) {
    PlainHold held(part.lock);
    if (part.handed) {
        part.handed = false;
        part.first = (part.first + 1) % part_blocks;
        --part.count;
        part.changed.notify_all();
    }
    while (wait && part.count == 0 && !part.ended) held.wait(part.changed);
    if (part.count == 0) return false;
    records = part.blocks[part.first];
    n = part.filled[part.first];
    part.handed = true;
    return true;
}

bool part_done(DirPart& part) {
    PlainHold held(part.lock);
    return part.ended && part.count == (part.handed ? 1 : 0);
}

std::uint64_t part_start(const DirPart& part) {
    return part.start;
}

std::uint64_t part_end(const DirPart& part) {
    return part.end;
}

bool part_failed(DirPart& part) {
    PlainHold held(part.lock);
    return part.failed;
}
