// strcase: UTF-8 case change used by wString_toLower/toUpper and name
// comparisons. Works in the caller's buffer; no state, no logging.
#include "Libs/strcase.h"
#include <iterator>

// Rewrites letters in place, one character at a time: ChangeAll loops, the two per-character
// functions choose the direction by swapping the tables, and Change does the work. Entry i of one
// table is the counterpart of entry i of the other, so both must keep the same order. Paired forms
// must also have equal sizes, since Change writes the new form but returns the old one's length.
const char* const upperLookupChar[3] = {"\xC3\x85", "\xC3\x84", "\xC3\x96"};
const char* const lowerLookupChar[3] = {"\xC3\xA5", "\xC3\xA4", "\xC3\xB6"};
const int upperLookupSize[3] = {2, 2, 2};
const int lowerLookupSize[3] = {2, 2, 2};
static_assert(std::size(upperLookupChar) == std::size(lowerLookupChar));

namespace {

// Compares byte by byte so a text ending right after a lead byte is never read past.
bool Matches(const char* position, const char* form, int size) {
    for (int i = 0; i < size; i++)
        if (position[i] != form[i]) return false;
    return true;
}

int Change(char* position, int* counter, const char* const* from, const int* fromSize, const char* const* to,
           const int* toSize, bool lower) {
    for (size_t i = 0; i < std::size(upperLookupChar); i++) {
        if (Matches(position, from[i], fromSize[i])) {
            for (int k = 0; k < toSize[i]; k++)
                position[k] = to[i][k];
            if (counter) (*counter)++;
            return fromSize[i];
        }
    }
    // Bytes of other multi-byte characters lie outside both ASCII ranges and pass unchanged: é (C3
    // A9) is walked as two single steps.
    char c = *position;
    char changed = c;
    if (lower && c >= 'A' && c <= 'Z') changed = static_cast<char>(c + ('a' - 'A'));
    if (!lower && c >= 'a' && c <= 'z') changed = static_cast<char>(c - ('a' - 'A'));
    if (changed != c) {
        *position = changed;
        if (counter) (*counter)++;
    }
    // The terminator also yields 1, so a looping caller must test for the end itself, as ChangeAll
    // does.
    return 1;
}

int ChangeAll(char* text, bool lower) {
    if (!text) return 0;
    int count = 0;
    for (char* p = text; *p;)
        p += lower ? caseLowerLookupChar(p, &count) : caseUpperLookupChar(p, &count);
    return count;
}

} // namespace

int caseLowerLookupChar(char* position, int* counter) {
    return Change(position, counter, upperLookupChar, upperLookupSize, lowerLookupChar, lowerLookupSize,
                  true);
}

int caseUpperLookupChar(char* position, int* counter) {
    return Change(position, counter, lowerLookupChar, lowerLookupSize, upperLookupChar, upperLookupSize,
                  false);
}

int toLowerCase(char* text) {
    return ChangeAll(text, true);
}

int toUpperCase(char* text) {
    return ChangeAll(text, false);
}
