#include "core/search/walk.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/base/allocate.h"
#include "core/base/ascii.h"
#include "core/base/run_state.h"
#include "core/report/consider.h"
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

// Nodes of lists whose walk has ended, chained through next, those with the
// short room and those with the long one, for the next list to reuse: a
// directory's list is rebuilt every time it is walked, so once its walk ends
// nothing reads it again, and the nodes in use stay bounded by the depth
// times the widest directory instead of growing with the tree.
DirNode* free_short_nodes = nullptr;
DirNode* free_long_nodes = nullptr;

void free_node(DirNode* node) {
    node->name[0] = '\0';
    node->child = nullptr;
    DirNode*& list = node->room < long_node_room ? free_short_nodes : free_long_nodes;
    node->next = list;
    list = node;
}

// A node with room for a name of length bytes: a free one, the short room
// first where the name fits it, or a new one.
DirNode* take_node(std::size_t length, const char* tag) {
    DirNode** list = length <= short_node_room && free_short_nodes != nullptr ? &free_short_nodes
                                                                              : &free_long_nodes;
    if (DirNode* node = *list) {
        *list = node->next;
        node->next = nullptr;
        return node;
    }
    return allocate_dir_node(tag, length);
}

// Hands node's list, and every list hanging from it, to the free nodes.
void release_list(DirNode* node) {
    DirNode* pending = node->child;
    node->child = nullptr;
    while (pending != nullptr) {
        DirNode* rec = pending;
        pending = rec->next;
        if (rec->child != nullptr) {
            DirNode* tail = rec->child;
            while (tail->next != nullptr) tail = tail->next;
            tail->next = pending;
            pending = rec->child;
            rec->child = nullptr;
        }
        free_node(rec);
    }
}

// Takes the position after last (or node's child position when nothing is
// recorded yet) for the subdirectory now in the find record. A free position
// gets a free node or a new one; a node already there is overwritten and
// keeps its links, or gives them to one with room enough for the name.
DirNode* record_subdirectory(DirNode* node, DirNode* last, const char* name) {
    DirNode** slot = last != nullptr ? &last->next : &node->child;
    const char* tag = last != nullptr ? "Tree2" : "Tree1";
    const std::size_t length = std::strlen(name) + 1;
    if (*slot == nullptr) {
        *slot = take_node(length, tag);
    } else if ((*slot)->room < length) {
        DirNode* small = *slot;
        DirNode* roomy = take_node(length, tag);
        roomy->next = small->next;
        roomy->child = small->child;
        small->child = nullptr;
        free_node(small);
        *slot = roomy;
    }
    DirNode* rec = *slot;
    std::memcpy(rec->name, name, length);
    rec->attr = find_attr(run.find_data);
    rec->time = find_time(run.find_data);
    rec->date = find_date(run.find_data);
    rec->size = 0;
    return rec;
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

// Reads node's directory to its end: files go to consider_file (with path cut
// at dir_path_length, the directory's own path), subdirectories into node's
// list, and every size into node's total.
void read_directory(DirNode* node, std::string& path, std::size_t dir_path_length,
                    FirstN& first_n) {
    const FindData* record = run.find_data;
    DirNode* last = nullptr;
    do {
        if (run.entries_read++ % status_interval == 0) report_progress(path, dir_path_length);
        const char* name = find_name(record);
        if (name[0] == '.') continue;
        std::uint8_t attr = find_attr(record);
        std::uint32_t size = find_size(record);
        if ((attr & attr_directory) && within_limits(first_n)) {
            // The systems' names always fit a node; the check only guards it.
            if (is_excluded(name) || std::strlen(name) >= name_size) continue;
            last = record_subdirectory(node, last, name);
        } else if (!(attr & attr_directory) && within_limits(first_n)) {
            hand_over({name, attr, find_time(record), find_date(record), size}, path,
                      dir_path_length, first_n);
        }
        node->size = add_saturating(node->size, size);
    } while (find_next() == 0);
    // The list holds exactly what this reading recorded: a node left over
    // from an earlier, longer reading must not be walked as if it were found.
    DirNode* after = last != nullptr ? last->next : node->child;
    if (after != nullptr) after->name[0] = '\0';
}

// The directories whose child walk is running, innermost last, with the
// length their parent's path had: the descent keeps its own stack instead of
// nesting calls, so that the depth of a tree is limited by memory, not by the
// program's stack.
struct Frame {
    DirNode* node;
    std::size_t parent_path_length;
};
std::vector<Frame> frames;

}  // namespace

void walk_directory(DirNode* node, std::string& path, FirstN first_n) {
    const std::size_t outer = frames.size();
    for (;;) {
        const std::size_t parent_path_length = path.size();
        if (path.empty() || path.back() != '\\') path.push_back('\\');
        if (std::strcmp(node->name, "\\") != 0) path.append(node->name);
        const std::size_t dir_path_length = path.size();
        if (path.back() != '\\') path.push_back('\\');
        path.append("*.*");

        if (find_first(path.c_str()) != 0) {
            if (!run.drive_wildcard_used && run.depth == 0) {
                clear_search_status();
                std::printf("\n%%Invalid drive or path: %s", path.c_str());
                run.output_line_open = true;
            }
        } else {
            read_directory(node, path, dir_path_length, first_n);
            if (node != run.root_node) {
                hand_over({node->name, node->attr, node->time, node->date, node->size}, path,
                          parent_path_length, first_n);
            }
            path.resize(dir_path_length);
            DirNode* child = node->child;
            if (child != nullptr && within_limits(first_n) && child->name[0] != '\0') {
                // The child is walked next, with path at dir_path_length; this
                // node's sibling test follows when the child's list is done.
                frames.push_back({node, parent_path_length});
                ++run.depth;
                node = child;
                continue;
            }
        }

        // The node's walk ends: its next sibling follows, or after the last
        // one the sibling test of the directory above.
        std::size_t node_parent_length = parent_path_length;
        for (;;) {
            DirNode* next = node->next;
            bool walk_next = run.depth != 0 && next != nullptr &&
                             (run.max_matches == 0 || run.match_count < run.max_matches) &&
                             next->name[0] != '\0';
            node->name[0] = '\0';
            release_list(node);
            if (walk_next) {
                path.resize(node_parent_length);
                node = next;
                break;
            }
            if (frames.size() == outer) return;
            --run.depth;
            node = frames.back().node;
            node_parent_length = frames.back().parent_path_length;
            frames.pop_back();
        }
    }
}

void forget_walk_nodes() {
    free_short_nodes = nullptr;
    free_long_nodes = nullptr;
    frames.clear();
}
