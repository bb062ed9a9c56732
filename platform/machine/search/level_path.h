// The path of the search's levels from the drive's root down, kept as the
// stack of levels grows and shrinks: the host names joined by '/', and each
// level's place in its parent's listing. A level entered or left costs the
// length of its own name, however deep it lies, where building the path
// afresh for each directory would cost the depth.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/names/name_hash.h"
#include "platform/machine/workers/walk_key.h"

struct LevelPath {
    /// The root's host directory without a trailing '/' (empty for the
    /// host's root), then "/name" for each level below it.
    std::string host;
    /// Where each level's part of host ends; [0] is the root's.
    std::vector<std::size_t> ends;
    /// The walk key of the deepest level: the position of each level below
    /// the root in its parent's listing (0 where it was found another way).
    WalkKey key;
    /// The hash (name_hash) of each level's host path, for the first hashed
    /// levels: a directory's path is hashed from its parent's.
    std::vector<std::size_t> hashes;
    std::size_t hashed = 0;
};

/// Starts the path at the root, the host directory dir.
inline void path_start(LevelPath& path, std::string_view dir) {
    if (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
    path.host.assign(dir);
    path.ends.assign(1, path.host.size());
    path.key.clear();
    path.hashed = 0;
}

/// Keeps the levels [0, count), and the key of the deepest of them.
inline void path_truncate(LevelPath& path, std::size_t count) {
    if (count < path.ends.size()) {
        path.host.resize(count == 0 ? 0 : path.ends[count - 1]);
        path.ends.resize(count);
    }
    path.key.resize(path.ends.empty() ? 0 : path.ends.size() - 1);
    path.hashed = std::min(path.hashed, path.ends.size());
}

/// The walk key of the directory at position in the deepest level's listing.
inline const WalkKey& path_key_below(LevelPath& path, std::uint32_t position) {
    path.key.resize(path.ends.size() - 1);
    path.key.push_back(position);
    return path.key;
}

/// Adds a level below the deepest: its host name and its place in its
/// parent's listing.
inline void path_push(LevelPath& path, std::string_view host, std::uint32_t position) {
    path_key_below(path, position);
    path.host.push_back('/');
    path.host.append(host);
    path.ends.push_back(path.host.size());
}

/// The host name of the level index, below the root.
inline std::string_view path_name(const LevelPath& path, std::size_t index) {
    const std::size_t start = path.ends[index - 1] + 1;
    return std::string_view(path.host).substr(start, path.ends[index] - start);
}

/// The host path of the level index, without a trailing '/'.
inline std::string_view path_of(const LevelPath& path, std::size_t index) {
    return std::string_view(path.host).substr(0, path.ends[index]);
}

/// The name_hash of the host path of the level index followed by a '/' and
/// name: the levels' own hashes are kept, so each level's name is hashed
/// once as deep walks go down, not its whole path each time.
inline std::size_t path_hash_below(LevelPath& path, std::size_t index, std::string_view name) {
    if (path.hashes.size() < path.ends.size()) path.hashes.resize(path.ends.size());
    if (path.hashed == 0) {
        path.hashes[0] = name_hash(std::string_view(path.host).substr(0, path.ends[0]));
        path.hashed = 1;
    }
    for (; path.hashed <= index; ++path.hashed) {
        const std::size_t from = path.ends[path.hashed - 1];
        path.hashes[path.hashed] =
            name_hash_more(path.hashes[path.hashed - 1],
                           std::string_view(path.host).substr(from, path.ends[path.hashed] - from));
    }
    return name_hash_more(name_hash_more(path.hashes[index], "/"), name);
}
