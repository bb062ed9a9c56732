// What the NTFS drivers keep for an entry: the attribute word
// (system.ntfs_attrib_be) and the 8.3 name a record keeps
// (system.ntfs_dos_name), which nolf shows for the file. The input is a
// byte n, then n % 9 bytes of an attribute word's value, then the names of
// one directory, separated by '/': each a host name, and after a NUL the
// 8.3 name its record keeps.
//
// The word gives attribute bits alone, or none when it is not four bytes.
// The directory's 8.3 names are valid and no two are equal; a kept name that
// is valid and no earlier entry keeps too is the name shown; the same names
// give the same 8.3 names every time, named at once or in steps of
// 1 + n / 9 % 16 names as the search names a wide directory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/name_rules.h"
#include "platform/attributes.h"
#include "platform/machine/metadata/dos_attributes.h"
#include "platform/machine/names/dir_names.h"
#include "platform/machine/names/short_names.h"

namespace {

constexpr int word_bits = attr_archive | attr_system | attr_hidden | attr_read_only;

void check_word(const std::vector<unsigned char>& value) {
    const int attributes = decode_ntfs_attrib(value.data(), value.size());
    if (value.size() != 4 ? attributes != -1 : attributes < 0 || (attributes & ~word_bits) != 0) {
        __builtin_trap();
    }
}

/// One directory as the machine reads it: each host name after a byte for
/// its type and before its NUL; the names kept for them by offset.
struct Directory {
    std::string host_names;
    NameOrder order;
    std::vector<std::string> kept_by_offset;
};

Directory read_directory(std::string_view text) {
    Directory dir;
    std::vector<std::string> seen;
    while (!text.empty()) {
        const std::size_t cut = text.find('/');
        std::string_view record = text.substr(0, cut);
        text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
        const std::size_t nul = record.find('\0');
        std::string host(record.substr(0, nul));
        std::string kept(nul == std::string_view::npos ? "" : record.substr(nul + 1));
        kept.resize(std::strlen(kept.c_str()));
        // A host name is not empty, "." or "..", at most 255 bytes, and
        // once in its directory; a kept name fits the 12 characters of one.
        if (host.size() > 255) host.resize(255);
        if (host.empty() || host == "." || host == "..") continue;
        bool again = false;
        for (const std::string& s : seen) again = again || s == host;
        if (again) continue;
        seen.push_back(host);
        if (kept.size() > 12) kept.clear();
        dir.host_names.push_back('\0');  // the type byte: not known
        const std::size_t offset = dir.host_names.size();
        dir.order.push_back(static_cast<NameOffset>(offset));
        dir.host_names.append(host);
        dir.host_names.push_back('\0');
        if (dir.kept_by_offset.size() <= offset) dir.kept_by_offset.resize(offset + 1);
        dir.kept_by_offset[offset] = kept;
    }
    sort_names(dir.host_names, dir.order);
    return dir;
}

void check_names(const Directory& dir, std::size_t step) {
    const std::size_t count = dir.order.size();
    std::vector<ShortName> kept(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& k = dir.kept_by_offset[dir.order[i]];
        std::memcpy(kept[i].text, k.c_str(), k.size() + 1);
    }
    std::vector<ShortName> shown;
    assign_short_names(dir.host_names.data(), dir.order, shown, &kept);
    if (shown.size() != count) __builtin_trap();
    std::vector<std::string> given;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view name = shown[i].text;
        // A name with a leading dot stays one: it is never listed.
        if (!valid_short_name(name) && !name.starts_with('.')) __builtin_trap();
        for (const std::string& g : given) {
            if (folded(g) == folded(name)) __builtin_trap();
        }
        given.emplace_back(name);
        const std::string own = folded(kept[i].text);
        if (!valid_short_name(own)) continue;
        bool kept_before = false;
        for (std::size_t j = 0; j < i; ++j)
            kept_before = kept_before || folded(kept[j].text) == own;
        if (!kept_before && name != own) __builtin_trap();
    }
    ShortNaming naming;
    std::vector<ShortName> again;
    begin_short_names(naming, dir.host_names, dir.order, again, &kept);
    for (std::size_t end = 0; end < count;) {
        end = std::min(count, end + step);
        continue_short_names(naming, dir.host_names.data(), dir.order, again, end);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (std::strcmp(again[i].text, shown[i].text) != 0) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t word_size = std::min<std::size_t>(data[0] % 9, size - 1);
    check_word(std::vector<unsigned char>(data + 1, data + 1 + word_size));
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1 + word_size,
                                size - 1 - word_size);
    check_names(read_directory(rest), 1 + data[0] / 9 % 16);
    return 0;
}
