// Little-endian fields of the systems' records, read and written byte by
// byte so that no field is ever accessed misaligned.
#pragma once

#include <cstdint>

inline std::uint16_t get16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t get32(const unsigned char* p) {
    return std::uint32_t{get16(p)} | std::uint32_t{get16(p + 2)} << 16;
}

inline void put16(unsigned char* p, std::uint16_t value) {
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}

inline void put32(unsigned char* p, std::uint32_t value) {
    put16(p, static_cast<std::uint16_t>(value));
    put16(p + 2, static_cast<std::uint16_t>(value >> 16));
}

/// The bytes of a system record behind an opaque record type.
template <typename Record>
unsigned char* bytes_of(Record* record) {
    return reinterpret_cast<unsigned char*>(record);
}
template <typename Record>
const unsigned char* bytes_of(const Record* record) {
    return reinterpret_cast<const unsigned char*>(record);
}
