// jansson glue: the allocation hooks, TAB indentation for serialised text,
// JSON files through the system's path resolution (written atomically), and
// the small helpers every module uses on jansson values. No state of its own
// beyond the library's hooks; callers own every value they parse or build.
#include "Libs/jansson.h"

#include "Libs/File.h"
#include "Libs/FolderPath.h"
#include "Libs/WriteBack.h"
#include "core/NLog.h"
#include "core/WAllocator.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

static const char LOG_TAG[] = "JSON";

const char g_jansson_EmptyString[] = "";

void jansson_InstallAllocator() {
    json_set_alloc_funcs(wAlloc, wFree);
}

void jansson_free_text(void* text) {
    if (!text) return;
    json_malloc_t allocFn;
    json_free_t freeFn;
    json_get_alloc_funcs(&allocFn, &freeFn);
    freeFn(text);
}

// The library indents with spaces; the system's files carry TABs, as many per
// level as the indentation asks. Strings never hold a raw newline (they are
// escaped), so every run of spaces right after a newline is indentation.
static void TabifyIndentation(char* text) {
    for (char* p = text; *p; ++p) {
        if (*p != '\n') continue;
        while (p[1] == ' ')
            *++p = '\t';
    }
}

char* jansson_dumps(const json_t* json, size_t flags) {
    char* text = json_dumps(json, flags);
    if (text && (flags & JSON_MAX_INDENT)) TabifyIndentation(text);
    return text;
}

int jansson_dumpf(const json_t* json, FILE* output, size_t flags) {
    if (!output) return -1;
    char* text = jansson_dumps(json, flags);
    if (!text) return -1;
    size_t length = strlen(text);
    int result = fwrite(text, 1, length, output) == length ? 0 : -1;
    jansson_free_text(text);
    return result;
}

json_t* jansson_load_file(const char* path, size_t flags, json_error_t* error) {
    const char* full = Folder_GetFullPath(path);
    if (!full) { // no path, or one too long to resolve
        if (error) {
            memset(error, 0, sizeof *error);
            strcpy(error->text, "invalid path");
        }
        return nullptr;
    }
    WriteBack_WaitResolved(full);
    LOG_DBG("Loading JSON file: %s", full);
    return json_load_file(full, flags, error);
}

// A rewrite goes through the files module's atomic writer (temporary file
// beside the target, fsync, rename), so a crash leaves the old or the new file.
// The text of a value handed to a whole-file writer: 0, -1.
static int DumpWith(const json_t* json, const char* path, size_t flags, unsigned mode,
                    int (*write)(const char*, const void*, size_t, unsigned)) {
    if (!json || !path) return -1;
    char* text = jansson_dumps(json, flags);
    if (!text) return -1;
    int result = write(path, text, strlen(text), mode) == 0 ? 0 : -1;
    jansson_free_text(text);
    return result;
}

int jansson_dump_file(const json_t* json, const char* path, size_t flags, unsigned mode) {
    return DumpWith(json, path, flags, mode, File_WriteAtomic);
}

int jansson_queue_file(const json_t* json, const char* path, size_t flags, unsigned mode) {
    return DumpWith(json, path, flags, mode, WriteBack_Submit);
}

json_t* jansson_parse(const char* text) {
    if (!text) return nullptr;
    return jansson_loads(text, 0, nullptr);
}

void jansson_free(json_t* value) {
    jansson_decref(value);
}

const char* js_getString(const json_t* value, const char* name) {
    return jansson_string_value(jansson_object_get(value, name)); // null for a non-string
}

const char* jansson_readString(const json_t* value, const char* name) {
    const char* text = js_getString(value, name);
    return text ? text : g_jansson_EmptyString;
}

json_t* jansson_getPath(json_t* value, const char* path) {
    if (!value || !path) return nullptr;
    const char* segment = path;
    for (;;) {
        const char* dot = strchr(segment, '.');
        size_t length = dot ? (size_t)(dot - segment) : strlen(segment);
        if (jansson_is_object(value)) {
            value = jansson_object_getn(value, segment, length);
        } else if (jansson_is_array(value)) {
            char index[24];
            snprintf(index, sizeof index, "%.*s",
                     (int)(length < sizeof index - 1 ? length : sizeof index - 1), segment);
            long i = strtol(index, nullptr, 10); // atoi's reading, without its overflow
            value = i < 0 ? nullptr : jansson_array_get(value, (size_t)i);
        } else {
            value = nullptr;
        }
        if (!value || !dot) return value;
        segment = dot + 1;
    }
}

int jansson_update(json_t* source, json_t* target) {
    if (!jansson_is_object(source) || !jansson_is_object(target)) return -1;
    const char* key;
    json_t* member;
    jansson_object_foreach(source, key, member) {
        json_t* existing = jansson_object_get(target, key);
        if (jansson_is_object(member) && jansson_is_object(existing) && member != existing)
            jansson_update(member, existing);
        else if (member != existing)
            jansson_object_set(target, key, member);
    }
    return 0;
}

void jansson_printf(const char*, const json_t* value) {
    if (!value) return;
    jansson_free_text(jansson_dumps(value, JSON_INDENT(1)));
}
