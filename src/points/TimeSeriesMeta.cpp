// TimeSeriesMeta: the JSON sidecar "TS/<uuid>.json" of each series (name,
// description, the viewer's insight point) and the enumeration of described
// series for the replay catalogue. No state of its own: every call reads the
// file, and every change rewrites it whole through the atomic writer.
#include "points/TimeSeriesMeta.h"

#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/jansson.h"
#include "Libs/strlib.h"
#include "Libs/uuid.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "points/TimeSeries.h"

#include <cstdio>
#include <cstring>

static const char LOG_TAG[] = "TimeSeriesMeta";

// The canonical text of a UUID given by a caller: true when the text is
// exactly a UUID (either case).
static bool Canonical(const char* text, uuid* out) {
    return text && strnlen(text, UUID_TEXT_LENGTH + 1) == UUID_TEXT_LENGTH && uuid_Parse(out, text) == 0;
}

int TimeSeriesMeta_BuildPath(char* out, size_t room, const char* folder, const char* uuidText, const char* ending) {
    if (!out || !folder || !uuidText || !ending) return -1;
    int n = snprintf(out, room, "%s/%s%s", folder, uuidText, ending);
    return n >= 0 && (size_t)n < room ? 0 : -1;
}

// "TS/<canonical>.json" for the caller's text: 0, or -1 not a UUID.
static int SidecarPath(const char* uuidText, char* path, size_t room, uuid* id) {
    if (!Canonical(uuidText, id)) return -1;
    return TimeSeriesMeta_BuildPath(path, room, TIMESERIES_FOLDER, id->text, TIMESERIESMETA_ENDING);
}

bool TimeSeriesMeta_FileExists(const char* uuidText) {
    uuid id;
    char path[FILE_PATH_MAX];
    return SidecarPath(uuidText, path, sizeof path, &id) == 0 && File_Exist(path);
}

json_t* TimeSeriesMeta_LoadObject(const char* uuidText) {
    uuid id;
    char path[FILE_PATH_MAX];
    if (SidecarPath(uuidText, path, sizeof path, &id) != 0 || !File_Exist(path)) return nullptr;
    json_error_t error;
    json_t* object = jansson_load_file(path, 0, &error);
    if (!object) {
        LOG_ERR("TimeSeriesMeta load(%s): %s", id.text, error.text);
        return nullptr;
    }
    if (!jansson_is_object(object)) {
        jansson_decref(object);
        return nullptr;
    }
    return object;
}

int TimeSeriesMeta_WriteObject(const char* uuidText, const json_t* object) {
    uuid id;
    char path[FILE_PATH_MAX];
    if (SidecarPath(uuidText, path, sizeof path, &id) != 0 || !object) return -1;
    if (Folder_Create(TIMESERIES_FOLDER) < 0) return -2;
    // The atomic writer: a temporary file in "TS", fsync, rename over the
    // sidecar, so the old file stays until the new one is whole.
    FileAtomic writer;
    int rc = File_AtomicOpen(&writer, path, 0644);
    if (rc == 0) {
        rc = jansson_dumpf(object, writer.file, TIMESERIESMETA_DUMP_FLAGS);
        if (rc != 0) File_AtomicAbort(&writer);
    }
    if (rc != 0) {
        LOG_ERR("TimeSeriesMeta_WriteObject(%s): jansson_dump_file failed (%i)", id.text, rc);
        return -4;
    }
    rc = File_AtomicCommit(&writer);
    if (rc == -1) {
        LOG_ERR("TimeSeriesMeta_WriteObject(%s): jansson_dump_file failed (%i)", id.text, rc);
        return -4;
    }
    if (rc != 0) {
        LOG_ERR("TimeSeriesMeta_WriteObject(%s): rename failed", id.text);
        return -5;
    }
    return 0;
}

// The sidecar's object for a change: the file's, or a new empty one when it
// is missing or unusable; null only when memory is short.
static json_t* LoadForChange(const char* uuidText) {
    json_t* object = TimeSeriesMeta_LoadObject(uuidText);
    return object ? object : jansson_object();
}

// Sets a member to a copy of the text, or removes it for null or "": 0, -3 out of memory.
static int SetOrRemove(json_t* object, const char* key, const char* text) {
    if (!text || !*text) {
        jansson_object_del(object, key);
        return 0;
    }
    json_t* value = jansson_string(text);
    if (!value) return -3;
    return jansson_object_set_new(object, key, value) == 0 ? 0 : -3;
}

int TimeSeriesMeta_Set(const char* uuidText, const char* name, const char* description) {
    uuid id;
    if (!Canonical(uuidText, &id)) return -1;
    json_t* object = LoadForChange(id.text);
    if (!object) return -3;
    int rc = SetOrRemove(object, "name", name);
    if (rc == 0) rc = SetOrRemove(object, "description", description);
    if (rc == 0) rc = TimeSeriesMeta_WriteObject(id.text, object);
    jansson_decref(object);
    return rc;
}

// A copy from WAllocator of a string member, null when it is missing; false
// when memory is short.
static bool CopyMember(const json_t* object, const char* key, char** out) {
    const char* text = jansson_string_value(jansson_object_get(object, key));
    *out = text ? strdup_(text) : nullptr;
    return !text || *out;
}

int TimeSeriesMeta_Get(const char* uuidText, char** name, char** description) {
    if (name) *name = nullptr;
    if (description) *description = nullptr;
    uuid id;
    char path[FILE_PATH_MAX];
    if (SidecarPath(uuidText, path, sizeof path, &id) != 0) return -1;
    if (!File_Exist(path)) return 1;
    json_error_t error;
    json_t* object = jansson_load_file(path, 0, &error);
    if (!jansson_is_object(object)) {
        LOG_ERR("TimeSeriesMeta_Get(%s): load failed: %s", id.text, object ? "not an object" : error.text);
        jansson_decref(object);
        return -2;
    }
    char* nameCopy = nullptr;
    char* descriptionCopy = nullptr;
    bool ok = (!name || CopyMember(object, "name", &nameCopy)) &&
              (!description || CopyMember(object, "description", &descriptionCopy));
    jansson_decref(object);
    if (!ok) {
        WAllocator_Free(nameCopy);
        WAllocator_Free(descriptionCopy);
        return -3;
    }
    if (name) *name = nameCopy;
    if (description) *description = descriptionCopy;
    return 0;
}

int TimeSeriesMeta_Delete(const char* uuidText) {
    uuid id;
    char path[FILE_PATH_MAX];
    if (SidecarPath(uuidText, path, sizeof path, &id) != 0) return -1;
    if (!File_Exist(path)) return 1;
    if (File_Remove(path) != 0) return LOG_FAIL(-2, "TimeSeriesMeta_Delete(%s): remove failed", id.text);
    return 0;
}

int TimeSeriesMeta_SetInsights(const char* uuidText, double x, double y) {
    uuid id;
    if (!Canonical(uuidText, &id)) return -1;
    json_t* object = LoadForChange(id.text);
    if (!object) return -3;
    json_t* insights = jansson_object();
    json_t* jx = jansson_real(x);
    json_t* jy = jansson_real(y);
    int rc = -3;
    if (insights && jx && jy && jansson_object_set_new(insights, "x", jx) == 0) {
        jx = nullptr;
        if (jansson_object_set_new(insights, "y", jy) == 0) {
            jy = nullptr;
            if (jansson_object_set_new(object, "insights", insights) == 0) {
                insights = nullptr;
                rc = TimeSeriesMeta_WriteObject(id.text, object);
            }
        }
    }
    jansson_decref(jx);
    jansson_decref(jy);
    jansson_decref(insights);
    jansson_decref(object);
    return rc;
}

int TimeSeriesMeta_GetInsights(const char* uuidText, double* x, double* y) {
    if (x) *x = 0;
    if (y) *y = 0;
    uuid id;
    if (!Canonical(uuidText, &id)) return -1;
    json_t* object = TimeSeriesMeta_LoadObject(id.text);
    const json_t* insights = jansson_object_get(object, "insights");
    int rc = 1;
    if (jansson_is_object(insights)) {
        const json_t* jx = jansson_object_get(insights, "x");
        const json_t* jy = jansson_object_get(insights, "y");
        if (x && jansson_is_number(jx)) *x = jansson_number_value(jx);
        if (y && jansson_is_number(jy)) *y = jansson_number_value(jy);
        rc = 0;
    }
    jansson_decref(object);
    return rc;
}

int TimeSeriesMeta_ClearInsights(const char* uuidText) {
    uuid id;
    if (!Canonical(uuidText, &id)) return -1;
    json_t* object = TimeSeriesMeta_LoadObject(id.text);
    if (!object || !jansson_object_get(object, "insights")) {
        jansson_decref(object);
        return 1;
    }
    jansson_object_del(object, "insights");
    int rc = jansson_object_size(object) == 0 ? TimeSeriesMeta_Delete(id.text)
                                              : TimeSeriesMeta_WriteObject(id.text, object);
    jansson_decref(object);
    return rc;
}

int TimeSeriesMeta_EnumerateAll(TimeSeriesMeta_Callback callback, void* user) {
    if (!callback) return -1;
    FolderListing listing;
    if (Folder_Open(&listing, TIMESERIES_FOLDER) != 0) return -2;
    for (; Folder_HasNext(&listing); Folder_Next(&listing)) {
        FolderItem item;
        if (Folder_ReadItem(&listing, &item) != 0 || item.isDirectory) continue;
        if (strlen(item.name) != TIMESERIESMETA_NAME_LENGTH || !strEndsWith(item.name, TIMESERIESMETA_ENDING))
            continue;
        char text[UUID_TEXT_LENGTH + 1];
        memcpy(text, item.name, UUID_TEXT_LENGTH);
        text[UUID_TEXT_LENGTH] = 0;
        uuid id;
        char seriesPath[FILE_PATH_MAX];
        // Only canonical names: the sidecar and the series file are named by the lower-case text.
        if (!Canonical(text, &id) || strcmp(id.text, text) != 0) continue;
        if (TimeSeriesMeta_BuildPath(seriesPath, sizeof seriesPath, TIMESERIES_FOLDER, id.text, TIMESERIES_ENDING) != 0 ||
            !File_Exist(seriesPath))
            continue;
        char* name = nullptr;
        char* description = nullptr;
        if (TimeSeriesMeta_Get(id.text, &name, &description) == 0) callback(id.text, name, description, user);
        WAllocator_Free(name);
        WAllocator_Free(description);
    }
    Folder_Close(&listing);
    return 0;
}
