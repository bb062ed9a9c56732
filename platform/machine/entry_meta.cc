#include "platform/machine/entry_meta.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::uint8_t attr_read_only = 0x01;
constexpr std::uint8_t attr_hidden = 0x02;
constexpr std::uint8_t attr_system = 0x04;
constexpr std::uint8_t attr_directory = 0x10;
constexpr std::uint8_t attr_archive = 0x20;

/// Entries a worker claims at a time: enough to keep the shared counter cold,
/// few enough that the search rarely waits behind a worker's run.
constexpr std::size_t worker_chunk = 8;
constexpr int max_pool_size = 16;
/// A worker's stack: the fetch needs little, and a small one keeps the
/// program's memory small.
constexpr std::size_t worker_stack = 256 * 1024;

/// The workers and the batch they work on. It is never destroyed: at exit
/// the workers still wait on it.
struct Pool {
    std::mutex lock;
    std::condition_variable work;  // a new batch for the workers
    std::condition_variable idle;  // the last worker left the batch
    MetaBatch* current = nullptr;
    std::uint64_t generation = 0;
    int active = 0;
    int helpers = 0;  // worker threads started
    int size = 0;     // 0 until known
};

Pool& pool() {
    static Pool* const instance = new Pool;
    return *instance;
}

/// Reads user.DOSATTRIB of the entry, never through a link. Returns its
/// value, or -1 when it has none or it is no hexadecimal text.
int dos_attributes(MetaBatch& batch, const char* host, const struct stat& st, std::string& path) {
    if (batch.xattr_prefix.empty()) return -1;
    if (st.st_dev == batch.dir_dev &&
        (batch.skip_xattr || batch.unsupported.load(std::memory_order_relaxed))) {
        return -1;
    }
    thread_local std::vector<char> value(64);
    path.assign(batch.xattr_prefix);
    path.append(host);
    ssize_t n;
    for (;;) {
        n = lgetxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size());
        if (n >= 0 || errno != ERANGE) break;
        ssize_t need = lgetxattr(path.c_str(), "user.DOSATTRIB", nullptr, 0);
        if (need < 0) return -1;
        value.resize(static_cast<std::size_t>(need) + 1);
    }
    if (n < 0) {
        // The file system keeps no user attributes: none of the directory's
        // other entries is asked.
        if (errno == ENOTSUP && st.st_dev == batch.dir_dev) {
            batch.unsupported.store(true, std::memory_order_relaxed);
        }
        return -1;
    }
    std::size_t len = static_cast<std::size_t>(n);
    std::size_t i = 0;
    if (len >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) i = 2;
    int result = 0;
    std::size_t digits = 0;
    for (; i < len; ++i, ++digits) {
        char c = value[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) break;
        result = ((result << 4) | d) & 0xFF;  // only the low bits count
    }
    return digits == 0 ? -1 : result;
}

void fetch_range(MetaBatch& batch, std::size_t from, std::size_t to, std::string& path) {
    for (std::size_t k = from; k < to; ++k) {
        fetch_entry_meta(batch, batch.pool + batch.order[k], path, batch.meta[k]);
        batch.ready[k].store(1, std::memory_order_release);
        batch.ready[k].notify_one();
    }
}

void* worker_main(void*) {
    Pool& p = pool();
    std::string path;
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(p.lock);
    for (;;) {
        p.work.wait(hold, [&] { return p.current != nullptr && p.generation != seen; });
        seen = p.generation;
        MetaBatch& batch = *p.current;
        ++p.active;
        hold.unlock();
        for (;;) {
            std::size_t k = batch.next.fetch_add(worker_chunk, std::memory_order_relaxed);
            if (k >= batch.count) break;
            fetch_range(batch, k, std::min(k + worker_chunk, batch.count), path);
        }
        hold.lock();
        if (--p.active == 0) p.idle.notify_all();
    }
}

void start_helpers(Pool& p) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    pthread_attr_setstacksize(&attr, worker_stack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // A thread that cannot be started leaves a smaller pool, never a failure.
    for (int i = 1; i < p.size; ++i) {
        pthread_t thread;
        if (pthread_create(&thread, &attr, worker_main, nullptr) != 0) break;
        ++p.helpers;
    }
    pthread_attr_destroy(&attr);
}

}  // namespace

int meta_pool_size() {
    Pool& p = pool();
    if (p.size == 0) {
        int size = static_cast<int>(std::min<unsigned>(std::thread::hardware_concurrency(),
                                                       max_pool_size));
        if (const char* text = std::getenv("NOLF_WORKERS")) {
            char* end = nullptr;
            long asked = std::strtol(text, &end, 10);
            if (end != text && *end == 0 && asked >= 1 && asked <= max_pool_size) {
                size = static_cast<int>(asked);
            }
        }
        p.size = std::max(size, 1);
    }
    return p.size;
}

void meta_reset(MetaBatch& batch, std::size_t count) {
    if (count > batch.capacity) {
        std::size_t capacity = std::max(count, 2 * batch.capacity);
        batch.meta = std::make_unique<EntryMeta[]>(capacity);
        batch.ready = std::make_unique<std::atomic<int>[]>(capacity);
        batch.capacity = capacity;
    }
    for (std::size_t i = 0; i < count; ++i) batch.ready[i].store(0, std::memory_order_relaxed);
    batch.count = count;
    batch.next.store(0, std::memory_order_relaxed);
    batch.unsupported.store(false, std::memory_order_relaxed);
}

void meta_restart(MetaBatch& batch, std::size_t first) {
    for (std::size_t i = first; i < batch.count; ++i) {
        batch.ready[i].store(0, std::memory_order_relaxed);
    }
    batch.next.store(first, std::memory_order_relaxed);
}

void meta_start(MetaBatch& batch) {
    Pool& p = pool();
    if (meta_pool_size() == 1 || batch.count <= 1) return;
    std::size_t wanted = std::min<std::size_t>(
        static_cast<std::size_t>(p.size - 1), (batch.count - 1) / worker_chunk + 1);
    {
        std::lock_guard<std::mutex> hold(p.lock);
        if (p.helpers == 0) start_helpers(p);
        p.current = &batch;
        ++p.generation;
    }
    for (std::size_t i = 0; i < wanted; ++i) p.work.notify_one();
}

const EntryMeta& meta_wait(MetaBatch& batch, std::size_t i) {
    thread_local std::string path;
    while (batch.ready[i].load(std::memory_order_acquire) == 0) {
        std::size_t k = batch.next.fetch_add(1, std::memory_order_relaxed);
        if (k < batch.count) {
            fetch_range(batch, k, k + 1, path);
        } else {
            batch.ready[i].wait(0, std::memory_order_acquire);
        }
    }
    return batch.meta[i];
}

void meta_stop(MetaBatch& batch) {
    Pool& p = pool();
    std::unique_lock<std::mutex> hold(p.lock);
    if (p.current != &batch) return;
    // Nothing more is claimed; what is claimed is finished first.
    batch.next.store(batch.count, std::memory_order_relaxed);
    p.current = nullptr;
    p.idle.wait(hold, [&] { return p.active == 0; });
}

void fetch_entry_meta(MetaBatch& batch, const char* host, std::string& path, EntryMeta& out) {
    struct stat st;
    if (fstatat(batch.dir_fd, host, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        out.found = false;  // gone since the directory was read
        return;
    }
    out.found = true;
    out.mtime = st.st_mtime;
    out.dev = st.st_dev;
    const bool is_dir = S_ISDIR(st.st_mode);
    if (is_dir) {
        out.size = 0;
    } else if (st.st_size > static_cast<off_t>(0xFFFFFFFFu)) {
        out.size = 0xFFFFFFFFu;  // saturated: a wrapped size would lie
    } else {
        out.size = static_cast<std::uint32_t>(st.st_size < 0 ? 0 : st.st_size);
    }
    std::uint8_t attr = 0;
    if (is_dir) attr |= attr_directory;
    if (S_ISREG(st.st_mode)) attr |= attr_archive;
    if ((st.st_mode & S_IWUSR) == 0) attr |= attr_read_only;
    // Linux keeps user attributes only on regular files and directories.
    if (is_dir || S_ISREG(st.st_mode)) {
        int dos = dos_attributes(batch, host, st, path);
        if (dos >= 0) {
            attr = static_cast<std::uint8_t>(
                (dos & (attr_archive | attr_system | attr_hidden | attr_read_only)) |
                (is_dir ? attr_directory : 0));
        }
    }
    out.attr = attr;
}
