// base64: RFC 4648 base64 with '=' padding and no line breaks, and the URL
// escaping of its text ('+' '/' '=' as '-' '.' '_').
#pragma once
#include <cstddef>
#include <cstdint>

extern const char global_base64_chars[65];

// 4 * ceil(n / 3), the encoded length without terminator; SIZE_MAX when that
// does not fit (no output can be sized for it).
size_t base64_length(size_t n);
// Encodes and terminates; the text length. -1 when capacity > 0 and below
// base64_length(count) + 1 (nothing written), or when the length passes INT_MAX.
int base64_encode_s(const void* bytes, size_t count, char* out, size_t capacity);
// No capacity check: the caller sizes out with base64_length(count) + 1.
int base64_encode_w(const void* bytes, size_t count, char* out);
// Decodes up to `length` characters, ending at the first '=' or other non-base64
// character; bytes written. -1 when capacity > 0 and one more byte would not fit
// (nothing written beyond capacity).
int base64_decode_s(const char* text, size_t length, void* out, size_t capacity);
int base64_decode_w(const char* text, size_t length, void* out); // capacity unchecked
bool base64_is_base64(char c);                                   // letters, digits, '+', '/'
int base64_findChar(char c);                                     // index in the alphabet, 0 when not in it
char* base64_escape_url(char* out, const char* text);            // out may equal text; returns out
char* base64_unescape_url(char* out, const char* text);          // the reverse; returns out
