// yuarel: takes a URL text apart in place (zero bytes at the separators,
// fields pointing into the text), and the owned-copy wrapper yuarel_init
// that also fills in the scheme's default port. Also the redacted form of a
// URL for log lines and task names.
#pragma once
#include <cstddef>

struct yuarel {
    char* scheme = nullptr;   // "http", "https", ...; null for a relative URL
    char* username = nullptr; // credentials before the '@', or null
    char* password = nullptr;
    char* host = nullptr;     // null for a relative URL
    int port = 0;             // 0 when the URL gives none (yuarel_init then sets the default)
    char* path = nullptr;     // after the first '/' behind the host, without it; null when none
    char* query = nullptr;    // after the first '?', without it; null when none
    char* fragment = nullptr; // after the first '#', without it; null when none
    char* owned = nullptr;    // the copy made by yuarel_init (WAllocator); the fields point into it
};

struct yuarel_param {
    char* key = nullptr;
    char* val = nullptr; // null when the parameter has no '='
};

// Clears the record, copies and parses the text, and sets the default port
// (443 for https, 80 otherwise) when none was given. 0; -1 no text; -2 a text
// of 8 characters or fewer; -3 no memory; -4 malformed (nothing kept).
int yuarel_init(yuarel* url, const char* text);
void yuarel_dispose(yuarel* url); // releases the owned copy; the record is cleared
// Parses text in place into a cleared record: 0; -1 missing record or text, or
// malformed (a control character or space anywhere, an '@' or ':' without
// what must follow it, an empty host, a port that is not 1 to 65535 in
// digits; ":0" counts as no port).
int yuarel_parse(yuarel* url, char* text);
// Non-empty segments between '/' characters, at most max: their number; -1
// for a missing or empty text.
int yuarel_split_path(char* path, char** parts, int max);
// At most max parameters split at the delimiter, each at its first '=': their
// number; -1 for a missing or empty text.
int yuarel_parse_query(char* query, char delimiter, yuarel_param* params, int max);
// The parts at level DBG (tag "yuarel"), the password shown as "******".
void yuarel_printf(const yuarel* url);

// Helpers of the parser.
int natoi(const char* text, size_t n); // decimal value of exactly n characters (no digit check)
bool is_relative(const char* text);    // begins with '/'
char* parse_scheme(char* text);        // terminates the scheme; the text after "://", or null
// Replaces the first occurrence of c with a zero byte; the text after it, or null.
char* find_and_terminate(char* text, char c);
char* find_fragment(char* text);
char* find_query(char* text);
char* find_path(char* text);

// Copies a URL for a log line or a task name into out (cut to size): the
// value of each query parameter whose name ends in "key" (any case: key=,
// apikey=, api_key=) and a password before the '@' are written "***".
// Returns out.
char* yuarel_redact(const char* text, char* out, size_t size);
