// The records that Samba, ksmbd and the NTFS drivers keep DOS attributes in:
// every form and version, values cut at every length, and garbage.
#include "platform/machine/metadata/dos_attributes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> bytes(std::initializer_list<int> values) {
    std::vector<unsigned char> out;
    for (int v : values) out.push_back(static_cast<unsigned char>(v));
    return out;
}

std::vector<unsigned char> text_of(const std::string& t) {
    return {t.begin(), t.end()};
}

int decode(const std::vector<unsigned char>& value) {
    return decode_dosattrib(value.data(), value.size());
}

/// A value as Samba 4.17 wrote it (version 5, valid attributes), with the
/// creation time that follows the first 16 bytes.
std::vector<unsigned char> samba_value(int attrib) {
    return bytes({0x00,   0x00, 0x05, 0x00, 0x05, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00,
                  attrib, 0x00, 0x00, 0x00, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0x01});
}

TEST(DosAttrib, ValuesTheServerWrote) {
    const struct {
        const char* set_by_client;
        int attrib;
        int attributes;
    } cases[] = {
        {"new file", 0x20, 0x20},
        {"+h", 0x22, 0x22},
        {"+s", 0x24, 0x24},
        {"+r", 0x21, 0x21},
        {"-a", 0x00, 0x00},
        {"+rhsa", 0x27, 0x27},
        {"new directory (D comes from the entry's type)", 0x10, 0x00},
        {"directory +h", 0x12, 0x02},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(samba_value(c.attrib)), c.attributes) << c.set_by_client;
}

/// A whole record of the version as a server lays it out: the text and its
/// NUL, padding, version and level, padding, then the version's fields, all 0
/// but its flags word and attrib (version 1 has no flags: attrib comes
/// first), and version 2's name, empty.
std::vector<unsigned char> record(int version, int attrib, std::uint32_t flags = 1,
                                  const std::string& text = "", int level = -1) {
    std::vector<unsigned char> out = text_of(text);
    out.push_back(0);
    if (out.size() % 2 != 0) out.push_back(0);
    const int lvl = level < 0 ? version : level;
    for (int half : {version, lvl}) {
        out.push_back(static_cast<unsigned char>(half));
        out.push_back(static_cast<unsigned char>(half >> 8));
    }
    while (out.size() % 4 != 0) out.push_back(0);
    const std::size_t fields = version == 1   ? 40
                               : version == 2 ? 52
                               : version == 3 ? 44
                               : version == 4 ? 24
                                              : 16;
    const std::size_t at = out.size();
    out.resize(at + fields, 0);
    const std::size_t attrib_at = version == 1 ? at : at + 4;
    for (std::size_t i = 0; i < 4; ++i) {
        if (version != 1) out[at + i] = static_cast<unsigned char>(flags >> (8 * i));
        out[attrib_at + i] = static_cast<unsigned char>(static_cast<unsigned>(attrib) >> (8 * i));
    }
    if (version == 2) out.push_back(0);  // an empty name
    return out;
}

TEST(DosAttrib, EachVersionsLayout) {
    const struct {
        const char* title;
        std::vector<unsigned char> value;
        int attributes;
    } cases[] = {
        {"version 1: attrib first", record(1, 0x22), 0x22},
        {"version 2: flags, then attrib", record(2, 0x21, 0xFF), 0x21},
        // Version 3 wrote the text as well; the record decides.
        {"version 3 with stale text", record(3, 0x26, 1, "0x20"), 0x26},
        {"version 4", record(4, 0x02), 0x02},
        // valid_flags says which fields a server set; Samba reads attrib
        // whatever it says of it.
        {"version 4, attributes marked not valid", record(4, 0x22, 0x10), 0x22},
        {"version 5, no flags", record(5, 0x22, 0), 0x22},
        {"an unknown version", record(6, 0x22), -1},
        {"version 0", record(0, 0x22), -1},
        {"version 0xFFFF", record(0xFFFF, 0x22), -1},
        {"level unlike the version", record(5, 0x22, 1, "", 4), -1},
        {"only the attribute bits count", record(1, 0xFFFF), 0x27},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.value), c.attributes) << c.title;
    // What follows a whole record is not read.
    std::vector<unsigned char> longer = record(5, 0x22);
    longer.resize(longer.size() + 9, 0xFF);
    EXPECT_EQ(decode(longer), 0x22);
    // Version 2's name may end with the value instead of a NUL.
    std::vector<unsigned char> named = record(2, 0x22);
    named.back() = 'a';
    EXPECT_EQ(decode(named), 0x22);
}

// The oldest form: hexadecimal text that nothing follows, not even a byte
// after its NUL, read as Samba reads it (sscanf's %x).
TEST(DosAttrib, TheOldestFormHexadecimalText) {
    const struct {
        std::string value;
        int attributes;
    } cases[] = {
        {"0x22", 0x22},
        {"0X21", 0x21},
        {"24", 0x24},
        {"0x30", 0x20},  // D comes from the entry's type
        {std::string("0x2\0", 4), 0x02},
        {std::string("0x2\0\0", 5), -1},  // a record cut short
        {" \t0x22", 0x22},
        {"+0x22", 0x22},
        {"-2", 0x26},  // wraps, as sscanf's does
        {"0x22 hidden", 0x22},
        {"ffffffffffffffffff22", 0x27},  // too large: the largest number
        {"0x", 0x00},
        {"0xg", 0x00},
        {"x22", -1},
        {"junk", -1},
        {" ", -1},
        {"", -1},
        {std::string("\0", 1), -1},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(text_of(c.value)), c.attributes) << c.value;
}

// A record that is not there whole gives no attributes, at every length it
// can be cut to: Samba reads none of it, and the defaults hold.
TEST(DosAttrib, CutAtEveryLength) {
    const struct {
        const char* title;
        std::vector<unsigned char> whole;
        std::size_t text;  // cut within the text and its NUL, the text alone is read
        int attributes;
    } cases[] = {
        {"version 1", record(1, 0x22), 0, 0x22},
        {"version 2", record(2, 0x22), 0, 0x22},
        {"version 3", record(3, 0x22), 0, 0x22},
        {"version 3 with stale text", record(3, 0x26, 1, "0x20"), 4, 0x26},
        {"version 4", record(4, 0x22), 0, 0x22},
        {"version 5 as Samba 4.17 wrote it", samba_value(0x22), 0, 0x22},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.whole), c.attributes) << c.title;
        for (std::size_t n = c.text == 0 ? 0 : c.text + 2; n < c.whole.size(); ++n)
            EXPECT_EQ(decode_dosattrib(c.whole.data(), n), -1) << c.title << ", " << n << " bytes";
    }
}

TEST(DosAttrib, GarbageGivesAttributeBitsOrNone) {
    std::mt19937 random(19);
    for (int i = 0; i < 20000; ++i) {
        std::vector<unsigned char> value(random() % 40);
        for (unsigned char& b : value)
            b = static_cast<unsigned char>(random() % 4 == 0 ? 0 : random());
        const int got = decode(value);
        EXPECT_TRUE(got == -1 || (got & ~0x27) == 0) << got;
    }
}

TEST(NtfsAttrib, TheAttributeWord) {
    const struct {
        const char* title;
        std::vector<unsigned char> value;
        int attributes;
    } cases[] = {
        {"archive", bytes({0, 0, 0, 0x20}), 0x20},
        {"hidden archive", bytes({0, 0, 0, 0x22}), 0x22},
        {"NORMAL is no attribute", bytes({0, 0, 0, 0x80}), 0x00},
        {"directory (from the entry's type)", bytes({0, 0, 0, 0x10}), 0x00},
        {"compressed, not indexed, archive", bytes({0, 0, 0x28, 0x20}), 0x20},
        {"read-only system", bytes({0, 0, 0, 0x05}), 0x05},
        {"big-endian: the low byte is last", bytes({0x22, 0, 0, 0}), 0x00},
        {"three bytes", bytes({0, 0, 0x22}), -1},
        {"five bytes", bytes({0, 0, 0, 0x22, 0}), -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_ntfs_attrib(c.value.data(), c.value.size()), c.attributes) << c.title;
    }
}

/// A file system whose answers a test sets: the value's size, and how many
/// look-ups it takes before it answers the size it gives.
struct FakeAttribute {
    std::size_t size;
    bool size_never_fits = false;
    int calls = 0;
};

ssize_t fake_read(void* context, char* value, std::size_t size) {
    auto& fake = *static_cast<FakeAttribute*>(context);
    ++fake.calls;
    if (value == nullptr) return static_cast<ssize_t>(fake.size);
    if (fake.size_never_fits || size < fake.size) {
        errno = ERANGE;
        return -1;
    }
    for (std::size_t i = 0; i < fake.size; ++i) value[i] = 'x';
    return static_cast<ssize_t>(fake.size);
}

TEST(AttributeValue, GrowsToTheSizeAskedAndNoFurther) {
    FakeAttribute fake{300};
    std::vector<char> value(64);
    EXPECT_EQ(read_whole_attribute(fake_read, &fake, value), 300);
    EXPECT_EQ(fake.calls, 3);  // too small, the size, the value
}

// A file system that answers "too small" and a size that never fits (a
// broken FUSE server) ends the look-up, with no attributes.
TEST(AttributeValue, ASizeThatNeverFitsEnds) {
    FakeAttribute fake{16, true};
    std::vector<char> value(64);
    errno = 0;
    EXPECT_EQ(read_whole_attribute(fake_read, &fake, value), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_LE(fake.calls, 8);
    FakeAttribute huge{1 << 30};
    EXPECT_EQ(read_whole_attribute(fake_read, &huge, value), -1);
    EXPECT_LE(value.size(), 65537u);
}

}  // namespace
