// strcase: case change of UTF-8 texts in place, ASCII plus the Swedish letters
// å, ä and ö (both forms of each are 2 bytes, so the length never changes).
#pragma once

extern const char* const upperLookupChar[3]; // "Å", "Ä", "Ö"
extern const char* const lowerLookupChar[3]; // "å", "ä", "ö"
extern const int upperLookupSize[3];
extern const int lowerLookupSize[3];

int toLowerCase(char* text); // characters changed
int toUpperCase(char* text); // characters changed
// Changes the character at `position`; its length in bytes (2 table letter, 1
// otherwise); adds 1 to *counter (when given) when it changed.
int caseLowerLookupChar(char* position, int* counter);
int caseUpperLookupChar(char* position, int* counter);
