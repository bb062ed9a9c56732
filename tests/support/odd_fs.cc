// A FUSE file system that misbehaves the way real ones can, for the tests:
// odd_fs MOUNTPOINT [NAMES] serves, in the foreground,
//
//   S/good             a file of 1 byte
//   S/broken           a file, as the directory lists it, whose stat fails (EIO)
//   S/brokendir        a directory, as the directory lists it, whose stat fails (EIO)
//   S/gone             listed, but gone when it is looked up (ENOENT)
//   S/sub/inner        a file of 2 bytes
//   E/endless          a directory whose listing never ends (or ends after
//                      NAMES names), of empty files n000000000, n000000001, ...
//   E/later/after      a file of 3 bytes
//   R/fine/f           a file of 4 bytes
//   R/unlistable       a directory whose listing fails (EIO)
//   R/unopenable       a directory whose open fails (EIO)
//
// Every entry has the time 1993-09-30 14:03:00 UTC. It stops, unmounting
// itself, on SIGTERM.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr time_t entry_time = 749397780;
unsigned long long endless_names = 0;  // 0: without end

struct Node {
    const char* path;
    mode_t mode;  // 0: listed, but its stat fails with error
    off_t size;
    int error;
};
const Node nodes[] = {
    {"/", S_IFDIR | 0755, 0, 0},
    {"/S", S_IFDIR | 0755, 0, 0},
    {"/S/good", S_IFREG | 0644, 1, 0},
    {"/S/broken", S_IFREG | 0644, 0, EIO},
    {"/S/brokendir", S_IFDIR | 0755, 0, EIO},
    {"/S/gone", S_IFREG | 0644, 0, ENOENT},
    {"/S/sub", S_IFDIR | 0755, 0, 0},
    {"/S/sub/inner", S_IFREG | 0644, 2, 0},
    {"/E", S_IFDIR | 0755, 0, 0},
    {"/E/endless", S_IFDIR | 0755, 0, 0},
    {"/E/later", S_IFDIR | 0755, 0, 0},
    {"/E/later/after", S_IFREG | 0644, 3, 0},
    {"/R", S_IFDIR | 0755, 0, 0},
    {"/R/fine", S_IFDIR | 0755, 0, 0},
    {"/R/fine/f", S_IFREG | 0644, 4, 0},
    {"/R/unlistable", S_IFDIR | 0755, 0, 0},
    {"/R/unopenable", S_IFDIR | 0755, 0, 0},
};
constexpr const char* endless = "/E/endless";
constexpr const char* unlistable = "/R/unlistable";
constexpr const char* unopenable = "/R/unopenable";

const Node* node_at(const char* path) {
    for (const Node& n : nodes) {
        if (std::strcmp(n.path, path) == 0) return &n;
    }
    return nullptr;
}

/// The number of a name of the endless directory, or -1.
long long endless_number(const char* path) {
    const std::size_t length = std::strlen(endless);
    if (std::strncmp(path, endless, length) != 0 || path[length] != '/' ||
        path[length + 1] != 'n') {
        return -1;
    }
    char* end = nullptr;
    const long long number = std::strtoll(path + length + 2, &end, 10);
    return *end == 0 && number >= 0 ? number : -1;
}

void fill_stat(struct stat* st, mode_t mode, off_t size) {
    std::memset(st, 0, sizeof *st);
    st->st_mode = mode;
    st->st_nlink = S_ISDIR(mode) ? 2 : 1;
    st->st_size = size;
    st->st_mtime = st->st_atime = st->st_ctime = entry_time;
}

int get_attributes(const char* path, struct stat* st, fuse_file_info*) {
    const long long number = endless_number(path);
    if (number >= 0) {
        if (endless_names != 0 && static_cast<unsigned long long>(number) >= endless_names) {
            return -ENOENT;
        }
        fill_stat(st, S_IFREG | 0644, 0);
        return 0;
    }
    const Node* n = node_at(path);
    if (n == nullptr) return -ENOENT;
    if (n->error != 0) return -n->error;
    fill_stat(st, n->mode, n->size);
    return 0;
}

/// The names directly in dir, with their modes, through add.
template <typename Add>
void children_of(const char* dir, Add add) {
    for (const Node& n : nodes) {
        const char* slash = std::strrchr(n.path, '/');
        if (slash[1] == 0) continue;  // the root
        const std::string parent = slash == n.path ? "/" : std::string(n.path, slash);
        if (parent == dir) add(slash + 1, n.mode);
    }
}

int read_directory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                   fuse_file_info*, fuse_readdir_flags) {
    struct stat st;
    if (std::strcmp(path, endless) == 0) {
        // Entry k (counting "." and ".." first) has the offset k + 1: each
        // request goes on from where the last one stopped, for ever.
        for (unsigned long long k = static_cast<unsigned long long>(offset);; ++k) {
            if (endless_names != 0 && k >= endless_names + 2) return 0;
            char name[32];
            if (k < 2) {
                std::strcpy(name, k == 0 ? "." : "..");
                fill_stat(&st, S_IFDIR | 0755, 0);
            } else {
                std::snprintf(name, sizeof name, "n%09llu", k - 2);
                fill_stat(&st, S_IFREG | 0644, 0);
            }
            if (fill(buffer, name, &st, static_cast<off_t>(k + 1),
                     static_cast<fuse_fill_dir_flags>(0)) != 0) {
                return 0;
            }
        }
    }
    const Node* n = node_at(path);
    if (n == nullptr) return -ENOENT;
    if (!S_ISDIR(n->mode)) return -ENOTDIR;
    if (std::strcmp(path, unlistable) == 0) return -EIO;
    fill_stat(&st, S_IFDIR | 0755, 0);
    fill(buffer, ".", &st, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", &st, 0, static_cast<fuse_fill_dir_flags>(0));
    children_of(path, [&](const char* name, mode_t mode) {
        fill_stat(&st, mode, 0);
        fill(buffer, name, &st, 0, static_cast<fuse_fill_dir_flags>(0));
    });
    return 0;
}

int open_directory(const char* path, fuse_file_info*) {
    return std::strcmp(path, unopenable) == 0 ? -EIO : 0;
}

int open_file(const char* path, fuse_file_info*) {
    struct stat st;
    return get_attributes(path, &st, nullptr);
}

int read_file(const char*, char* buffer, std::size_t size, off_t offset, fuse_file_info*) {
    (void)buffer;
    (void)size;
    (void)offset;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: odd_fs MOUNTPOINT [NAMES]\n");
        return 2;
    }
    if (argc == 3) endless_names = std::strtoull(argv[2], nullptr, 10);
    fuse_operations operations{};
    operations.getattr = get_attributes;
    operations.readdir = read_directory;
    operations.opendir = open_directory;
    operations.open = open_file;
    operations.read = read_file;
    // Foreground, one thread; "ro" and no cache of names or attributes, so
    // that every stat reaches it.
    char* args[] = {argv[0],
                    argv[1],
                    const_cast<char*>("-f"),
                    const_cast<char*>("-s"),
                    const_cast<char*>("-o"),
                    const_cast<char*>("ro,entry_timeout=0,attr_timeout=0,negative_timeout=0"),
                    nullptr};
    return fuse_main(6, args, &operations, nullptr);
}
