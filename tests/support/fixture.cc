/*
 * Builds trees of files, directories and links on disk from a table, and removes them when a
 * TempDir goes away. build_tree works in two passes: the first creates each entry and queues its
 * time and mode, the second applies these from the deepest path up, because creating a child
 * changes its directory's time and a closed directory would bar the way to what is below it. The
 * failures it notices become non-fatal GoogleTest failures, so the calling test goes on with
 * whatever was built. build_chain reports through its return value instead.
 */
#include "tests/support/fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const char* const default_time = "1993-09-30 14:03:00";

// Reads errno, so it has to be called straight after the failing call, before anything else can
// change it.
void fail_at(const std::string& what, const std::string& path) {
    ADD_FAILURE() << "fixture: " << what << " " << path << ": " << std::strerror(errno);
}

// Makes the prefix before each slash of rel, from the top down: "a/b/c.txt" gives root/a, then
// root/a/b. With a trailing slash the last part counts as a parent too, so "a/b/" already creates
// b here and the later mkdir in build_tree meets EEXIST.
void make_parents(const std::string& root, const std::string& rel) {
    for (std::string::size_type slash = rel.find('/'); slash != std::string::npos;
         slash = rel.find('/', slash + 1)) {
        std::string dir = root + "/" + rel.substr(0, slash);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) fail_at("mkdir", dir);
    }
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/nolf-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy; the finished
    // name is read back from it.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (mkdtemp(text.data()) == nullptr) fail_at("mkdtemp", pattern);
    path = text.data();
    chmod(path.c_str(), 0755);  // open to the unprivileged runs too
}

TempDir::~TempDir() {
    // Give every directory its write and search bits back, so that a fixture
    // with read-only or closed directories can still be removed.
    std::error_code ec;
    // The error_code forms keep exceptions out of the destructor. The iterator hands over a
    // directory before it descends into it, so the chmod in the loop body comes in time to open a
    // closed directory for the next step.
    for (auto it = fs::recursive_directory_iterator(
             path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, and so does chmod; without the link test the mode of a
        // directory outside the fixture could change.
        if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
    }
    chmod(path.c_str(), 0755);
    fs::remove_all(path, ec);
}

std::int64_t utc_seconds(const std::string& text) {
    std::tm tm{};
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6) {
        ADD_FAILURE() << "fixture: bad time " << text;
        return 0;
    }
    // tm counts years from 1900 and months from 0: "1993-09-30" becomes year 93, month 8. timegm
    // then reads the fields as UTC whatever TZ says, which mktime would not.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return timegm(&tm);
}

void write_file(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        fail_at("open", path);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void build_tree(const std::string& root, const std::vector<FixtureEntry>& entries) {
    // What the second pass still has to do for one path. The mode is octal text, empty when the
    // entry gave none.
    struct Pending {
        std::string path;
        std::string time;
        std::string mode;
        bool read_only;
        bool is_link;
    };
    std::vector<Pending> pending;
    if (mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) fail_at("mkdir", root);
    for (const FixtureEntry& e : entries) {
        make_parents(root, e.path);
        bool is_dir = !e.path.empty() && e.path.back() == '/';
        // The trailing slash is dropped so that the path has the spelling the directory iterator
        // gives below; the search for directories not yet pending compares these strings.
        std::string full = root + "/" + (is_dir ? e.path.substr(0, e.path.size() - 1) : e.path);
        std::istringstream words(e.attr);
        std::string word, link_target, dosattrib, mode;
        bool read_only = false;
        while (words >> word) {
            if (word == "ro") {
                read_only = true;
            } else if (word.rfind("dosattrib=", 0) == 0) {
                dosattrib = word.substr(10);
            } else if (word.rfind("samba=", 0) == 0) {
                // The record Samba 4.17 writes: version 5, attributes valid,
                // the creation time after them.
                const auto attrib = static_cast<char>(std::stoi(word.substr(6), nullptr, 16));
                // The literal holds NULs, so its length of 12 must be given. The record is 12 + 1
                // + 11 = 24 bytes; "samba=22" puts the byte 0x22 at index 12.
                dosattrib =
                    std::string("\0\0\5\0\5\0\0\0\x11\0\0\0", 12) + attrib + std::string(11, '\0');
            } else if (word.rfind("link=", 0) == 0) {
                link_target = word.substr(5);
            } else if (word.rfind("mode=", 0) == 0) {
                mode = word.substr(5);
            } else {
                ADD_FAILURE() << "fixture: unknown attribute word " << word;
            }
        }
        if (!link_target.empty()) {
            if (symlink(link_target.c_str(), full.c_str()) != 0) fail_at("symlink", full);
        } else if (is_dir) {
            if (mkdir(full.c_str(), 0755) != 0 && errno != EEXIST) fail_at("mkdir", full);
        } else {
            int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                fail_at("create", full);
                // Nothing is queued for a file that could not be created, so the second pass does
                // not report it again.
                continue;
            }
            if (e.size != 0 && ftruncate(fd, static_cast<off_t>(e.size)) != 0)
                fail_at("size", full);
            close(fd);
        }
        // Set while the entry still has its first mode: a user attribute needs write permission,
        // which "ro" or "mode=" may take away later.
        if (!dosattrib.empty() &&
            lsetxattr(full.c_str(), "user.DOSATTRIB", dosattrib.data(), dosattrib.size(), 0) != 0) {
            fail_at("setxattr", full);
        }
        pending.push_back(
            {full, e.time.empty() ? default_time : e.time, mode, read_only, !link_target.empty()});
    }
    // Directories made only as parents get the default time as well.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string p = it->path().string();
        // An entry named in the table keeps its own time; only directories that are not yet
        // pending are added.
        if (it->is_directory(ec) && !it->is_symlink(ec) &&
            std::none_of(pending.begin(), pending.end(),
                         [&](const Pending& x) { return x.path == p; })) {
            pending.push_back({p, default_time, "", false, false});
        }
    }
    // Deepest first, so that setting a child's time never disturbs a parent.
    std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
        // The number of slashes is the depth: root/a/b comes before root/a. This also lets a
        // directory lose its search bit only after everything below it is done.
        return std::count(a.path.begin(), a.path.end(), '/') >
               std::count(b.path.begin(), b.path.end(), '/');
    });
    for (const Pending& p : pending) {
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = utc_seconds(p.time);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        // Sets a link's own time, not its target's. The chmod that follows leaves the access and
        // write times alone.
        if (utimensat(AT_FDCWD, p.path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            fail_at("utimensat", p.path);
        // chmod would follow the link and change its target.
        if (p.is_link) continue;
        // An explicit mode wins over "ro" when an entry has both.
        if (!p.mode.empty()) {
            if (chmod(p.path.c_str(),
                      static_cast<mode_t>(std::strtol(p.mode.c_str(), nullptr, 8))) != 0) {
                fail_at("chmod", p.path);
            }
        } else if (p.read_only) {
            struct stat st;
            // The mask drops the write bits of owner, group and others, and the file type with
            // them: 0100644 becomes 0444.
            if (stat(p.path.c_str(), &st) == 0) chmod(p.path.c_str(), st.st_mode & 07555);
        }
    }
}

int build_chain(const std::string& root, const char* name, int levels, const char* side) {
    // Each level is made relative to the one above, so the chain may go far
    // beyond PATH_MAX.
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failed open leaves fd at -1, which ends the loop and is returned. With levels 0 the result
    // is a descriptor of root itself.
    for (int i = 0; fd >= 0 && i < levels; ++i) {
        if (mkdirat(fd, name, 0755) != 0 || (side != nullptr && mkdirat(fd, side, 0755) != 0)) {
            close(fd);
            return -1;
        }
        // The next level is opened through fd before fd is closed, so no more than two descriptors
        // are held however deep the chain goes.
        int next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    return fd;
}
