// VirtualDevice: one instance of a device model with its record, its points,
// its bindings, its device file and its staged edit file. Devices belong to
// the manager's device list; the manager's task works them, and they decide
// from the save reasons of their points when the file is rewritten.
#include "points/VirtualDevice.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Libs/File.h"
#include "Libs/crc.h"
#include "Libs/jansson.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"

// Joins a JSON record, a device file named by UUID and model key, and the live points a model
// creates. On start the file's saved state is merged into the record before the model's create
// callback runs, because CreatePoint takes stored values and connections out of the record. On a
// save the flow turns round: the record's values, connections and bindings are rebuilt from the
// live device and then written. Edits of a device's data wait in a separate staged file until
// CommitData runs the model again with them, and rolls back if that or the save fails. The save
// reasons are ordered numbers, and the highest one found in a work pass decides whether the file
// is written now or later.
static const char LOG_TAG[] = "VirtualDevice";

const char* VirtualDevice_NeedSaveReason_ToString(uint32_t reason) {
    return reason < VirtualDevice_NeedSaveReason_COUNT ? VirtualDevice_NeedSaveReason_PRI[reason] : "UNKNOWN";
}

// ---- paths (only from the parsed UUID and the registered model key) ----

static const char* Folder() {
    // Falls back to the built-in folder when there is no manager or it has no folder of its own.
    return g_VirtualManager && g_VirtualManager->folder ? g_VirtualManager->folder : VIRTUALMANAGER_FOLDER;
}
// Loading, saving and deleting all build the name here, so device->id and device->model must be
// set before any of them runs. Without a model the name ends in a bare dot.
static void DevicePath(const VirtualDevice* device, char* out, size_t size) {
    snprintf(out, size, "%s/%s.%s", Folder(), device->id.text, device->model ? device->model->key : "");
}
static void StagedPath(const VirtualDevice* device, char* out, size_t size) {
    snprintf(out, size, "%s/%s.%s", Folder(), device->id.text, VIRTUALDEVICE_SAVE_EXTENSION);
}

// The text belongs to the caller, who gives it back with jansson_free_text; it is null when the
// dump fails.
static char* Compact(const json_t* value, size_t flags = 0) {
    return jansson_dumps(value, JSON_COMPACT | flags);
}

// ---- life ----

int VirtualDevice_Initialize(VirtualDevice* device, VirtualDeviceModel* model, json_t* record) {
    *device = VirtualDevice{};
    device->model = model;
    // The device takes its own reference, which VirtualDevice_Dispose drops; the caller's stays
    // the caller's. The assignment above overwrites whatever *device held without releasing it, so
    // a live device must be disposed before it is initialized again.
    device->record = jansson_incref(record);
    LinkedList_Initialize(&device->points);
    json_t* bindings = jansson_object_get(record, "bindings");
    if (jansson_is_object(bindings)) device->bindings = jansson_incref(bindings);

    // The files are named by this UUID only; a record whose "id" is not one
    // gets a random one, never a name made from its text.
    const char* id = jansson_readString(record, "id");
    if (uuid_Validate(id)) {
        uuid_Parse(&device->id, id);
    } else {
        uuid_Generate(&device->id);
        LOG_WRN("VirtualDevice_Initialize: id \"%.64s\" is not a UUID, using %s", id, device->id.text);
    }
    // Puts the canonical text into the record, whether the id was only spelled differently or has
    // just been generated. The variable id may point into the string replaced here, so nothing
    // after this line may read it.
    if (strcmp(id, device->id.text) != 0) jansson_object_set_new(record, "id", jansson_string(device->id.text));

    // This comes before the model's create, so that points made there find their stored state in
    // the record. A missing file and one that holds no JSON object both give nonzero, and a new
    // file is then written; no points exist yet, so its values and connections are empty.
    if (VirtualDevice_LoadFile(device) != 0) {
        int result = VirtualDevice_SaveFile(device, VirtualDevice_NeedSaveReason_DataChanged);
        if (result != 0) {
            LOG_ERR("VirtualDevice_SaveFile failed with error code: %d", result);
            return -2;
        }
    }
    if (model && model->create) {
        json_t* data = jansson_object_get(record, "data");
        // The data is lent to the model and is null when the record has no "data" member.
        int result = model->create(model, model->context, data, device);
        if (result != 0) {
            LOG_ERR("VirtualDevice_Initialize: create > _Model->create failed: %i", result);
            return -3;
        }
    }
    return 0;
}

int VirtualDevice_InitializePtr(VirtualDeviceModel* model, json_t* record, VirtualDevice** out) {
    if (!g_VirtualManager || !out) return -1;
    void* block = WAllocator_Calloc(sizeof(VirtualDevice));
    if (!block) return -1;
    VirtualDevice* device = new (block) VirtualDevice{};
    int result = VirtualDevice_Initialize(device, model, record);
    if (result != 0) {
        LOG_ERR("VirtualDevice_InitializePtr failed with error code: %d", result);
        // Initialize may fail after the model has already made points, so the full Dispose runs
        // before the block is freed. *out is not touched on failure.
        VirtualDevice_Dispose(device);
        WAllocator_Free(device);
        return -2;
    }
    *out = device;
    return 0;
}

// ---- the name index ----
// Names are looked up in an open-addressed table holding, for each name, the
// first point of the list that has it. It is rebuilt from the list when it
// grows and when a point leaves; without memory for it, the list is walked.

static uint32_t NameHash(const char* name, size_t length) {
    // The length is passed in so that GetPoint can hash just the part of a text before '>' without
    // copying it. The cast to uint8_t gives bytes above 127 the same hash whether char is signed
    // or not.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; i++)
        h = (h ^ (uint8_t)name[i]) * 16777619u;
    return h;
}

// The second test refuses mere prefixes: "temp" equals the first 4 characters of "temperature",
// but name[4] is 'e' and not the end. It runs only after the first 4 matched, so it never reads
// past the end of the point's name.
static bool NameIs(const VirtualPoint* point, const char* name, size_t length) {
    return strncmp(point->name, name, length) == 0 && point->name[length] == '\0';
}

// The slot holding the name, or the empty slot where it would go.
static uint32_t NameSlot(const VirtualDevice* device, const char* name, size_t length) {
    // The mask works only because the capacity is a power of two, and callers must check that it
    // is not 0. With 16 slots the mask is 15, so a probe that finds slot 15 taken goes on at (15 +
    // 1) & 15 = 0. For an absent name the loop needs an empty slot to stop at.
    const uint32_t mask = device->nameCapacity - 1;
    uint32_t i = NameHash(name, length) & mask;
    while (device->nameIndex[i] && !NameIs(device->nameIndex[i], name, length))
        i = (i + 1) & mask;
    return i;
}

// Frees only the table; the points in it belong to the list. A capacity of 0 is the mark that
// there is no table: GetPoint then walks the list and the next NameIndexAdd builds a new one.
static void NameIndexDrop(VirtualDevice* device) {
    WAllocator_Free(device->nameIndex);
    device->nameIndex = nullptr;
    device->nameCapacity = device->nameCount = 0;
}

static void NameIndexPut(VirtualDevice* device, VirtualPoint* point) {
    const size_t length = strlen(point->name);
    uint32_t i = NameSlot(device, point->name, length);
    if (device->nameIndex[i]) return; // an earlier point has the name
    device->nameIndex[i] = point;
    // Counts distinct names, not points, since a duplicate has returned above.
    device->nameCount++;
}

// Makes the table anew from the list, with room for at least `room` names.
static void NameIndexRebuild(VirtualDevice* device, size_t room) {
    // Doubling from 16 keeps the capacity a power of two and at least twice the room asked for:
    // room 8 needs 16 and gets 16, room 9 needs 18 and gets 32.
    uint32_t capacity = 16;
    while (capacity < room * 2)
        capacity *= 2;
    NameIndexDrop(device);
    // The block must come zeroed, as a null slot means empty. If the allocation fails the capacity
    // stays 0 from the drop above, which selects the list walk.
    device->nameIndex = (VirtualPoint**)WAllocator_Calloc(capacity * sizeof(VirtualPoint*));
    if (!device->nameIndex) return;
    device->nameCapacity = capacity;
    // Going in list order is what makes the first of several points with one name the one that is
    // found.
    for (LinkedList_Node* node = device->points.head; node; node = node->next)
        NameIndexPut(device, (VirtualPoint*)node->item);
}

// A point joined the end of the list.
static void NameIndexAdd(VirtualDevice* device, VirtualPoint* point) {
    // The point must be on the list already, because a rebuild collects it from there. With 16
    // slots and 8 names the ninth gives (8 + 1) * 2 = 18 > 16, so the table is rebuilt with 32.
    if (device->nameCapacity == 0 || (device->nameCount + 1) * 2 > device->nameCapacity)
        NameIndexRebuild(device, device->nameCount + 1);
    else
        NameIndexPut(device, point);
}

// Releases what the device holds but not the device's own block, and saves nothing. The name index
// goes first, so a lookup made while the points are torn down walks the list instead of meeting a
// pointer to a freed point. Each point is announced to the manager while it is still on the list,
// then unlinked, then freed.
void VirtualDevice_Dispose(VirtualDevice* device) {
    if (!device) return;
    NameIndexDrop(device);
    if (device->points.head) VirtualManager_Changed();
    while (VirtualPoint* point = (VirtualPoint*)LinkedList_GetFirst(&device->points)) {
        VirtualManager_PointLeaving(device, point);
        LinkedList_RemoveFirst(&device->points);
        VirtualPoint_DisposePtr(&point);
    }
    LinkedList_Dispose(&device->points);
    jansson_decrefp(&device->bindings);
    jansson_decrefp(&device->record);
}

void VirtualDevice_DisposePtr(VirtualDevice** device) {
    if (!device || !*device) return;
    VirtualDevice_Dispose(*device);
    WAllocator_Free(*device);
    *device = nullptr;
}

// ---- points ----

int VirtualDevice_CreatePoint(VirtualDevice* device, json_t* description, VirtualPoint** out) {
    // Takes over the caller's reference to description: each refusal up to the name check drops
    // it, and from VirtualPoint_InitializePtr on it is no longer touched here. The text in name is
    // borrowed from it, so messages using name come before the release.
    if (!g_VirtualManager || !device) {
        jansson_decref(description);
        return -1;
    }
    const char* name = js_getString(description, "name");
    if (!name) {
        LOG_DBG("VirtualDevice_CreatePoint: name not found in _Data");
        jansson_decref(description);
        return -1;
    }
    // Every point must be addressable, and its stored connections
    // ("<name>><address>") must come back to it.
    if (strnlen(name, VIRTUALPOINT_NAME_MAX + 1) > VIRTUALPOINT_NAME_MAX || strchr(name, '>')) {
        // The scan stops one past the limit, so a name of exactly VIRTUALPOINT_NAME_MAX characters
        // passes and a longer one does not. A point called "a>b" could not be found again, since
        // GetPoint cuts at the first '>' and would look for "a".
        LOG_ERR("VirtualDevice_CreatePoint(%s): point name holding '>' or longer than %u characters: %.40s",
                device->id.text, VIRTUALPOINT_NAME_MAX, name);
        jansson_decref(description);
        return -2;
    }
    const char* storedValue = nullptr;
    json_t* storedSettings = nullptr;
    // An entry is either an object with "value" and "settings" or, in the legacy form, the bare
    // value string. Both stored results are borrowed from the record and are only used for the
    // call below. With no entry both stay null.
    json_t* entry = jansson_object_get(jansson_object_get(device->record, "values"), name);
    if (jansson_is_object(entry)) {
        storedValue = js_getString(entry, "value");
        json_t* settings = jansson_object_get(entry, "settings");
        if (jansson_is_object(settings)) storedSettings = settings;
    } else if (jansson_is_string(entry)) {
        storedValue = jansson_string_value(entry);
        // Raises the reason and never lowers it; a later work pass then saves, and that save
        // writes the entry in the object form.
        if (device->saveReason < VirtualDevice_NeedSaveReason_DataChanged)
            device->saveReason = VirtualDevice_NeedSaveReason_DataChanged;
        LOG_DBG("VirtualDevice_CreatePoint: Migrating legacy value for point %s: %s", name, storedValue);
    } else if (entry) {
        LOG_WRN("VirtualDevice_CreatePoint: Unexpected entry type for point %s", name);
    }
    VirtualPoint* point = nullptr;
    int result = VirtualPoint_InitializePtr(device, description, storedValue, storedSettings, &point);
    if (result != 0) {
        LOG_ERR("VirtualPoint_InitializePtr failed with error code: %d", result);
        return -2;
    }
    if (LinkedList_AddLast(&device->points, point) != 0) {
        VirtualPoint_DisposePtr(&point);
        return -2;
    }
    // Must follow the list insertion, because the index may be rebuilt from the list.
    NameIndexAdd(device, point);
    VirtualManager_Changed();
    // Stored connections whose point did not exist earlier were skipped, so the whole list is
    // tried again now that this point can be found. The result is ignored: the point stands even
    // if nothing connects. The list owns the point, and *out only borrows it.
    VirtualDevice_ConnectPoints(device);
    if (out) *out = point;
    return 0;
}

int VirtualDevice_DestroyPoint(VirtualDevice* device, VirtualPoint** slot) {
    if (!g_VirtualManager || !device || !slot || !*slot) return -1;
    VirtualManager_PointLeaving(device, *slot); // nothing for a point not on the list
    // A point that is not on this device's list is refused here, before anything is freed. The
    // index is rebuilt between this removal and the disposal, so it never holds a pointer to the
    // freed point.
    if (!LinkedList_Remove(&device->points, *slot)) return -1;
    VirtualManager_Changed();
    // The next point of the same name, if any, becomes the one found.
    NameIndexRebuild(device, device->nameCount);
    VirtualPoint_DisposePtr(slot);
    return 0;
}

// Accepts a plain name or a stored connection text: for "temp>x" the mark is at offset 4, so only
// "temp" is compared. Returns 0 when found and 1 otherwise, a null name included, and out may be
// null to test for existence. The table and the list walk give the same answer, the first point
// with the name.
int VirtualDevice_GetPoint(VirtualDevice* device, const char* name, VirtualPoint** out) {
    if (!g_VirtualManager || !device || !name) return 1;
    const char* mark = strchr(name, '>');
    size_t length = mark ? (size_t)(mark - name) : strlen(name);
    if (device->nameCapacity) {
        VirtualPoint* point = device->nameIndex[NameSlot(device, name, length)];
        if (!point) return 1;
        if (out) *out = point;
        return 0;
    }
    for (LinkedList_Node* node = device->points.head; node; node = node->next) {
        VirtualPoint* point = (VirtualPoint*)node->item;
        if (NameIs(point, name, length)) {
            if (out) *out = point;
            return 0;
        }
    }
    return 1;
}

int VirtualDevice_ConnectPoints(VirtualDevice* device) {
    if (!g_VirtualManager || !device) return 0;
    int made = 0;
    json_t* connections = jansson_object_get(device->record, "connections");
    size_t index;
    json_t* item;
    jansson_array_foreach(connections, index, item) {
        const char* text = jansson_string_value(item);
        const char* mark = text ? strchr(text, '>') : nullptr;
        VirtualPoint* point = nullptr;
        // Skips entries that are not strings, have no '>' or name a point that is not there yet;
        // they stay in the record for a later call. The address is all that follows the first '>',
        // so it may itself contain that character.
        if (!mark || VirtualDevice_GetPoint(device, text, &point) != 0) continue;
        if (VirtualPoint_Connect(point, mark + 1) == 0) made++;
    }
    LOG_DBG("%s: %i new connections made", device->id.text, made);
    return made;
}

int VirtualDevice_ConnectPoint(VirtualDevice* device, const char* pointName, const char* address) {
    if (!g_VirtualManager || !device) return -1;
    LOG_DBG("VirtualDevice_ConnectPoint: %s > %s", pointName ? pointName : "", address ? address : "");
    VirtualPoint* point = nullptr;
    // GetPoint answers 1 for a null name, so pointName needs no check of its own here.
    if (VirtualDevice_GetPoint(device, pointName, &point) != 0) return -1;
    return VirtualPoint_Connect(point, address);
}

int VirtualDevice_DisconnectPoint(VirtualDevice* device, const char* pointName, const char* address) {
    if (!g_VirtualManager || !device) return -1;
    LOG_DBG("VirtualDevice_DisconnectPoint: %s > %s", pointName ? pointName : "", address ? address : "");
    VirtualPoint* point = nullptr;
    if (VirtualDevice_GetPoint(device, pointName, &point) != 0) return -1;
    return VirtualPoint_Disconnect(point, address);
}

// The device is only checked for null; the manager does the work from the other arguments. The
// answer without a manager or device differs between the three forwarders: -4 here, -1 from
// PointUpdate and 1 from ReceivePoint.
int VirtualDevice_TransmitPoint(VirtualDevice* device, VirtualPoint* point, const char* address,
                                const ComValue* value) {
    if (!g_VirtualManager || !device) return -4;
    return VirtualManager_TransmitPoint(point, address, value);
}

int VirtualDevice_PointUpdate(VirtualDevice* device, VirtualPoint* point, int unused, const ComValue* value) {
    if (!g_VirtualManager || !device) return -1;
    return VirtualManager_PointUpdate(point, unused, value);
}

int VirtualDevice_ReceivePoint(VirtualDevice* device, const char* address, ComValue* out) {
    if (!g_VirtualManager || !device) return 1;
    return VirtualManager_ReceivePoint(address, out);
}

// ---- files ----

int VirtualDevice_LoadFile(VirtualDevice* device) {
    // Merges only connections, values and bindings into the record; other members of the file,
    // "data" among them, are not taken over. A member of the wrong JSON type is skipped and the
    // record keeps its own. Returns 0 once a JSON object was read, else 1 with the record
    // unchanged.
    if (!g_VirtualManager || !device || !device->record) return 1;
    char path[FILE_PATH_MAX];
    DevicePath(device, path, sizeof path);
    if (!File_Exist(path)) return 1;
    json_error_t error{};
    json_t* file = jansson_load_file(path, 0, &error);
    if (!jansson_is_object(file)) {
        jansson_decref(file);
        return 1;
    }
    json_t* connections = jansson_object_get(file, "connections");
    if (jansson_is_array(connections)) jansson_object_set(device->record, "connections", connections);
    json_t* values = jansson_object_get(file, "values");
    if (jansson_is_object(values)) jansson_object_set(device->record, "values", values);
    json_t* bindings = jansson_object_get(file, "bindings");
    if (jansson_is_object(bindings)) {
        jansson_object_set(device->record, "bindings", bindings);
        // The device's own reference has to follow the record, because the next save copies
        // device->bindings back over the record's member.
        VirtualDevice_SetBindingsRef(device, bindings);
    }
    // The record took its own references to the merged members, so they outlive the file object.
    jansson_decref(file);
    return 0;
}

// The value a point keeps in the file: what arrived for an input, what it
// holds for an output.
static const ComValue* StoredValue(const VirtualPoint* point) {
    return point->direction == VIRTUALPOINT_DIRECTION_OUTPUT ? &point->value : &point->received;
}

// Every point's "values" entry {"value", "settings"} into `values`, and one
// "<point>><address>" text per used connection slot onto `connections`.
static void PutPointState(VirtualDevice* device, json_t* values, json_t* connections) {
    // Room for the longest name and address, plus one byte for '>' and one for the terminator.
    char text[VIRTUAL_ADDRESS_MAX + VIRTUALPOINT_NAME_MAX + 2];
    for (LinkedList_Node* node = device->points.head; node; node = node->next) {
        VirtualPoint* point = (VirtualPoint*)node->item;
        jansson_object_set_new(values, point->name,
                               jansson_pack("{s:s, s:O}", "value", ComValue_ToString(StoredValue(point)),
                                            "settings", point->settings));
        for (const char* slot : point->connections) {
            if (!slot) continue;
            snprintf(text, sizeof text, "%s>%s", point->name, slot);
            jansson_array_append_new(connections, jansson_string(text));
        }
    }
}

static void RebuildFromPoints(VirtualDevice* device) {
    // A new record gets "values" ahead of "connections".
    json_t* values = jansson_object();
    // The values start out empty, so entries of points no longer on the list vanish from the
    // record with a save, and the connections below are cleared likewise. CarryLiveState is the
    // variant that keeps them.
    jansson_object_set(device->record, "values", values);
    json_t* connections = jansson_object_get(device->record, "connections");
    if (jansson_is_array(connections)) {
        jansson_array_clear(connections);
    } else {
        connections = jansson_array();
        jansson_object_set_new(device->record, "connections", connections);
    }
    PutPointState(device, values, connections);
    jansson_decref(values);
    // device->bindings is the authority and the record's member is brought into line with it,
    // which includes removing the member when the device has none.
    if (device->bindings)
        jansson_object_set(device->record, "bindings", device->bindings);
    else
        jansson_object_del(device->record, "bindings");
}

// The live points' values and connections into the record, as a save
// writes them, where entries of points that are not there stay: what the
// model rebuilds at a commit is the state of now, not of the last save.
static void CarryLiveState(VirtualDevice* device) {
    json_t* values = jansson_object_get(device->record, "values");
    if (!jansson_is_object(values)) {
        values = jansson_object();
        jansson_object_set_new(device->record, "values", values);
    }
    json_t* connections = jansson_object_get(device->record, "connections");
    // Collects the connections whose point is not live. Those of live points are left out because
    // PutPointState appends their present ones: copying them too would list them twice and bring
    // back ones since disconnected. With "temp" live, "temp>x" is dropped and "old>y" kept.
    json_t* kept = jansson_array();
    if (jansson_is_array(connections)) {
        for (size_t i = 0; i < jansson_array_size(connections); i++) {
            json_t* entry = jansson_array_get(connections, i);
            const char* text = jansson_string_value(entry);
            bool live = false;
            for (LinkedList_Node* node = device->points.head; text && node && !live; node = node->next) {
                const char* name = ((VirtualPoint*)node->item)->name;
                size_t n = strlen(name);
                // The '>' test keeps "temp" from claiming an entry of another point such as
                // "temp2>x".
                live = strncmp(text, name, n) == 0 && text[n] == '>';
            }
            if (!live) jansson_array_append(kept, entry);
        }
    }
    // Replacing the member releases the old array, but kept holds its own references to the
    // entries it took. The record owns kept from here on, and the next line still fills it through
    // the borrowed pointer.
    jansson_object_set_new(device->record, "connections", kept);
    PutPointState(device, values, kept);
}

// A shallow copy of the record without "data" (members in the same order).
static json_t* WithoutData(json_t* record) {
    // The members are shared with the record; only the copy loses "data", so the record itself
    // must not be used for the deletion.
    json_t* copy = jansson_copy(record);
    if (copy) jansson_object_del(copy, "data");
    return copy;
}

// queued: the file goes to the write-back writer (a pass's own save) instead
// of being written in place.
static int SaveFile(VirtualDevice* device, uint32_t reason, bool queued) {
    if (!g_VirtualManager || !device) return -2;
    // None is not a reason to save and is refused with -1, as is anything above DataChanged.
    if (reason < VirtualDevice_NeedSaveReason_ValueChanged || reason > VirtualDevice_NeedSaveReason_DataChanged)
        return -1;
    if (!device->record) return -2;
    LOG_INF("VirtualDevice_SaveFile(%s): Saving device %s", VirtualDevice_NeedSaveReason_ToString(reason),
            device->id.text);
    RebuildFromPoints(device);
    bool dataHeld = device->model && device->model->dataHeld;
    // Either branch yields one reference that the decref below drops. For a model with dataHeld
    // the file is written without "data" while the record keeps it. A failed copy leaves null and
    // ends in -3.
    json_t* written = dataHeld ? WithoutData(device->record) : jansson_incref(device->record);
    char path[FILE_PATH_MAX];
    DevicePath(device, path, sizeof path);
    int result = !written ? -1
                 : queued ? jansson_queue_file(written, path, JSON_INDENT(1), VIRTUALDEVICE_FILE_MODE)
                          : jansson_dump_file(written, path, JSON_INDENT(1), VIRTUALDEVICE_FILE_MODE);
    jansson_decref(written);
    if (result != 0) {
        LOG_DBG("jansson_dump_file: %i", result);
        return -3;
    }
    // The reasons are cleared only after the write or the queueing has succeeded, so after a
    // failure those already set remain for the next work pass. The points' reasons are cleared
    // too, as this save covered them all; otherwise the next pass would save again.
    device->saveReason = VirtualDevice_NeedSaveReason_None;
    for (LinkedList_Node* node = device->points.head; node; node = node->next)
        ((VirtualPoint*)node->item)->saveReason = VirtualDevice_NeedSaveReason_None;
    device->lastSave = SystemMonotonicMS();
    // The data may hold a device's login: the log line leaves it out.
    if (NLog_ShouldLog(NLOG_INF, LOG_TAG)) {
        json_t* shown = WithoutData(device->record);
        char* text = Compact(shown);
        LOG_INF("Saved device %s with data: %s", device->id.text, text ? text : "null");
        jansson_free_text(text);
        jansson_decref(shown);
    }
    return 0;
}

// Writes in place, so the result tells whether the write succeeded. CommitData depends on this
// before it gives up the staged file.
int VirtualDevice_SaveFile(VirtualDevice* device, uint32_t reason) {
    return SaveFile(device, reason, false);
}

// Removes just the device file, and a file that is already gone counts as success. The staged file
// and the device in memory stay.
int VirtualDevice_Delete(VirtualDevice* device) {
    if (!g_VirtualManager || !device) return -1;
    char path[FILE_PATH_MAX];
    DevicePath(device, path, sizeof path);
    if (!File_Exist(path)) return 0;
    int result = File_Remove(path);
    if (result != 0) {
        LOG_ERR("VirtualDevice_Delete: Failed to remove file %s with error code: %d", path, result);
        return -1;
    }
    return 0;
}

// ---- data, staged edits, bindings ----

static json_t* LoadStaged(const VirtualDevice* device, const char* path) {
    (void)device;
    json_error_t error{};
    json_t* staged = jansson_load_file(path, 0, &error);
    if (jansson_is_object(staged)) return staged;
    jansson_decref(staged);
    return nullptr;
}

// Returns a new object that the caller must release: the staged edit if there is a usable one,
// otherwise a copy of the record's data. The member "commited" (spelled so) tells which: false for
// staged, true for the record's.
json_t* VirtualDevice_GetData(VirtualDevice* device) {
    if (!g_VirtualManager || !device) return nullptr;
    char path[FILE_PATH_MAX];
    StagedPath(device, path, sizeof path);
    if (File_Exist(path)) {
        if (json_t* staged = LoadStaged(device, path)) {
            jansson_object_set_new(staged, "commited", jansson_false());
            return staged;
        }
        // An unusable staged file is removed, and the call goes on to the committed data instead
        // of failing.
        File_Remove(path);
        LOG_ERR("VirtualDevice_GetData: Failed to load save file for device %s, deleting save file",
                device->id.text);
    }
    json_t* data = jansson_object_get(device->record, "data");
    if (!data) return nullptr;
    // The copy is deep, so neither the flag set below nor changes by the caller reach the record.
    json_t* copy = jansson_deep_copy(data);
    if (!jansson_is_object(copy)) {
        jansson_decref(copy);
        LOG_ERR("VirtualDevice_GetData: Failed to copy data for device %s", device->id.text);
        return nullptr;
    }
    jansson_object_set_new(copy, "commited", jansson_true());
    return copy;
}

// Replaces any earlier staged edit. The running device and its record stay as they are until
// CommitData.
int VirtualDevice_SetData(VirtualDevice* device, const json_t* data) {
    if (!g_VirtualManager || !device || !data) return -1;
    char path[FILE_PATH_MAX];
    StagedPath(device, path, sizeof path);
    int result = jansson_dump_file(data, path, JSON_INDENT(1), VIRTUALDEVICE_FILE_MODE);
    if (result != 0) {
        LOG_DBG("jansson_dump_file: %i", result);
        return -1;
    }
    return 0;
}

// Returns -1 with nothing staged, -2 for an unusable staged file (which is removed), -3 if the
// model's destroy fails, -4 if its create refuses the new data and -5 if the device file cannot be
// written. After -3, -4 and -5 the staged file is still there, so the commit can be tried again.
int VirtualDevice_CommitData(VirtualDevice* device) {
    if (!g_VirtualManager || !device) return -1;
    const char* id = device->id.text;
    char path[FILE_PATH_MAX];
    StagedPath(device, path, sizeof path);
    if (!File_Exist(path)) {
        LOG_DBG("VirtualDevice_CommitData: No save file found for device %s", id);
        return -1;
    }
    json_t* fresh = LoadStaged(device, path);
    if (!fresh) {
        LOG_ERR("VirtualDevice_CommitData: Failed to load save file for device %s", id);
        File_Remove(path);
        return -2;
    }
    VirtualDeviceModel* model = device->model;
    // Has to run before destroy: once the model has taken its points down, their present values
    // and connections could no longer be read from them. Points made by the create below pick them
    // up from the record.
    CarryLiveState(device);
    if (model && model->destroy) {
        int result = model->destroy(model->context, id);
        if (result != 0) {
            LOG_ERR("VirtualDevice_CommitData: Model destroy function failed for device %s with error code: %d", id,
                    result);
            jansson_decref(fresh);
            return -3;
        }
    }
    if (model && model->create) {
        int result = model->create(model, model->context, fresh, device);
        if (result != 0) {
            LOG_ERR("VirtualDevice_CommitData: Model create failed for device %s with error code: %d", id, result);
            LOG_DBG("Restoring old data for device %s", id);
            // The record still holds the old data here, because "data" is replaced only after
            // create has succeeded. The result is -4 whether or not this restoring works.
            if (json_t* old = jansson_object_get(device->record, "data")) {
                result = model->create(model, model->context, old, device);
                if (result != 0)
                    LOG_ERR("VirtualDevice_CommitData: Restore create also failed for device %s with error code: %d",
                            id, result);
            }
            jansson_decref(fresh);
            return -4;
        }
    }
    // The extra reference keeps the old data alive when the next line replaces it in the record,
    // so that a failed save can put it back. That same line hands fresh over to the record, which
    // is why it is not released afterwards.
    json_t* old = jansson_incref(jansson_object_get(device->record, "data"));
    jansson_object_set_new(device->record, "data", fresh);
    int result = VirtualDevice_SaveFile(device, VirtualDevice_NeedSaveReason_DataChanged);
    if (result != 0) {
        LOG_ERR("VirtualDevice_CommitData: VirtualDevice_SaveFile failed with error code: %d", result);
        // The reference held in old goes back to the record, so this path has no release of its
        // own. If there was no data before, the new member is removed.
        if (old)
            jansson_object_set_new(device->record, "data", old);
        else
            jansson_object_del(device->record, "data");
        json_t* restored = jansson_object_get(device->record, "data");
        // The model is running with the new data by now, so it is taken down and made again from
        // the restored data. Failures here are only logged.
        if (model && model->destroy) {
            int rc = model->destroy(model->context, id);
            if (rc != 0)
                LOG_ERR("VirtualDevice_CommitData: Rollback destroy failed for device %s with error code: %d", id, rc);
        }
        if (model && model->create && restored) {
            int rc = model->create(model, model->context, restored, device);
            if (rc != 0)
                LOG_ERR("VirtualDevice_CommitData: Rollback create failed for device %s with error code: %d", id, rc);
        }
        return -5;
    }
    jansson_decref(old);
    // The staged edit goes last, once the device file has been written.
    File_Remove(path);
    return 0;
}

// Changes only the device's reference; the record follows at the next save. The new object is
// retained before the old one is released, so passing the object already held does not free it in
// between. Null clears the bindings.
void VirtualDevice_SetBindingsRef(VirtualDevice* device, json_t* bindings) {
    if (!g_VirtualManager || !device) return;
    json_t* previous = device->bindings;
    device->bindings = jansson_incref(bindings);
    jansson_decref(previous);
}

// The caller keeps its own reference. The new bindings stay in effect even when the save fails and
// its error is returned.
int VirtualDevice_SetBindings(VirtualDevice* device, json_t* bindings) {
    if (!g_VirtualManager || !device) return -2;
    VirtualDevice_SetBindingsRef(device, bindings);
    return VirtualDevice_SaveFile(device, VirtualDevice_NeedSaveReason_DataChanged);
}

// The result is borrowed and lasts only while the device holds these bindings; a caller that keeps
// it longer needs its own reference.
json_t* VirtualDevice_GetBindings(VirtualDevice* device) {
    return g_VirtualManager && device ? device->bindings : nullptr;
}

// ---- work and hash ----

uint8_t VirtualDevice_WorkBegin(VirtualDevice* device, uint64_t now) {
    if (!g_VirtualManager || !device) return VirtualDevice_NeedSaveReason_None;
    // With no save yet, the waiting time for value changes starts at the first pass. As SaveFile
    // stamps lastSave from SystemMonotonicMS, now must come from the same clock.
    if (device->lastSave == 0) device->lastSave = now;
    return device->saveReason;
}

void VirtualDevice_WorkEnd(VirtualDevice* device, uint64_t now, uint8_t reason) {
    if (!g_VirtualManager || !device) return;
    // Read again because the device's reason may have risen since WorkBegin returned it.
    if (device->saveReason > reason) reason = device->saveReason;
    if (reason == VirtualDevice_NeedSaveReason_None) return;
    // Reasons below ValueWritten wait until the interval since the last save is over: with
    // lastSave at 10000, the first pass to save is the one at 10000 + VIRTUALDEVICE_VALUE_SAVE_MS.
    // The reason is not cleared by waiting, so a later pass finds it again.
    if (reason < VirtualDevice_NeedSaveReason_ValueWritten && now < device->lastSave + VIRTUALDEVICE_VALUE_SAVE_MS)
        return;
    int result = SaveFile(device, reason, true);
    LOG_DBG("result of save: %d", result);
}

void VirtualDevice_Work(VirtualDevice* device, uint64_t now) {
    if (!g_VirtualManager || !device) return;
    uint8_t reason = VirtualDevice_WorkBegin(device, now);
    for (LinkedList_Node* node = device->points.head; node; node = node->next) {
        VirtualPoint* point = (VirtualPoint*)node->item;
        // The loop reads node->next after this call, so a point's work must not take that point
        // off the list.
        VirtualPoint_Work(point, now);
        if (point->saveReason > reason) reason = point->saveReason;
    }
    VirtualDevice_WorkEnd(device, now, reason);
}

// The hash covers what describes the points, including settings and connections, but not their
// current values, so a value change leaves it alone. Keys are sorted in the dump, so the order of
// members does not matter, while the order of points and of connection slots does.
void VirtualDevice_RecomputeHash(VirtualDevice* device) {
    if (!g_VirtualManager || !device) return;
    json_t* list = jansson_array();
    for (LinkedList_Node* node = device->points.head; node; node = node->next) {
        VirtualPoint* point = (VirtualPoint*)node->item;
        json_t* connections = jansson_array();
        for (const char* slot : point->connections)
            if (slot) jansson_array_append_new(connections, jansson_string(slot));
        // Missing settings hash the same as an empty object. The "o" format in the pack below
        // takes over this reference and that of connections, so neither is released here.
        json_t* settings = point->settings ? jansson_deep_copy(point->settings) : jansson_object();
        jansson_array_append_new(
            list, jansson_pack("{s:s, s:i, s:i, s:s, s:b, s:o, s:o}", "name", point->name, "direction",
                               (json_int_t)point->direction, "type", (json_int_t)point->value.type, "unit",
                               point->unit, "isPulse", point->pulse.type != COMVALUE_NONE, "settings", settings,
                               "connections", connections));
    }
    char* text = Compact(list, JSON_SORT_KEYS);
    device->pointHash = text ? crc32(0, text, (uint32_t)strlen(text)) : 0;
    // Cleared even when the dump failed, so a hash of 0 then stands until the next invalidation.
    device->hashStale = 0;
    jansson_free_text(text);
    jansson_decref(list);
}

uint32_t VirtualDevice_GetHash(VirtualDevice* device) {
    if (!g_VirtualManager || !device) return 0;
    if (device->hashStale) VirtualDevice_RecomputeHash(device);
    return device->pointHash;
}

// Only sets the mark, so many changes in a row cost one recomputation, at the next GetHash.
void VirtualDevice_InvalidateHash(VirtualDevice* device) {
    if (!g_VirtualManager || !device) return;
    device->hashStale = 1;
}
