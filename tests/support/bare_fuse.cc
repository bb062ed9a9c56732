// A FUSE file system for the tests, as bare as one can be: a read-only view
// of a host directory whose listings give neither the entries' types nor
// their inode numbers, whose answers to a stat come late, and which notes the
// thread that asked for each stat. bare_fuse SOURCE MOUNT LOG DELAY_MS
// (runs in the foreground until unmounted).
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::string source;
std::FILE* log_file = nullptr;
std::mutex log_lock;
int delay_ms = 0;

std::string host_path(const char* path) {
    return source + path;
}

int bare_getattr(const char* path, struct stat* st, fuse_file_info*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    {
        std::lock_guard<std::mutex> hold(log_lock);
        std::fprintf(log_file, "%d %s\n", static_cast<int>(fuse_get_context()->pid), path);
        std::fflush(log_file);
    }
    return lstat(host_path(path).c_str(), st) == 0 ? 0 : -errno;
}

int bare_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                 fuse_readdir_flags) {
    DIR* dir = opendir(host_path(path).c_str());
    if (dir == nullptr) return -errno;
    // No stat for the entries: the kernel knows neither type nor number.
    while (const dirent* e = readdir(dir))
        fill(buffer, e->d_name, nullptr, 0, fuse_fill_dir_flags{});
    closedir(dir);
    return 0;
}

int bare_open(const char*, fuse_file_info*) {
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bare_fuse SOURCE MOUNT LOG DELAY_MS\n");
        return 2;
    }
    char resolved[4096];
    if (realpath(argv[1], resolved) == nullptr) return 2;
    source = resolved;
    log_file = std::fopen(argv[3], "w");
    if (log_file == nullptr) return 2;
    delay_ms = std::atoi(argv[4]);
    fuse_operations operations{};
    operations.getattr = bare_getattr;
    operations.readdir = bare_readdir;
    operations.open = bare_open;
    // No caching of names or attributes: every look-up asks.
    char* fuse_args[] = {argv[0],
                         argv[2],
                         const_cast<char*>("-f"),
                         const_cast<char*>("-o"),
                         const_cast<char*>("ro,entry_timeout=0,attr_timeout=0"),
                         nullptr};
    return fuse_main(5, fuse_args, &operations, nullptr);
}
