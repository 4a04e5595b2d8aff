// BitHelper: bit reads and writes on the caller's bytes and 16-bit words, and
// a bit dump for diagnostics. Stateless.
#include "Libs/BitHelper.h"

#include "core/NLog.h"

static const char LOG_TAG[] = "BitHelper";

// Bits beyond the width read as 0 and are never written: a shift past the
// width would be undefined and a write would land outside the caller's value.
// Shifting the value gives bit n of the value on either host order, which is
// what picking the holding byte in memory order amounts to.
namespace {

template <typename T> uint8_t GetBitOf(T value, uint8_t n) {
    if (n >= sizeof(T) * 8) return 0;
    return (value >> n) & 1u;
}

template <typename T> void SetBitOf(T* target, uint8_t n, uint8_t value) {
    if (!target || n >= sizeof(T) * 8) return;
    const T mask = static_cast<T>(1u << n);
    *target = value == 1 ? static_cast<T>(*target | mask) : static_cast<T>(*target & ~mask);
}

} // namespace

uint8_t BitHelper_GetBit(uint8_t byte, uint8_t n) {
    return GetBitOf(byte, n);
}
void BitHelper_SetBit(uint8_t* byte, uint8_t n, uint8_t value) {
    SetBitOf(byte, n, value);
}
uint8_t BitHelper_GetBit16(uint16_t value, uint8_t n) {
    return GetBitOf(value, n);
}
void BitHelper_SetBit16(uint16_t* value, uint8_t n, uint8_t value1) {
    SetBitOf(value, n, value1);
}

void BitHelper_printfBits(const uint8_t* bytes, uint32_t count) {
    if (!NLog_ShouldLog(NLOG_TRC, LOG_TAG)) return;
    constexpr uint32_t MAX_DIGITS = 255;
    char text[MAX_DIGITS + 1];
    uint32_t used = 0;
    for (uint32_t i = 0; bytes && i < count && used < MAX_DIGITS; ++i)
        for (uint8_t bit = 0; bit < 8 && used < MAX_DIGITS; ++bit)
            text[used++] = ((bytes[i] >> bit) & 1u) ? '1' : '0';
    text[used] = '\0';
    NLog_Write(NLOG_TRC, LOG_TAG, __FILE_NAME__, __LINE__, "%s", text);
}
