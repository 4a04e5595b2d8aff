// jansson under the names the system calls it by: `jansson_` in place of the
// library's own `json_` prefix. Value types keep the library's names (json_t,
// json_error_t, json_int_t) and so do the flag macros (JSON_INDENT, JSON_COMPACT...).
//
// Every wrapper is a one-line call, except:
//  - serialising with an indentation writes TAB characters in place of the
//    library's spaces (n TABs per nesting level for JSON_INDENT(n));
//  - jansson_load_file / jansson_dump_file resolve the path with
//    Folder_GetFullPath, and the dump replaces the file atomically
//    (temporary file in the same folder, fsync, rename).
// Texts from jansson_dumps are released with jansson_free_text (the library's
// current free function, WAllocator once jansson_InstallAllocator has run).
#pragma once
#include <jansson.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Points the library's allocation hooks at WAllocator. Call before the first
// JSON value is made (core start-up); values made before it must not outlive it.
void jansson_InstallAllocator();

// ---- constructors ----
inline json_t* jansson_object() {
    return json_object();
}
inline json_t* jansson_array() {
    return json_array();
}
inline json_t* jansson_string(const char* value) {
    return json_string(value);
}
inline json_t* jansson_stringn(const char* value, size_t len) {
    return json_stringn(value, len);
}
inline json_t* jansson_integer(json_int_t value) {
    return json_integer(value);
}
inline json_t* jansson_real(double value) {
    return json_real(value);
}
inline json_t* jansson_true() {
    return json_true();
}
inline json_t* jansson_false() {
    return json_false();
}
inline json_t* jansson_boolean(bool value) {
    return value ? json_true() : json_false();
}
inline json_t* jansson_null() {
    return json_null();
}

// ---- references ----
inline json_t* jansson_incref(json_t* json) {
    return json_incref(json);
}
inline void jansson_decref(json_t* json) {
    json_decref(json);
}
inline void jansson_decrefp(json_t** json) {
    json_decrefp(json);
}

// ---- kinds ----
inline json_type jansson_typeof(const json_t* json) {
    return json_typeof(json);
}
inline bool jansson_is_object(const json_t* json) {
    return json_is_object(json);
}
inline bool jansson_is_array(const json_t* json) {
    return json_is_array(json);
}
inline bool jansson_is_string(const json_t* json) {
    return json_is_string(json);
}
inline bool jansson_is_integer(const json_t* json) {
    return json_is_integer(json);
}
inline bool jansson_is_real(const json_t* json) {
    return json_is_real(json);
}
inline bool jansson_is_number(const json_t* json) {
    return json_is_number(json);
}
inline bool jansson_is_true(const json_t* json) {
    return json_is_true(json);
}
inline bool jansson_is_false(const json_t* json) {
    return json_is_false(json);
}
inline bool jansson_is_boolean(const json_t* json) {
    return json_is_boolean(json);
}
inline bool jansson_is_null(const json_t* json) {
    return json_is_null(json);
}

// ---- objects ----
inline size_t jansson_object_size(const json_t* object) {
    return json_object_size(object);
}
inline json_t* jansson_object_get(const json_t* object, const char* key) {
    return json_object_get(object, key);
}
inline json_t* jansson_object_getn(const json_t* object, const char* key, size_t len) {
    return json_object_getn(object, key, len);
}
inline int jansson_object_set_new(json_t* object, const char* key, json_t* value) {
    return json_object_set_new(object, key, value);
}
// Stores the value with an added reference: the caller keeps its own.
inline int jansson_object_set(json_t* object, const char* key, json_t* value) {
    return jansson_object_set_new(object, key, jansson_incref(value));
}
inline int jansson_object_del(json_t* object, const char* key) {
    return json_object_del(object, key);
}
inline int jansson_object_clear(json_t* object) {
    return json_object_clear(object);
}
inline int jansson_object_update(json_t* object, json_t* other) {
    return json_object_update(object, other);
}
inline int jansson_object_update_existing(json_t* object, json_t* other) {
    return json_object_update_existing(object, other);
}
inline int jansson_object_update_missing(json_t* object, json_t* other) {
    return json_object_update_missing(object, other);
}
inline void* jansson_object_iter(json_t* object) {
    return json_object_iter(object);
}
inline void* jansson_object_iter_at(json_t* object, const char* key) {
    return json_object_iter_at(object, key);
}
inline void* jansson_object_iter_next(json_t* object, void* iter) {
    return json_object_iter_next(object, iter);
}
inline const char* jansson_object_iter_key(void* iter) {
    return json_object_iter_key(iter);
}
inline json_t* jansson_object_iter_value(void* iter) {
    return json_object_iter_value(iter);
}
inline void* jansson_object_key_to_iter(const char* key) {
    return json_object_key_to_iter(key);
}
#define jansson_object_foreach(object, key, value) json_object_foreach(object, key, value)
#define jansson_object_foreach_safe(object, n, key, value) json_object_foreach_safe(object, n, key, value)

// ---- arrays ----
inline size_t jansson_array_size(const json_t* array) {
    return json_array_size(array);
}
inline json_t* jansson_array_get(const json_t* array, size_t index) {
    return json_array_get(array, index);
}
inline int jansson_array_set_new(json_t* array, size_t index, json_t* value) {
    return json_array_set_new(array, index, value);
}
inline int jansson_array_set(json_t* array, size_t index, json_t* value) {
    return json_array_set(array, index, value);
}
inline int jansson_array_append_new(json_t* array, json_t* value) {
    return json_array_append_new(array, value);
}
inline int jansson_array_append(json_t* array, json_t* value) {
    return json_array_append(array, value);
}
inline int jansson_array_insert_new(json_t* array, size_t index, json_t* value) {
    return json_array_insert_new(array, index, value);
}
inline int jansson_array_remove(json_t* array, size_t index) {
    return json_array_remove(array, index);
}
inline int jansson_array_clear(json_t* array) {
    return json_array_clear(array);
}
inline int jansson_array_extend(json_t* array, json_t* other) {
    return json_array_extend(array, other);
}
#define jansson_array_foreach(array, index, value) json_array_foreach(array, index, value)

// ---- scalars ----
inline const char* jansson_string_value(const json_t* string) {
    return json_string_value(string);
}
inline size_t jansson_string_length(const json_t* string) {
    return json_string_length(string);
}
inline int jansson_string_set(json_t* string, const char* value) {
    return json_string_set(string, value);
}
inline json_int_t jansson_integer_value(const json_t* integer) {
    return json_integer_value(integer);
}
inline int jansson_integer_set(json_t* integer, json_int_t value) {
    return json_integer_set(integer, value);
}
inline double jansson_real_value(const json_t* real) {
    return json_real_value(real);
}
inline int jansson_real_set(json_t* real, double value) {
    return json_real_set(real, value);
}
inline double jansson_number_value(const json_t* json) {
    return json_number_value(json);
}

// ---- copies and comparison ----
inline int jansson_equal(const json_t* a, const json_t* b) {
    return json_equal(a, b);
}
inline json_t* jansson_copy(json_t* value) {
    return json_copy(value);
}
inline json_t* jansson_deep_copy(const json_t* value) {
    return json_deep_copy(value);
}

// ---- pack / unpack ----
inline json_t* jansson_pack(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    json_t* value = json_vpack_ex(nullptr, 0, fmt, ap);
    va_end(ap);
    return value;
}
inline json_t* jansson_pack_ex(json_error_t* error, size_t flags, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    json_t* value = json_vpack_ex(error, flags, fmt, ap);
    va_end(ap);
    return value;
}
inline int jansson_unpack(json_t* root, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int result = json_vunpack_ex(root, nullptr, 0, fmt, ap);
    va_end(ap);
    return result;
}
inline int jansson_unpack_ex(json_t* root, json_error_t* error, size_t flags, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int result = json_vunpack_ex(root, error, flags, fmt, ap);
    va_end(ap);
    return result;
}

// ---- parsing ----
inline json_t* jansson_loads(const char* input, size_t flags, json_error_t* error) {
    return json_loads(input, flags, error);
}
inline json_t* jansson_loadb(const char* buffer, size_t length, size_t flags, json_error_t* error) {
    return json_loadb(buffer, length, flags, error);
}
inline json_t* jansson_loadf(FILE* input, size_t flags, json_error_t* error) {
    return json_loadf(input, flags, error);
}
// The path is resolved with Folder_GetFullPath; logs "Loading JSON file: %s".
// Null on failure, with the parser's message in the error record.
json_t* jansson_load_file(const char* path, size_t flags, json_error_t* error);

// ---- serialising (indentation in TABs) ----
// Null on failure; release the text with jansson_free_text.
char* jansson_dumps(const json_t* json, size_t flags);
void jansson_free_text(void* text);
// 0 ok, -1 failed.
int jansson_dumpf(const json_t* json, FILE* output, size_t flags);
// Writes the file through Folder_GetFullPath, atomically, created with `mode`
// (umask applies). 0 ok, -1 failed.
int jansson_dump_file(const json_t* json, const char* path, size_t flags, unsigned mode = 0644);
// The same rewrite handed to the write-back writer (WriteBack.h): the text is
// made now, the file is written off the caller's path. 0 queued, -1 not.
int jansson_queue_file(const json_t* json, const char* path, size_t flags, unsigned mode = 0644);

// ---- the system's own small helpers over jansson ----
extern const char g_jansson_EmptyString[]; // "" shared by jansson_readString

// jansson_loads of the text with flags 0; the new value, or null when not JSON.
json_t* jansson_parse(const char* text);
// Gives up one reference; the value is deleted when none is left. Null ignored.
void jansson_free(json_t* value);
// The member's text, or g_jansson_EmptyString when missing or not a string.
const char* jansson_readString(const json_t* value, const char* name);
// The member's text, or null when missing or not a string.
const char* js_getString(const json_t* value, const char* name);
// Walks a dotted path ("list.2.name": members of objects, decimal indexes of
// arrays); the value at its end (borrowed), or null.
json_t* jansson_getPath(json_t* value, const char* path);
// Merges the source object into the target: objects on both sides recursively,
// anything else replaced (the target takes its own reference). 0, or -1 when
// either is not an object.
int jansson_update(json_t* source, json_t* target);
// Serialises with indentation 1 and discards the text: no output (label unused).
void jansson_printf(const char* label, const json_t* value);
