// Memory: byte order encoders and decoders for every binary format of the
// system (link frames, network headers, value and identity forms, key files,
// time-series slots, board memory, DNS). Stateless; callers own the bytes and
// advance their own positions by the returned counts.
#include "Libs/Memory.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace {

template <typename T, int N = sizeof(T)> int PutBE(T value, void* dst) {
    using U = std::make_unsigned_t<T>;
    U v = static_cast<U>(value);
    auto* p = static_cast<uint8_t*>(dst);
    for (int i = N - 1; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v & 0xFF);
        if constexpr (sizeof(U) > 1) v = static_cast<U>(v >> 8);
    }
    return N;
}

template <typename T, int N = sizeof(T)> int PutLE(T value, void* dst) {
    using U = std::make_unsigned_t<T>;
    U v = static_cast<U>(value);
    auto* p = static_cast<uint8_t*>(dst);
    for (int i = 0; i < N; ++i) {
        p[i] = static_cast<uint8_t>(v & 0xFF);
        if constexpr (sizeof(U) > 1) v = static_cast<U>(v >> 8);
    }
    return N;
}

// Signed results take the same bit pattern as the unsigned ones.
template <typename T> int GetBE(const void* src, T* out) {
    using U = std::make_unsigned_t<T>;
    const auto* p = static_cast<const uint8_t*>(src);
    U v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        if constexpr (sizeof(U) > 1) v = static_cast<U>(v << 8);
        v = static_cast<U>(v | p[i]);
    }
    *out = static_cast<T>(v);
    return sizeof(T);
}

template <typename T> int GetLE(const void* src, T* out) {
    using U = std::make_unsigned_t<T>;
    const auto* p = static_cast<const uint8_t*>(src);
    U v = 0;
    for (size_t i = sizeof(T); i-- > 0;) {
        if constexpr (sizeof(U) > 1) v = static_cast<U>(v << 8);
        v = static_cast<U>(v | p[i]);
    }
    *out = static_cast<T>(v);
    return sizeof(T);
}

// Floats travel as their bit pattern in big-endian order.
template <typename F, typename U> int PutFloatBE(F value, void* dst) {
    return PutBE<U>(std::bit_cast<U>(value), dst);
}

template <typename F, typename U> int GetFloatBE(const void* src, F* out) {
    U bits = 0;
    int n = GetBE<U>(src, &bits);
    *out = std::bit_cast<F>(bits);
    return n;
}

} // namespace

int Memory_ParseUInt8(const void* src, uint8_t* out) {
    return GetBE(src, out);
}
int Memory_ParseInt8(const void* src, int8_t* out) {
    return GetBE(src, out);
}
int Memory_ParseUInt16(const void* src, uint16_t* out) {
    return GetBE(src, out);
}
int Memory_ParseInt16(const void* src, int16_t* out) {
    return GetBE(src, out);
}
int Memory_ParseUInt16LE(const void* src, uint16_t* out) {
    return GetLE(src, out);
}
int Memory_ParseInt16LE(const void* src, int16_t* out) {
    return GetLE(src, out);
}
int Memory_ParseUInt32(const void* src, uint32_t* out) {
    return GetBE(src, out);
}
int Memory_ParseInt32(const void* src, int32_t* out) {
    return GetBE(src, out);
}
int Memory_ParseUInt32LE(const void* src, uint32_t* out) {
    return GetLE(src, out);
}
int Memory_ParseInt32LE(const void* src, int32_t* out) {
    return GetLE(src, out);
}
int Memory_ParseUInt64(const void* src, uint64_t* out) {
    return GetBE(src, out);
}
int Memory_ParseInt64(const void* src, int64_t* out) {
    return GetBE(src, out);
}
int Memory_ParseUInt64LE(const void* src, uint64_t* out) {
    return GetLE(src, out);
}
int Memory_ParseInt64LE(const void* src, int64_t* out) {
    return GetLE(src, out);
}
int Memory_ParseFloat32(const void* src, float* out) {
    return GetFloatBE<float, uint32_t>(src, out);
}
int Memory_ParseDouble64(const void* src, double* out) {
    return GetFloatBE<double, uint64_t>(src, out);
}

int Memory_ParseRealFloat32LE(const void* src, float* out) {
    std::memcpy(out, src, sizeof(float));
    return sizeof(float);
}

int Memory_UInt8ToBuffer(const uint8_t* value, void* dst) {
    return PutBE(*value, dst);
}
int Memory_Int8ToBuffer(const int8_t* value, void* dst) {
    return PutBE(*value, dst);
}
int Memory_UInt16ToBuffer(const uint16_t* value, void* dst) {
    return PutBE(*value, dst);
}
int Memory_Int16ToBuffer(const int16_t* value, void* dst) {
    return PutBE(*value, dst);
}
int Memory_UInt24ToBuffer(const uint32_t* value, void* dst) {
    return PutBE<uint32_t, 3>(*value, dst);
}
int Memory_UInt32ToBuffer(const uint32_t* value, void* dst) {
    return PutBE(*value, dst);
}
int Memory_Int32ToBuffer(const int32_t* value, void* dst) {
    return PutBE(*value, dst);
}
int Memory_UInt64ToBuffer(const uint64_t* value, void* dst) {
    return PutBE(*value, dst);
}
int Memory_Int64ToBuffer(const int64_t* value, void* dst) {
    return PutBE(*value, dst);
}
int Memory_UInt16ToBufferLE(const uint16_t* value, void* dst) {
    return PutLE(*value, dst);
}
int Memory_Int16ToBufferLE(const int16_t* value, void* dst) {
    return PutLE(*value, dst);
}
int Memory_UInt24ToBufferLE(const uint32_t* value, void* dst) {
    return PutLE<uint32_t, 3>(*value, dst);
}
int Memory_UInt32ToBufferLE(const uint32_t* value, void* dst) {
    return PutLE(*value, dst);
}
int Memory_Int32ToBufferLE(const int32_t* value, void* dst) {
    return PutLE(*value, dst);
}
int Memory_UInt64ToBufferLE(const uint64_t* value, void* dst) {
    return PutLE(*value, dst);
}
int Memory_Int64ToBufferLE(const int64_t* value, void* dst) {
    return PutLE(*value, dst);
}
int Memory_Float32ToBuffer(const float* value, void* dst) {
    return PutFloatBE<float, uint32_t>(*value, dst);
}
int Memory_Double64ToBuffer(const double* value, void* dst) {
    return PutFloatBE<double, uint64_t>(*value, dst);
}

int Memory_WriteUInt8(void* dst, uint8_t value) {
    return Memory_UInt8ToBuffer(&value, dst);
}
int Memory_WriteUInt16(void* dst, uint16_t value) {
    return Memory_UInt16ToBuffer(&value, dst);
}
int Memory_WriteUInt32(void* dst, uint32_t value) {
    return Memory_UInt32ToBuffer(&value, dst);
}

uint32_t Memory_SetZero(void* p, uint32_t n) {
    if (n) std::memset(p, 0, n);
    return n;
}

uint32_t Memory_Set(void* p, int fill, uint32_t n) {
    if (n) std::memset(p, fill & 0xFF, n);
    return n;
}

uint32_t Memory_Copy(void* dst, const void* src, uint32_t n) {
    if (n) std::memcpy(dst, src, n);
    return n;
}

void Memory_CopyS(void* dst, uint32_t dstOffset, const void* src, uint32_t srcOffset, uint32_t n) {
    auto* d = static_cast<uint8_t*>(dst) + dstOffset;
    const auto* s = static_cast<const uint8_t*>(src) + srcOffset;
    for (uint32_t i = 0; i < n; ++i)
        d[i] = s[i];
}

int Memory_Find(const void* data, uint8_t byte, uint32_t n) {
    if (n == 0) return -1;
    const void* hit = std::memchr(data, byte, n);
    if (!hit) return -1;
    return static_cast<int>(static_cast<const uint8_t*>(hit) - static_cast<const uint8_t*>(data));
}

bool Memory_IsBigEndian() {
    uint32_t word = 0x01000000;
    uint8_t first;
    std::memcpy(&first, &word, 1);
    return first != 0;
}

bool isLittleEndian() {
    uint32_t word = 1;
    uint8_t first;
    std::memcpy(&first, &word, 1);
    return first == 1;
}
