#include "platform/machine/entry_meta.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/attributes.h"

namespace {

/// Entries a worker claims at a time: enough to keep the shared counter cold,
/// few enough that the search rarely waits behind a worker's run.
constexpr std::size_t worker_chunk = 8;
constexpr int max_pool_size = 16;
/// Directories smaller than this are fetched by the search itself: waking
/// workers and waiting for them costs more than the few look-ups.
constexpr std::size_t min_parallel_entries = 32;
/// Slots for reading ahead. A slot read for a sibling of a directory above
/// waits there until the walk comes back up, so the window must be wide
/// enough to hold those and still reach the directories the walk visits next.
constexpr std::size_t max_ahead = 128;
constexpr std::size_t ahead_fetched_entries = 128;
/// A worker's stack: the fetch needs little, and a small one keeps the
/// program's memory small.
constexpr std::size_t worker_stack = 256 * 1024;

/// The workers and the batch they work on. It is never destroyed: at exit
/// the workers still wait on it.
struct Pool {
    std::mutex lock;
    std::condition_variable work;  // a new batch for the workers
    std::condition_variable idle;  // the last worker left the batch
    std::condition_variable ahead_finished;
    AheadSlot ahead[max_ahead];
    int ahead_waiting = 0;  // slots queued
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

/// Reads the slot's directory: names sorted by their bytes, then every
/// entry's metadata.
void read_ahead(AheadSlot& slot, std::string& path) {
    slot.ok = false;
    slot.fd = open(slot.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (slot.fd < 0) return;
    if (!read_sorted_names(slot.fd, slot.pool, slot.order)) return;
    const char* pool = slot.pool.data();
    MetaBatch& batch = slot.batch;
    meta_reset(batch, slot.order.size());
    batch.dir_fd = slot.fd;
    batch.dir_dev = slot.dev;
    batch.pool = pool;
    batch.order = slot.order.data();
    batch.xattr_prefix = slot.path;
    batch.xattr_prefix.push_back('/');
    batch.skip_xattr = slot.skip_xattr;
    // Of a wide directory only the first entries: the rest are fetched by
    // the whole pool once the search gets there.
    const std::size_t fetched = std::min(batch.count, ahead_fetched_entries);
    for (std::size_t k = 0; k < fetched; ++k) {
        fetch_entry_meta(batch, pool + slot.order[k], path, batch.meta[k]);
        batch.ready[k].store(1, std::memory_order_relaxed);
    }
    batch.next.store(fetched, std::memory_order_relaxed);
    slot.ok = true;
}

void* worker_main(void*) {
    Pool& p = pool();
    std::string path;
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(p.lock);
    for (;;) {
        p.work.wait(hold, [&] {
            return (p.current != nullptr && p.generation != seen) || p.ahead_waiting > 0;
        });
        // The search's own directory comes first: the search waits for it.
        if (p.current != nullptr && p.generation != seen) {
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
            continue;
        }
        for (AheadSlot& slot : p.ahead) {
            if (slot.state != ahead_queued) continue;
            slot.state = ahead_working;
            --p.ahead_waiting;
            hold.unlock();
            read_ahead(slot, path);
            hold.lock();
            slot.state = ahead_done;
            p.ahead_finished.notify_all();
            break;
        }
    }
}

/// Entries a free slot keeps room for: a slot that held a wide directory
/// gives its storage back, so that the window never holds several of them.
constexpr std::size_t slot_kept_entries = 1024;

/// Closes and frees a slot that no worker reads.
void free_slot(Pool& p, AheadSlot& slot) {
    if (slot.state == ahead_queued) --p.ahead_waiting;
    if (slot.fd >= 0) close(slot.fd);
    slot.fd = -1;
    slot.state = ahead_free;
    if (slot.order.capacity() > slot_kept_entries || slot.batch.capacity > slot_kept_entries) {
        std::string().swap(slot.pool);
        std::vector<std::size_t>().swap(slot.order);
        slot.batch.meta.reset();
        slot.batch.ready.reset();
        slot.batch.capacity = 0;
        slot.batch.count = 0;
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
        int size = static_cast<int>(
            std::min<unsigned>(std::thread::hardware_concurrency(), max_pool_size));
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
    if (meta_pool_size() == 1 || batch.count < min_parallel_entries ||
        batch.next.load(std::memory_order_relaxed) >= batch.count) {
        return;
    }
    std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(p.size - 1),
                                               (batch.count - 1) / worker_chunk + 1);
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

void meta_swap(MetaBatch& a, MetaBatch& b) {
    std::swap(a.meta, b.meta);
    std::swap(a.ready, b.ready);
    std::swap(a.capacity, b.capacity);
    std::swap(a.count, b.count);
    std::size_t next = a.next.load(std::memory_order_relaxed);
    a.next.store(b.next.load(std::memory_order_relaxed), std::memory_order_relaxed);
    b.next.store(next, std::memory_order_relaxed);
    bool unsupported = a.unsupported.load(std::memory_order_relaxed);
    a.unsupported.store(b.unsupported.load(std::memory_order_relaxed), std::memory_order_relaxed);
    b.unsupported.store(unsupported, std::memory_order_relaxed);
}

std::size_t ahead_room() {
    Pool& p = pool();
    if (meta_pool_size() == 1) return 0;
    // Each slot holds a descriptor until the search takes it; the search's
    // own levels and the program need theirs.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    const rlim_t reserve = 128;
    std::size_t window = std::min<std::size_t>(max_ahead, 8 * static_cast<std::size_t>(p.size));
    if (limit.rlim_cur != RLIM_INFINITY) {
        window = limit.rlim_cur <= reserve
                     ? 0
                     : std::min<std::size_t>(window, (limit.rlim_cur - reserve) / 2);
    }
    std::lock_guard<std::mutex> hold(p.lock);
    std::size_t used = 0;
    for (const AheadSlot& slot : p.ahead) used += slot.state != ahead_free;
    return used >= window ? 0 : window - used;
}

void ahead_submit(std::size_t level, std::uint64_t generation, std::size_t position,
                  const std::string& path, dev_t dev, bool skip_xattr) {
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> hold(p.lock);
        if (p.helpers == 0) start_helpers(p);
        AheadSlot* slot = nullptr;
        for (AheadSlot& s : p.ahead) {
            if (s.state == ahead_free) {
                slot = &s;
                break;
            }
        }
        if (slot == nullptr) return;
        slot->level = level;
        slot->generation = generation;
        slot->position = position;
        slot->path = path;
        slot->dev = dev;
        slot->skip_xattr = skip_xattr;
        slot->state = ahead_queued;
        ++p.ahead_waiting;
    }
    p.work.notify_one();
}

AheadSlot* ahead_take(std::size_t level, std::uint64_t generation, std::size_t position) {
    Pool& p = pool();
    std::unique_lock<std::mutex> hold(p.lock);
    for (AheadSlot& slot : p.ahead) {
        if (slot.state == ahead_free || slot.level != level || slot.generation != generation ||
            slot.position != position) {
            continue;
        }
        if (slot.state == ahead_queued) {
            free_slot(p, slot);  // the search reads it sooner itself
            return nullptr;
        }
        p.ahead_finished.wait(hold, [&] { return slot.state == ahead_done; });
        return &slot;
    }
    return nullptr;
}

void ahead_release(AheadSlot* slot) {
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    free_slot(p, *slot);
}

void ahead_drop_if(const std::function<bool(const AheadSlot&)>& stale) {
    Pool& p = pool();
    std::unique_lock<std::mutex> hold(p.lock);
    for (AheadSlot& slot : p.ahead) {
        if (slot.state == ahead_free || !stale(slot)) continue;
        p.ahead_finished.wait(hold, [&] { return slot.state != ahead_working; });
        free_slot(p, slot);
    }
}

bool read_sorted_names(int fd, std::string& pool, std::vector<std::size_t>& order) {
    pool.clear();
    order.clear();
    alignas(8) thread_local char block[32768];
    for (;;) {
        ssize_t n = getdents64(fd, block, sizeof block);
        if (n < 0) return false;
        if (n == 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(block + at);
            at += e->d_reclen;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            order.push_back(pool.size());
            pool.append(name);
            pool.push_back('\0');
        }
    }
    const char* names = pool.data();
    std::sort(order.begin(), order.end(), [names](std::size_t a, std::size_t b) {
        return std::strcmp(names + a, names + b) < 0;
    });
    return true;
}
