#include "core/search/dir_lists.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/base/allocate.h"

namespace {

// An entry: its attribute byte, time and date words, the number of bytes its
// name shares with the name before, then the rest of its name and a
// terminator, at no particular alignment.
constexpr std::size_t attr_at = 0;
constexpr std::size_t time_at = 1;
constexpr std::size_t date_at = 3;
constexpr std::size_t shared_at = 5;
constexpr std::size_t rest_at = 6;
constexpr std::size_t most_shared = 255;

// Blocks come in sizes of 32 bytes times a power of two, up to 64 KB, header
// included: a block freed by one list fits any later list that wants its
// size or a smaller one.
constexpr std::size_t smallest_block = 32;
constexpr int block_sizes = 12;

constexpr std::size_t room_of(int size_class) {
    return (smallest_block << size_class) - sizeof(DirBlock);
}
static_assert(room_of(block_sizes - 1) >= rest_at + name_size,
              "the largest block holds the longest name");

int size_class_of(const DirBlock* block) {
    int size_class = 0;
    while (room_of(size_class) < block->room) ++size_class;
    return size_class;
}

// The blocks of ended lists, one chain per size, through next.
DirBlock* free_blocks[block_sizes] = {};

void free_block(DirBlock* block) {
    DirBlock*& chain = free_blocks[size_class_of(block)];
    block->next = chain;
    chain = block;
}

char* node_bytes(DirNode entry) {
    return reinterpret_cast<char*>(entry.block + 1) + entry.offset;
}

std::uint16_t read_word(const char* at) {
    std::uint16_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

void write_entry(char* at, std::size_t shared, const char* rest, std::size_t length,
                 std::uint8_t attr, std::uint16_t time, std::uint16_t date) {
    at[attr_at] = static_cast<char>(attr);
    std::memcpy(at + time_at, &time, sizeof time);
    std::memcpy(at + date_at, &date, sizeof date);
    at[shared_at] = static_cast<char>(shared);
    std::memcpy(at + rest_at, rest, length);
    at[rest_at + length] = '\0';
}

// The bytes the first most bytes of a and b have in common, compared a word
// at a time where the first that differs can be told from the word: the
// names of a wide directory share most of their bytes.
std::size_t shared_bytes(const char* a, const char* b, std::size_t most) {
    std::size_t shared = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; shared + sizeof(std::uint64_t) <= most; shared += sizeof(std::uint64_t)) {
            std::uint64_t wa, wb;
            std::memcpy(&wa, a + shared, sizeof wa);
            std::memcpy(&wb, b + shared, sizeof wb);
            if (wa != wb) return shared + static_cast<std::size_t>(std::countr_zero(wa ^ wb)) / 8;
        }
    }
    while (shared < most && a[shared] == b[shared]) ++shared;
    return shared;
}

// A free block of size_class or a larger one, else a new one of size_class.
DirBlock* take_block(int size_class, const char* tag) {
    for (int c = size_class; c < block_sizes; ++c) {
        if (DirBlock* block = free_blocks[c]) {
            free_blocks[c] = block->next;
            block->next = nullptr;
            block->used = 0;
            return block;
        }
    }
    return allocate_dir_block(tag, room_of(size_class));
}

}  // namespace

DirNode make_root_node(DirBlock* block) {
    block->next = nullptr;
    write_entry(reinterpret_cast<char*>(block + 1), 0, "\\", 1, 0, 0, 0);
    block->used = rest_at + 2;
    return {block, 0};
}

void record_subdirectory(DirList& list, const char* name, std::size_t length, std::uint8_t attr,
                         std::uint16_t time, std::uint16_t date) {
    const std::size_t shared =
        shared_bytes(name, list.last, std::min({length, list.last_length, most_shared}));
    const std::size_t needed = rest_at + length - shared + 1;
    if (list.tail == nullptr || list.tail->room - list.tail->used < needed) {
        int size_class =
            list.blocks < block_sizes ? static_cast<int>(list.blocks) : block_sizes - 1;
        while (room_of(size_class) < needed) ++size_class;
        DirBlock* block = take_block(size_class, list.head == nullptr ? "Tree1" : "Tree2");
        (list.tail != nullptr ? list.tail->next : list.head) = block;
        list.tail = block;
        ++list.blocks;
    }
    write_entry(reinterpret_cast<char*>(list.tail + 1) + list.tail->used, shared, name + shared,
                length - shared, attr, time, date);
    list.tail->used += static_cast<std::uint32_t>(needed);
    std::memcpy(list.last + shared, name + shared, length - shared);
    list.last_length = length;
}

bool next_node(DirNode& entry) {
    entry.offset += static_cast<std::uint32_t>(rest_at + std::strlen(node_rest(entry)) + 1);
    if (entry.offset < entry.block->used) return true;
    DirBlock* left = entry.block;
    entry.block = left->next;
    entry.offset = 0;
    free_block(left);
    return entry.block != nullptr;
}

std::size_t node_shared(DirNode entry) {
    return static_cast<unsigned char>(node_bytes(entry)[shared_at]);
}
const char* node_rest(DirNode entry) {
    return node_bytes(entry) + rest_at;
}
std::uint8_t node_attr(DirNode entry) {
    return static_cast<std::uint8_t>(node_bytes(entry)[attr_at]);
}
std::uint16_t node_time(DirNode entry) {
    return read_word(node_bytes(entry) + time_at);
}
std::uint16_t node_date(DirNode entry) {
    return read_word(node_bytes(entry) + date_at);
}

void release_list(DirList& list) {
    release_from(first_node(list));
    list.head = list.tail = nullptr;
    list.blocks = 0;
    list.last_length = 0;
}

void release_from(DirNode entry) {
    for (DirBlock* block = entry.block; block != nullptr;) {
        DirBlock* next = block->next;
        free_block(block);
        block = next;
    }
}

void forget_free_blocks() {
    for (DirBlock*& chain : free_blocks) chain = nullptr;
}
