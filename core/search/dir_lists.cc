#include "core/search/dir_lists.h"

#include <cstring>

#include "core/base/allocate.h"

namespace {

// An entry: its attribute byte, time and date words, then its name and
// terminator, at no particular alignment.
constexpr std::size_t attr_at = 0;
constexpr std::size_t time_at = 1;
constexpr std::size_t date_at = 3;
constexpr std::size_t name_at = 5;

// Blocks come in sizes of 32 bytes times a power of two, up to 64 KB, header
// included: a block freed by one list fits any later list that wants its
// size or a smaller one.
constexpr std::size_t smallest_block = 32;
constexpr int block_sizes = 12;

constexpr std::size_t room_of(int size_class) {
    return (smallest_block << size_class) - sizeof(DirBlock);
}
static_assert(room_of(block_sizes - 1) >= name_at + name_size,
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

char* entry_bytes(DirEntry entry) {
    return reinterpret_cast<char*>(entry.block + 1) + entry.offset;
}

std::uint16_t read_word(const char* at) {
    std::uint16_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

void write_entry(char* at, const char* name, std::size_t length, std::uint8_t attr,
                 std::uint16_t time, std::uint16_t date) {
    at[attr_at] = static_cast<char>(attr);
    std::memcpy(at + time_at, &time, sizeof time);
    std::memcpy(at + date_at, &date, sizeof date);
    std::memcpy(at + name_at, name, length);
    at[name_at + length] = '\0';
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

DirEntry root_entry(DirBlock* block) {
    block->next = nullptr;
    write_entry(reinterpret_cast<char*>(block + 1), "\\", 1, 0, 0, 0);
    block->used = name_at + 2;
    return {block, 0};
}

void record_subdirectory(DirList& list, const char* name, std::size_t length, std::uint8_t attr,
                         std::uint16_t time, std::uint16_t date) {
    const std::size_t needed = name_at + length + 1;
    if (list.tail == nullptr || list.tail->room - list.tail->used < needed) {
        int size_class =
            list.blocks < block_sizes ? static_cast<int>(list.blocks) : block_sizes - 1;
        while (room_of(size_class) < needed) ++size_class;
        DirBlock* block = take_block(size_class, list.head == nullptr ? "Tree1" : "Tree2");
        (list.tail != nullptr ? list.tail->next : list.head) = block;
        list.tail = block;
        ++list.blocks;
    }
    write_entry(reinterpret_cast<char*>(list.tail + 1) + list.tail->used, name, length, attr, time,
                date);
    list.tail->used += static_cast<std::uint32_t>(needed);
}

bool next_entry(DirEntry& entry) {
    entry.offset += static_cast<std::uint32_t>(name_at + std::strlen(entry_name(entry)) + 1);
    if (entry.offset < entry.block->used) return true;
    DirBlock* left = entry.block;
    entry.block = left->next;
    entry.offset = 0;
    free_block(left);
    return entry.block != nullptr;
}

const char* entry_name(DirEntry entry) {
    return entry_bytes(entry) + name_at;
}
std::uint8_t entry_attr(DirEntry entry) {
    return static_cast<std::uint8_t>(entry_bytes(entry)[attr_at]);
}
std::uint16_t entry_time(DirEntry entry) {
    return read_word(entry_bytes(entry) + time_at);
}
std::uint16_t entry_date(DirEntry entry) {
    return read_word(entry_bytes(entry) + date_at);
}

void release_list(DirList& list) {
    release_from(first_entry(list));
    list = DirList{};
}

void release_from(DirEntry entry) {
    for (DirBlock* block = entry.block; block != nullptr;) {
        DirBlock* next = block->next;
        free_block(block);
        block = next;
    }
}

void forget_free_blocks() {
    for (DirBlock*& chain : free_blocks) chain = nullptr;
}
