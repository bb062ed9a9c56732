#include "core/search/walk.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/base/ascii.h"
#include "core/base/run_state.h"
#include "core/report/consider.h"
#include "core/search/dir_lists.h"
#include "platform/platform.h"

namespace {

// Directory totals saturate like the size field itself: a wrapped total
// would be a plainly wrong size.
std::uint32_t add_saturating(std::uint32_t total, std::uint32_t size) {
    return size > UINT32_MAX - total ? UINT32_MAX : total + size;
}

// Files are handed over, and subdirectories recorded and entered, only within
// the level limit and until the first-n limit stops the drive's walk.
bool within_limits(FirstN first_n) {
    return run.depth <= run.max_depth && first_n == FirstN::not_reached;
}

bool is_excluded(const char* name) {
    for (const char* excluded : run.exclude_dirs) {
        if (same_ignoring_case(name, excluded)) return true;
    }
    return false;
}

// The system hears how far the search has come every so many entries, for
// the status line of a long quiet search: not at each, so that an entry
// costs a count and a test.
constexpr std::uint64_t status_interval = 256;

void report_progress(const std::string& path, std::size_t dir_path_length) {
    // A status line on the listing's terminal goes at the start of a line.
    if (run.stdout_is_console && run.output_line_open) return;
    show_search_status(path.data(), dir_path_length, run.entries_read);
}

// Hands the entry to consider_file with path cut at length, the path of the
// directory that holds it.
void hand_over(const FoundEntry& entry, std::string& path, std::size_t length, FirstN& first_n) {
    const char kept = path[length];
    path[length] = '\0';
    if (consider_file(entry, std::string_view(path.c_str(), length)) == FirstN::reached) {
        first_n = FirstN::reached;
    }
    path[length] = kept;
}

// Reads a directory to its end: files go to consider_file (with path cut at
// dir_path_length, the directory's own path), subdirectories into
// subdirectories, and the total of every size is returned.
std::uint32_t read_directory(DirList& subdirectories, std::string& path,
                             std::size_t dir_path_length, FirstN& first_n) {
    const FindData* record = run.find_data;
    std::uint32_t total = 0;
    do {
        if (run.entries_read++ % status_interval == 0) report_progress(path, dir_path_length);
        const char* name = find_name(record);
        if (name[0] == '.') continue;
        std::uint8_t attr = find_attr(record);
        std::uint32_t size = find_size(record);
        if ((attr & attr_directory) && within_limits(first_n)) {
            // The systems' names always fit a list; the check only guards it.
            const std::size_t length = std::strlen(name);
            if (is_excluded(name) || length >= name_size) continue;
            record_subdirectory(subdirectories, name, length, attr, find_time(record),
                                find_date(record));
        } else if (!(attr & attr_directory) && within_limits(first_n)) {
            hand_over({name, attr, find_time(record), find_date(record), size}, path,
                      dir_path_length, first_n);
        }
        total = add_saturating(total, size);
    } while (find_next() == 0);
    return total;
}

// The directories whose child walk is running, innermost last, with the
// length their parent's path had: the descent keeps its own stack instead of
// nesting calls, so that the depth of a tree is limited by memory, not by the
// program's stack.
struct Frame {
    DirNode node;
    std::size_t parent_path_length;
};
std::vector<Frame> frames;

// Where a subdirectory's name starts in path after its parent's path of
// parent_length: a '\\' goes between them unless that path ends in one.
std::size_t name_start(const std::string& path, std::size_t parent_length) {
    return parent_length != 0 && path[parent_length - 1] == '\\' ? parent_length
                                                                 : parent_length + 1;
}

// Writes node's name into path after its parent's path of parent_length.
// The name before it in its list is there still: the bytes they share stay.
void place_name(std::string& path, std::size_t parent_length, DirNode node) {
    const std::size_t start = name_start(path, parent_length);
    path.resize(start + node_shared(node));
    if (start != parent_length) path[parent_length] = '\\';
    path.append(node_rest(node));
}

}  // namespace

void walk_directory(DirNode root, std::string& path, FirstN first_n) {
    const std::size_t outer = frames.size();
    DirNode node = make_root_node(root.block);
    std::size_t parent_path_length = path.size();
    if (path.empty() || path.back() != '\\') path.push_back('\\');
    for (;;) {
        // path holds the path of node's directory.
        const bool is_root = node.block == root.block;
        const std::size_t dir_path_length = path.size();
        if (path.back() != '\\') path.push_back('\\');
        path.append("*.*");

        DirList subdirectories;
        if (find_first(path.c_str()) != 0) {
            if (!run.drive_wildcard_used && run.depth == 0) {
                clear_search_status();
                std::printf("\n%%Invalid drive or path: %s", path.c_str());
                run.output_line_open = true;
            }
        } else {
            const std::uint32_t size =
                read_directory(subdirectories, path, dir_path_length, first_n);
            if (!is_root) {
                // The path is cut before the name for consider_file.
                char name[name_size];
                const std::size_t start = name_start(path, parent_path_length);
                path.copy(name, dir_path_length - start, start);
                name[dir_path_length - start] = '\0';
                hand_over({name, node_attr(node), node_time(node), node_date(node), size}, path,
                          parent_path_length, first_n);
            }
            path.resize(dir_path_length);
            if (subdirectories.head != nullptr && within_limits(first_n)) {
                // The first subdirectory is walked next; this node's sibling
                // test follows when the walk of its subdirectories is done.
                frames.push_back({node, parent_path_length});
                ++run.depth;
                node = first_node(subdirectories);
                parent_path_length = dir_path_length;
                place_name(path, parent_path_length, node);
                continue;
            }
            release_list(subdirectories);
        }

        // The node's walk ends: its next sibling follows, or after the last
        // one the sibling test of the directory above.
        for (;;) {
            const bool more =
                run.depth != 0 && (run.max_matches == 0 || run.match_count < run.max_matches);
            if (more && next_node(node)) {
                place_name(path, parent_path_length, node);
                break;
            }
            if (frames.size() == outer) return;
            // The list of node's directory is walked: the walk goes on with
            // the siblings of the directory that holds it.
            release_from(node);
            --run.depth;
            node = frames.back().node;
            parent_path_length = frames.back().parent_path_length;
            frames.pop_back();
        }
    }
}

void forget_walk_lists() {
    forget_free_blocks();
    frames.clear();
}
