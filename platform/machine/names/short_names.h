// 8.3 names for the DOS view of host directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/names/name_order.h"

/// One name in 8.3 form, NUL-terminated: at most 8 + "." + 3 characters.
struct ShortName {
    char text[13];
};

/// True when name is a valid 8.3 name as it stands, letters of either case,
/// and names no device: CON, PRN, AUX, NUL, CLOCK$, COM1-COM9 and LPT1-LPT9,
/// with or without an extension, are the system's devices, not files.
bool is_short_name(const char* name);

/// The numbers a generated 8.3 name may carry ("~1" to "~999999"): a
/// directory holds two equal 8.3 names only when it holds more names.
inline constexpr unsigned long max_short_number = 999999;

/// Where the naming of one directory stands: the names already given, as an
/// open-addressing table (each slot holds the top bits of its name's hash
/// and, below them, the name's index into the output plus 1; 0: free), and
/// the first name in order that has no 8.3 form yet.
struct ShortNaming {
    std::vector<std::uint32_t> slots;
    std::size_t slot_mask = 0;
    std::size_t next = 0;
    // The basis and extension of the last generated name and the number it
    // got: names of one basis usually follow each other in sorted order, and
    // every number up to the last one is taken already, so numbering resumes
    // there instead of probing from 1 again (same result, linear instead of
    // quadratic).
    char last_basis[8] = {};
    char last_ext[4] = {};
    int last_basis_len = 0;
    int last_ext_len = 0;
    unsigned long last_number = 0;
    // What decided that basis and extension: the bytes its name begins with,
    // up to the one that filled the basis (0: none, as the basis ended at its
    // dot or the bytes were too many to keep), and its name's last dot and
    // what follows it (0: none kept). A sorted name that shares both, with its
    // last dot no earlier, has the same basis and extension.
    static constexpr std::size_t kept_prefix = 16;
    static constexpr std::size_t kept_tail = 8;
    char last_prefix[kept_prefix] = {};
    char last_tail[kept_tail] = {};
    std::size_t last_prefix_len = 0;
    std::size_t last_tail_len = 0;
    // The names the numbers after it up to ahead_to give, with their
    // hashes, each at its number modulo numbers_ahead; each text is padded
    // so that it is read as two whole words.
    static constexpr std::size_t numbers_ahead = 4;
    char ahead_candidates[numbers_ahead][16] = {};
    std::uint64_t ahead_hashes[numbers_ahead] = {};
    std::size_t ahead_lengths[numbers_ahead] = {};
    unsigned long ahead_to = 0;
};

/// Gives every name of one directory its 8.3 form. host_names holds the names, each
/// NUL-terminated; order lists their offsets in the directory's sorted order,
/// and out[i] becomes the 8.3 form of the name at order[i]. stored, when
/// given, holds per name the 8.3 name its file system keeps for it (an empty
/// text for none): a valid one is the name's short form. The same names
/// always give the same short names, and no two of them are equal.
void assign_short_names(const char* host_names, const NameOrder& order, std::vector<ShortName>& out,
                        const std::vector<ShortName>* stored = nullptr);

/// assign_short_names in two steps, for a directory whose names are shown one
/// after another: begin_short_names gives out now the names no generated
/// name could take, every other name (in out, an empty text) waits for
/// continue_short_names, which gives the names from naming.next up to end
/// their form, in order. The names are the same as assign_short_names gives.
void begin_short_names(ShortNaming& naming, const std::string& host_names, const NameOrder& order,
                       std::vector<ShortName>& out, const std::vector<ShortName>* stored);
void continue_short_names(ShortNaming& naming, const char* host_names, const NameOrder& order,
                          std::vector<ShortName>& out, std::size_t end);

/// The names of one directory indexed for look-up, so that resolving a path
/// through a directory of many names costs the same as through one of few.
/// names holds each name by its position in the directory's order.
struct NameIndex {
    std::vector<const char*> names;
    std::vector<std::int32_t> slots;  // positions by hash, -1 for a free slot
    bool fold = false;                // ASCII letters compare without regard to case
};

/// Builds the slots over index.names.
void build_name_index(NameIndex& index, bool fold);

/// The position of the first name in order equal to given; -1 when none.
std::ptrdiff_t look_up_name(const NameIndex& index, std::string_view given);
