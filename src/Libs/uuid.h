// uuid: a 16-byte identifier kept together with its 36-character lower-case
// text (8-4-4-4-12). Every operation that changes the bytes rewrites the text.
// Values live in the caller's storage.
#pragma once
#include <cstdint>

constexpr int UUID_SIZE = 16;
constexpr int UUID_TEXT_LENGTH = 36;

struct uuid {
    uint8_t data[UUID_SIZE] = {};
    char text[UUID_TEXT_LENGTH + 1] = "00000000-0000-0000-0000-000000000000";
};

uint8_t* uuid_GetData(uuid* value);
const uint8_t* uuid_GetData(const uuid* value);
void uuid_ToString(const uint8_t* bytes, char* out);   // 36 characters + terminator (37 bytes)
void uuid_Update(uuid* value);                         // text from bytes
void uuid_ToStringEx(const uint8_t* bytes, char* out); // 32 digits, no dashes + terminator (33 bytes)
void uuid_Set(uuid* dst, const uuid* src);
void uuid_Copy(uuid* dst, const uuid* src);
void uuid_Export(uint8_t* dst16, const uuid* src);               // the 16 bytes only
void uuid_SetData(uuid* value, const uint8_t* bytes, int count); // min(count, 16) leading bytes
void uuid_Clear(uuid* value);
bool uuid_IsEmpty(const uuid* value);
void uuid_Generate(uuid* value);                // random, RFC 4122 version 4
int uuid_Compare(const uuid* a, const uuid* b); // memcmp of the bytes
// Parses the canonical text (either case) from the first `length` characters:
// characters used, -1 length below 36, -2 a dash missing at 8/13/18/23, -3 a
// pair that is not two hex digits. On failure the value is left unchanged.
int uuid_Parse_(uuid* value, const char* text, int length);
int uuid_Parse(uuid* value, const char* text);  // 0 when exactly 36 characters were used, else 1
int uuid_ParseL(uuid* value, const char* text); // uuid_Parse_ over the whole text
bool uuid_tryParse(uuid* value, const char* text);
bool uuid_Validate(const char* text);                   // exactly 36 characters in the canonical pattern
int uuid_ValidateData(const uint8_t* bytes, int count); // 1 when 16 bytes not all zero, else 0
// The raw MD5 of the name's bytes: no name space, no version or variant bits,
// so a name gives the same identifier everywhere and always.
void uuid_GenerateHash(uuid* value, const char* name);
