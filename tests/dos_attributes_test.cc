// The records that Samba, ksmbd and the NTFS drivers keep DOS attributes in:
// every form and version, values cut at every length, and garbage.
#include "platform/machine/dos_attributes.h"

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

std::vector<unsigned char> text(const std::string& t) {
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

TEST(DosAttrib, EachVersionsLayout) {
    const struct {
        const char* title;
        std::vector<unsigned char> value;
        int attributes;
    } cases[] = {
        {"version 1: attrib first", bytes({0, 0, 1, 0, 1, 0, 0, 0, 0x22, 0, 0, 0}), 0x22},
        {"version 2: flags, then attrib",
         bytes({0, 0, 2, 0, 2, 0, 0, 0, 0xFF, 0, 0, 0, 0x21, 0, 0, 0}), 0x21},
        // Version 3 wrote the text as well; the record decides.
        {"version 3 with stale text",
         bytes({'0', 'x', '2', '0', 0, 0, 3, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0x26, 0, 0, 0}), 0x26},
        {"version 4", bytes({0, 0, 4, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0x02, 0, 0, 0}), 0x02},
        {"version 4, attributes not valid",
         bytes({0, 0, 4, 0, 4, 0, 0, 0, 0x10, 0, 0, 0, 0x22, 0, 0, 0}), -1},
        {"version 5, attributes not valid",
         bytes({0, 0, 5, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0x22, 0, 0, 0}), -1},
        {"an unknown version", bytes({0, 0, 6, 0, 6, 0, 0, 0, 1, 0, 0, 0, 0x22, 0, 0, 0}), -1},
        {"version 0", bytes({0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x22, 0, 0, 0}), -1},
        {"level unlike the version", bytes({0, 0, 5, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0x22, 0, 0, 0}),
         -1},
        {"only the attribute bits count", bytes({0, 0, 1, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0, 0}), 0x27},
        // The oldest form: hexadecimal text alone, without a NUL.
        {"text 0x22", text("0x22"), 0x22},
        {"text 0X21", text("0X21"), 0x21},
        {"text without 0x", text("24"), 0x24},
        {"text of the directory bit", text("0x30"), 0x20},
        {"text that is no number", text("junk"), -1},
        {"text 0x alone", text("0x"), -1},
        {"empty value", {}, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.value), c.attributes) << c.title;
}

// A record cut short gives no attributes, at every length; the creation
// time after the attributes is not needed.
TEST(DosAttrib, CutAtEveryLength) {
    const std::vector<unsigned char> whole = samba_value(0x22);
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        EXPECT_EQ(decode_dosattrib(whole.data(), n), n >= 16 ? 0x22 : -1) << n << " bytes";
    }
    const std::vector<unsigned char> v3 =
        bytes({'0', 'x', '2', '0', 0, 0, 3, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0x26, 0, 0, 0});
    for (std::size_t n = 5; n < v3.size(); ++n) {
        EXPECT_EQ(decode_dosattrib(v3.data(), n), -1) << n << " bytes of version 3";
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
