// Fixture trees for the tests: built in a fresh temporary folder from a
// compact table, removed when the fixture goes out of scope.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

/// One entry of a fixture tree.
///  path: relative, '/'-separated; a trailing '/' makes a directory. Parent
///        directories are made as needed (with the default time).
///  size: the file's size; files are sparse, so large sizes cost nothing.
///  time: last-write time "YYYY-MM-DD HH:MM:SS", read as UTC (the programs
///        under test run with TZ=UTC); empty means 1993-09-30 14:03:00.
///  attr: blank-separated words: "ro" clears the owner's write bit,
///        "dosattrib=0x22" sets the user.DOSATTRIB attribute to that text,
///        "samba=22" sets it to the record a Samba server writes for the
///        attribute bits 0x22,
///        "link=TARGET" makes a symbolic link to TARGET instead of a file,
///        "mode=0750" sets the permission bits.
struct FixtureEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string time = {};
    std::string attr = {};
};

/// A temporary folder, removed with everything in it at destruction.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path;  // absolute, without trailing '/'
};

/// Builds the entries below root. Times are set after all entries exist, so
/// that making a child does not change its directory's time.
void build_tree(const std::string& root, const std::vector<FixtureEntry>& entries);

/// Makes levels nested directories called name below root, with a directory
/// called side beside each when side is given, and returns a descriptor of
/// the deepest one (-1 on failure; the caller closes it).
int build_chain(const std::string& root, const char* name, int levels, const char* side = nullptr);

/// Writes text to the file at path (made or replaced).
void write_file(const std::string& path, const std::string& text);

/// The file at path, whole; empty when it cannot be read.
std::string file_text(const std::string& path);

/// The Unix time of "YYYY-MM-DD HH:MM:SS" read as UTC.
std::int64_t utc_seconds(const std::string& text);
