#include "platform/machine/names/dir_part.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <new>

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
    int fd = -1;
    pthread_t thread{};
    std::mutex lock;
    std::condition_variable changed;
    char blocks[part_blocks][part_block_size];
    ssize_t filled[part_blocks] = {};
    int first = 0;        // the block handed out next
    int count = 0;        // blocks read and not given back, the one handed out among them
    bool handed = false;  // the first block is with the caller
    bool ended = false;
    bool failed = false;
    bool stop = false;
};

namespace {

void* read_part(void* arg) {
    DirPart& p = *static_cast<DirPart*>(arg);
    for (;;) {
        int slot;
        {
            std::unique_lock<std::mutex> held(p.lock);
            p.changed.wait(held, [&p] { return p.stop || p.count < part_blocks; });
            if (p.stop) return nullptr;
            slot = (p.first + p.count) % part_blocks;
        }
        // The caller hands out only the blocks before this one.
        const ssize_t n = getdents64(p.fd, p.blocks[slot], part_block_size);
        {
            std::lock_guard<std::mutex> held(p.lock);
            if (n <= 0) {
                p.ended = true;
                p.failed = n < 0;
            } else {
                p.filled[slot] = n;
                ++p.count;
            }
        }
        p.changed.notify_all();
        if (n <= 0) return nullptr;
    }
}

}  // namespace

void DirPartEnd::operator()(DirPart* part) const {
    {
        std::lock_guard<std::mutex> held(part->lock);
        part->stop = true;
    }
    part->changed.notify_all();
    pthread_join(part->thread, nullptr);
    close(part->fd);
    delete part;
}

DirPartReader start_dir_part(int fd, const char* records, ssize_t n, std::size_t limit,
                             std::uint64_t& split) {
    struct statfs fs;
    struct stat st;
    if (fstatfs(fd, &fs) != 0 || fs.f_type != ext_magic || fstat(fd, &st) != 0 ||
        st.st_size < part_dir_size || static_cast<std::size_t>(st.st_size / least_record) > limit) {
        return nullptr;
    }
    // An indexed directory gives hash positions, far beyond its size; one
    // read in its order on disk gives offsets within it.
    std::uint64_t last = 0;
    for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const dirent64*>(records + at);
        at += e->d_reclen;
        last = static_cast<std::uint64_t>(e->d_off);
        if (e->d_off <= st.st_size) return nullptr;
    }
    if (last >= hash_end) return nullptr;
    const std::uint64_t middle = last + (hash_end - last) / 2;
    DirPart* part = new (std::nothrow) DirPart;
    if (part == nullptr) return nullptr;
    part->fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool started = part->fd >= 0 && lseek(part->fd, static_cast<off_t>(middle), SEEK_SET) ==
                                        static_cast<off_t>(middle);
    if (started) {
        pthread_attr_t attr;
        started = pthread_attr_init(&attr) == 0;
        if (started) {
            started = pthread_attr_setstacksize(&attr, part_stack) == 0 &&
                      pthread_create(&part->thread, &attr, read_part, part) == 0;
            pthread_attr_destroy(&attr);
        }
    }
    if (!started) {
        if (part->fd >= 0) close(part->fd);
        delete part;
        return nullptr;
    }
    split = middle;
    return DirPartReader(part);
}

bool next_part_block(DirPart& part, bool wait, const char*& records, ssize_t& n) {
    std::unique_lock<std::mutex> held(part.lock);
    if (part.handed) {
        part.handed = false;
        part.first = (part.first + 1) % part_blocks;
        --part.count;
        part.changed.notify_all();
    }
    if (wait) part.changed.wait(held, [&part] { return part.count > 0 || part.ended; });
    if (part.count == 0) return false;
    records = part.blocks[part.first];
    n = part.filled[part.first];
    part.handed = true;
    return true;
}

bool part_failed(DirPart& part) {
    std::lock_guard<std::mutex> held(part.lock);
    return part.failed;
}
