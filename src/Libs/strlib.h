// strlib: small helpers on plain NUL-terminated texts: heap copies, ASCII
// case and comparison, in-place splitting into a LinkedList and trimming.
#pragma once
#include <cstddef>
#include "Libs/LinkedList.h"

char* strdup_(const char* text); // copy from WAllocator_Alloc, null when out of memory
void strset(char** target,
            const char* text); // copy first, then free the old; nothing when either is null or out of memory
void strToLower(char* text);   // ASCII letters, in place
int strcmpi(const char* a, const char* b); // lower(a[i]) - lower(b[i]) at the first difference or end of a
bool strEndsWith(const char* text, const char* suffix);
// Cuts the text in place at each separator (its first character becomes the
// terminator) and adds each piece's start to the list; number of pieces (>= 1).
// A failed list insertion leaves that piece out of the list.
int strspl(char* text, const char* separator, LinkedList* list);
int strtrim_all(char* text, const char* pattern); // removes every occurrence; new length
int strtrim(char* text, const char* pattern);     // strips repeats at both ends; new length
// The longest prefix of text[0..length) of at most max bytes that does not end
// inside a UTF-8 sequence: its length (length itself when it fits).
size_t strUtf8Prefix(const char* text, size_t length, size_t max);
