#include "platform/machine/names/long_names.h"

#include <cstdint>
#include <cstring>

#include "platform/machine/names/ascii.h"
#include "platform/machine/names/name_hash.h"
#include "platform/machine/thread_tables.h"

namespace {

constexpr std::size_t empty_slot = std::string::npos;

// Each thread's table grows to this many slots and keeps them (see
// LongNameTables).
constexpr std::size_t kept_slots = 1024;

struct Pools {
    LongNameTables& t;
    const char* host;
    const LongNames& out;
    const char* text_of(std::size_t slot) const {
        std::size_t offset = slot >> 1;
        return (slot & 1) != 0 ? out.shown.data() + offset : host + offset;
    }
};

bool is_taken(const Pools& pools, std::string_view text) {
    const LongNameTables& t = pools.t;
    for (std::size_t i = name_hash(text, true) & t.slot_mask;; i = (i + 1) & t.slot_mask) {
        if (t.slots[i] == empty_slot) return false;
        if (machine_same_name(pools.text_of(t.slots[i]), text)) return true;
    }
}

void take(const Pools& pools, std::size_t slot) {
    LongNameTables& t = pools.t;
    std::size_t i = name_hash(pools.text_of(slot), true) & t.slot_mask;
    while (t.slots[i] != empty_slot) i = (i + 1) & t.slot_mask;
    t.slots[i] = slot;
}

/// Cuts text to at most size bytes without splitting a UTF-8 character,
/// where that leaves anything.
void cut_to(std::string& text, std::size_t size) {
    if (text.size() <= size) return;
    std::size_t cut = size;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut > 0 ? cut : size);
}

/// The spelling with "~N" before the last extension, within the longest name.
/// A leading dot starts no extension.
std::string numbered(const std::string& plain, std::size_t dot, unsigned long number) {
    std::string suffix = "~" + std::to_string(number);
    std::string basis = plain.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : plain.substr(dot);
    if (basis.size() + suffix.size() + ext.size() > max_long_name) {
        if (ext.size() + suffix.size() < max_long_name) {
            cut_to(basis, max_long_name - suffix.size() - ext.size());
        } else {
            basis += ext;
            ext.clear();
            cut_to(basis, max_long_name - suffix.size());
        }
    }
    return basis + suffix + ext;
}

}  // namespace

NameChar name_char_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) -> unsigned char {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
    };
    const unsigned char c = byte(0);
    if (c < 0x80) return {1, c == '\\' || (c >= 0x01 && c <= 0x1F) || c == 0x7F};
    // The well-formed sequences: no overlong form, no surrogate, nothing
    // beyond U+10FFFF; the first continuation byte's range depends on the
    // lead byte.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return {1, true};
    }
    if (byte(1) < low || byte(1) > high) return {1, true};
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {1, true};
    }
    // U+0080-U+009F are C2 80 to C2 9F.
    return {length, c == 0xC2 && byte(1) <= 0x9F};
}

bool holds_foreign_byte(std::string_view text) {
    std::size_t at = 0;
    // Names are mostly plain ASCII: eight bytes at a time while they are.
    for (std::uint64_t w; at + 8 <= text.size(); at += 8) {
        std::memcpy(&w, text.data() + at, 8);
        if (unplain_bytes(w) != 0) break;
    }
    while (at < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        // Plain ASCII is the usual case: the byte test alone.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            ++at;
            continue;
        }
        const NameChar ch = name_char_at(text, at);
        if (ch.foreign) return true;
        at += ch.length;
    }
    return false;
}

void assign_long_names(const char* host_names, const NameOrder& order, LongNames& out) {
    out.shown.clear();
    out.at.clear();
    const std::size_t count = order.size();
    std::size_t first_foreign = 0;
    while (first_foreign < count && !holds_foreign_byte(host_names + order[first_foreign])) {
        ++first_foreign;
    }
    if (first_foreign == count) return;  // the usual directory: every name as it is

    LongNameTables& t = thread_tables().long_names;
    out.at.assign(count, std::string::npos);
    std::size_t size = 16;
    while (size < count + count / 2) size *= 2;
    t.slots.assign(size, empty_slot);
    t.slot_mask = size - 1;
    t.last_numbers.clear();
    const Pools pools{t, host_names, out};

    // Names shown as they are keep their spelling; they are given out first,
    // so a changed name never takes the spelling of a later one.
    for (std::size_t i = 0; i < count; ++i) {
        if (!holds_foreign_byte(host_names + order[i])) take(pools, std::size_t{order[i]} << 1);
    }
    std::string plain;
    std::string key;
    for (std::size_t i = first_foreign; i < count; ++i) {
        const char* host = host_names + order[i];
        if (!holds_foreign_byte(host)) continue;
        const std::string_view text(host);
        plain.clear();
        for (std::size_t at = 0; at < text.size();) {
            const NameChar ch = name_char_at(text, at);
            if (ch.foreign) {
                plain.push_back('_');
            } else {
                plain.append(text, at, ch.length);
            }
            at += ch.length;
        }
        std::string shown = plain;
        if (is_taken(pools, plain)) {
            std::size_t dot = plain.rfind('.');
            if (dot == 0) dot = std::string::npos;
            key.clear();
            for (char c : plain) key.push_back(machine_upper(c));
            if (dot != std::string::npos) key[dot] = '\0';  // basis and extension apart
            unsigned long& last = t.last_numbers[key];
            unsigned long number = last + 1;
            for (;; ++number) {
                shown = numbered(plain, dot, number);
                if (!is_taken(pools, shown)) break;
            }
            last = number;
        }
        out.at[i] = out.shown.size();
        out.shown.append(shown);
        out.shown.push_back('\0');
        take(pools, (out.at[i] << 1) | 1);
    }
    // Each thread that names directories keeps its table; not that of a wide
    // directory.
    if (t.slots.capacity() > kept_slots) std::vector<std::size_t>().swap(t.slots);
}
