// The reader of user.DOSATTRIB, the record that Samba and ksmbd keep the DOS
// attributes in and that any user of a share may write: the input is the
// value. It gives none (the host's own metadata then holds) or attribute
// bits alone, and a whole record gives the same with anything after it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/attributes.h"
#include "platform/machine/metadata/dos_attributes.h"

namespace {

constexpr int record_bits = attr_archive | attr_system | attr_hidden | attr_read_only;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly its size: a read past the value is a read past the
    // copy's storage.
    std::vector<unsigned char> value(data, data + size);
    const int attributes = decode_dosattrib(value.data(), value.size());
    if (attributes != -1 && (attributes & ~record_bits) != 0) __builtin_trap();

    // A value with more after the NUL of its text is the versioned record;
    // what follows a whole one (the fields of a later version, or anything)
    // changes nothing.
    const void* nul = value.empty() ? nullptr : std::memchr(value.data(), 0, value.size());
    if (attributes >= 0 && nul != nullptr && nul != &value.back()) {
        std::vector<unsigned char> longer = value;
        longer.insert(longer.end(), value.begin(), value.end());
        longer.push_back(0xFF);
        if (decode_dosattrib(longer.data(), longer.size()) != attributes) __builtin_trap();
    }
    return 0;
}
