// SimpleHTTPAuth: the value of the HTTP Authorization header: Basic, and
// Digest (qop "auth") answering a 401 challenge with MD5, MD5-sess, SHA-256
// or SHA-256-sess. Each builder writes a terminated text into the caller's
// buffer.
#pragma once
#include <cstddef>
#include <cstdint>

// "Basic " + base64("user:password") (the joined text cut at 159 characters),
// cut to size. 0; -1 the encoded form does not fit 255 characters or no out.
int SimpleHTTPAuth_BuildBasic(const char* user, const char* password, char* out, size_t size);
// Makes a random client nonce (16 hex digits) and calls BuildDigestEx;
// its result, or -5 when the random source fails.
int SimpleHTTPAuth_BuildDigest(const char* user, const char* password, const char* method, const char* uri,
                               const char* challenge, uint32_t nonceCount, char* out, size_t size);
// 0; -1 the challenge has no realm; -2 no nonce; -3 its algorithm is not one
// of MD5, MD5-sess, SHA-256, SHA-256-sess (any case), or a -sess algorithm
// comes without qop; -4 no challenge or no out.
int SimpleHTTPAuth_BuildDigestEx(const char* user, const char* password, const char* method, const char* uri,
                                 const char* challenge, uint32_t nonceCount, const char* cnonce, char* out,
                                 size_t size);
// The value of a challenge parameter (name at the start or after a space or
// comma, then optional spaces and '='), quoted or up to the first comma,
// space, CR or LF; at most size - 1 characters. 0; -1 absent, or a quoted
// value that is not closed.
int SimpleHTTPAuth_DigestParam(const char* challenge, const char* name, char* out, size_t size);
// MD5 of the text as 32 lower-case hex digits and a terminator in out (33
// bytes); an empty text when there is no text.
void SimpleHTTPAuth_MD5Hex(const char* text, char* out);
// SHA-256 of the text as 64 lower-case hex digits and a terminator (65 bytes).
void SimpleHTTPAuth_SHA256Hex(const char* text, char* out);
