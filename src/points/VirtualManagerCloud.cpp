// VirtualManagerCloud: the methods of the sub-session "STRING(VirtualDevice)"
// (one table, each row a method with the trust it needs) and the point-update
// queue with its pump. The queue lives in the manager's record; the pump runs
// from the callers of VirtualManager_EnqueueUpdate, from the "REMOVED" events
// of the updates it sent, from the manager's work pass, and from its own
// priority task while the send spacing alone holds an entry back.
#include "points/VirtualManagerCloud.h"

#include <cstdio>
#include <cstring>

#include "Libs/File.h"
#include "Libs/jansson.h"
#include "Libs/uuid.h"
#include "core/ComValue.h"
#include "core/NLog.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"
#include "wcom/CloudClient.h"
#include "wcom/wComSession.h"
#include "wcom/wComTransport.h"

// Answers method calls on the virtual devices and sends point updates to the cloud at a limited
// pace. An incoming call is checked and matched by name against kMethods, then runs with a Call
// that carries the manager, the message, its parameters and the reply slot. A method returns a
// code and, where it has something to say, puts JSON into the reply. Outgoing updates are held in
// a ring with a hash index beside it, where a newer value for a waiting address overwrites the
// older one. VirtualManager_EnqueueUpdate just stores; sending happens in
// VirtualManager_PumpUpdates, so a caller has to run the pump afterwards.
// VirtualManagerCloud_Start must have built the ring before updates are kept, and
// VirtualManagerCloud_Stop discards it.
static const char LOG_TAG[] = "VirtualManager";

// Replaceable create and send functions. A member left null makes SendHead use the wComSession
// function instead, and the choice is made anew for each send.
VirtualManagerCloud_Platform g_VirtualManagerCloud_Platform;

// ---- reply helpers ----

static int Answer(json_t** reply, int code, json_t* data) {
    *reply = data;
    // The reply takes over the reference to the data, so callers hand in a value they own and do
    // not release it afterwards.
    return code;
}
static int AnswerText(json_t** reply, int code, const char* text) {
    return Answer(reply, code, jansson_string(text));
}
static int AnswerEmpty(json_t** reply, int code) {
    return Answer(reply, code, jansson_object());
}

// A "missing" text member is absent or not a string.
static const char* Text(const json_t* params, const char* name) {
    return js_getString(params, name);
}

// Lower-case hex without prefix or leading zeros, so 0x0000AB12 becomes "ab12". Heartbeat prints
// its hashes in the same form and compares them as text, so the two formats must stay equal.
static json_t* HashText(uint32_t hash) {
    char text[16];
    snprintf(text, sizeof text, "%x", hash);
    return jansson_string(text);
}

// The result is a separate value the caller owns, so putting it in a reply does not tie the reply
// to the point's own settings. Null input, or a copy that fails, gives {}.
static json_t* CopyOrEmpty(const json_t* object) {
    json_t* copy = object ? jansson_deep_copy(object) : nullptr;
    return copy ? copy : jansson_object();
}

// A device named by a UUID text from a call, looked up in its canonical
// form; null for a text that is not exactly a UUID.
static VirtualDevice* DeviceOf(const char* idText) {
    if (!uuid_Validate(idText)) return nullptr;
    ::uuid id;
    uuid_Parse(&id, idText);
    return VirtualManager_FindDevice(&id);
}

// The caller owns the array. A device without points gives [] rather than null.
static json_t* PointsOf(const VirtualDevice* device) {
    json_t* points = jansson_array();
    for (LinkedList_Node* node = device->points.head; node; node = node->next)
        jansson_array_append_new(points, VirtualPoint_GetData((VirtualPoint*)node->item));
    return points;
}

static const char* NameOf(const VirtualDevice* device) {
    // The fallback covers a name that is absent or not a string; an empty name is passed on as it
    // is.
    const char* name = js_getString(device->record, "name");
    return name ? name : VIRTUALMANAGER_NO_NAME;
}
static const char* TypeOf(const VirtualDevice* device) {
    const char* type = js_getString(device->record, "type");
    return type ? type : VIRTUALMANAGER_MODEL_TYPE_DEVICE;
}

// {"id", "type", "model" (the record's), "name", "points"}: the answer of
// "create" and of "get" with "type" "device".
static json_t* DeviceDescription(const VirtualDevice* device) {
    const char* model = js_getString(device->record, "model");
    // "s:s?" turns a missing model into JSON null. The other values are plain "s", for which a
    // null would fail the whole pack, hence the fallbacks in TypeOf and NameOf.
    json_t* description = jansson_pack("{s:s, s:s, s:s?, s:s}", "id", device->id.text, "type", TypeOf(device),
                                       "model", model, "name", NameOf(device));
    if (description) jansson_object_set_new(description, "points", PointsOf(device));
    return description;
}

// ---- secret data keys ----

// The replies show a secret data value as the mask (only a value that is set).
static void MaskSecrets(const VirtualDeviceModel* model, json_t* data) {
    // The data is altered in place. A model without a key list has nothing to hide.
    if (!model || !model->secretKeys || !jansson_is_object(data)) return;
    // The key list ends with a null pointer, not with a count.
    for (const char* const* key = model->secretKeys; *key; key++) {
        json_t* value = jansson_object_get(data, *key);
        // Absent, null and empty values stay as they are, so a viewer can tell a secret that was
        // never set from one that is hidden.
        if (!value || jansson_is_null(value) || (jansson_is_string(value) && !*jansson_string_value(value)))
            continue;
        jansson_object_set_new(data, *key, jansson_string(VIRTUALMANAGER_SECRET_MASK));
    }
}

// A secret that comes back as the mask keeps the value stored before
// (`stored`, the data as it stands; none: the key is dropped).
static void KeepSecrets(const VirtualDeviceModel* model, json_t* data, const json_t* stored) {
    // Counterpart of MaskSecrets: a viewer can read the data, change another member and send
    // everything back without knowing the secret. It must run before the data is stored, or the
    // mask itself would become the secret.
    if (!model || !model->secretKeys || !jansson_is_object(data)) return;
    for (const char* const* key = model->secretKeys; *key; key++) {
        const char* given = js_getString(data, *key);
        // Any text other than the mask is taken as the new value. An empty string therefore clears
        // the secret.
        if (!given || strcmp(given, VIRTUALMANAGER_SECRET_MASK) != 0) continue;
        // A null `stored` yields null here, which leads to the branch that drops the key.
        json_t* old = jansson_object_get(stored, *key);
        if (old)
            jansson_object_set(data, *key, old);
        else
            jansson_object_del(data, *key);
    }
}

// ---- bounds of what a call may store ----

// Nesting levels of a value ({} is 1, {"a": []} is 2, a scalar 0), counted
// no further than one past `limit`.
static int Depth(const json_t* value, int limit) {
    // The limit also bounds the recursion, so a very deep value costs no more stack than one just
    // past the limit. With limit 1, {"a": [[]]} gives 2: the inner array is met with limit 0 and
    // returns 1 without being opened, and the object adds its own level.
    if (!jansson_is_object(value) && !jansson_is_array(value)) return 0;
    if (limit <= 0) return 1;
    int deepest = 0;
    if (jansson_is_object(value)) {
        const char* key;
        json_t* member;
        json_object_foreach((json_t*)value, key, member) {
            int d = Depth(member, limit - 1);
            if (d > deepest) deepest = d;
            // One member this deep already puts the result past the limit, so the remaining
            // members cannot change the verdict.
            if (deepest >= limit) break;
        }
    } else {
        size_t i;
        json_t* item;
        jansson_array_foreach(value, i, item) {
            int d = Depth(item, limit - 1);
            if (d > deepest) deepest = d;
            if (deepest >= limit) break;
        }
    }
    return deepest + 1;
}

// True when the value, placed `level` levels deep in its file, reads back
// through the JSON reader: nesting and compact size within its bounds.
static bool Storable(const json_t* value, int level, const char* what) {
    // The levels above the value use up part of the reader's depth. A whole record is checked at
    // level 0, while "data" or "bindings" inside it is checked at level 1 and has one level less.
    int room = VIRTUALMANAGER_JSON_DEPTH_MAX - level;
    if (Depth(value, room) > room) {
        LOG_ERR("VirtualManager_JSON_Received: %s nests deeper than %d levels, refused", what, room);
        return false;
    }
    // Compact form is what the size bound is measured in; the text is made for its length alone
    // and freed at once.
    char* text = jansson_dumps(value, JSON_COMPACT | JSON_ENCODE_ANY);
    // A dump that fails counts as SIZE_MAX and is refused by the size check below.
    size_t length = text ? strlen(text) : SIZE_MAX;
    jansson_free_text(text);
    if (length > ComMessage_JSON_MAX_LENGTH) {
        LOG_ERR("VirtualManager_JSON_Received: %s is larger than %u bytes, refused", what,
                ComMessage_JSON_MAX_LENGTH);
        return false;
    }
    return true;
}

// ---- methods ----

struct Call {
    // A Call lives on the stack of VirtualManager_JSON_Received for the length of one method. Its
    // pointers are borrowed, so a method copies what it wants to keep or alter.
    VirtualManager* m;
    ComMessage* message;
    json_t* params;
    // The caller's slot for the answer. Methods that return a bare code leave it untouched.
    json_t** reply;
    // Time of the transport event that brought the call; Heartbeat stores it as the last sign of a
    // viewer.
    uint64_t now;
};

static int List(Call& c) {
    json_t* devices = jansson_array();
    for (LinkedList_Node* node = c.m->devices.head; node; node = node->next) {
        VirtualDevice* device = (VirtualDevice*)node->item;
        // "model" is an empty string for a device without a model, as a null would fail the pack.
        json_t* entry = jansson_pack("{s:s, s:s, s:s, s:s}", "id", device->id.text, "type", TypeOf(device),
                                     "model", device->model ? device->model->key : "", "name", NameOf(device));
        if (entry) jansson_object_set_new(entry, "pointHash", HashText(VirtualDevice_GetHash(device)));
        jansson_array_append_new(devices, entry);
    }
    json_t* data = jansson_object();
    // "hash" and "pointsHash" are the pair a viewer sends back with "heartbeat" to learn whether
    // its list is still current.
    jansson_object_set_new(data, "hash", HashText(VirtualManager_GetHash()));
    jansson_object_set_new(data, "pointsHash", HashText(VirtualManager_GetCombinedPointsHash()));
    jansson_object_set_new(data, "devices", devices);
    return Answer(c.reply, 0, data);
}

static int Heartbeat(Call& c) {
    c.m->heartbeat = c.now ? c.now : 1; // 0 means "no viewer"
    char hash[16], pointsHash[16];
    snprintf(hash, sizeof hash, "%x", VirtualManager_GetHash());
    snprintf(pointsHash, sizeof pointsHash, "%x", VirtualManager_GetCombinedPointsHash());
    const char* givenHash = Text(c.params, "hash");
    const char* givenPoints = Text(c.params, "pointsHash");
    // Both hashes must be given and equal. A missing one is no error: the call still succeeds,
    // with "match" false and the current hashes in the reply.
    bool match = givenHash && givenPoints && strcmp(givenHash, hash) == 0 && strcmp(givenPoints, pointsHash) == 0;
    return Answer(c.reply, 0,
                  jansson_pack("{s:i, s:s, s:s, s:s, s:b}", "version", 1, "status", "alive", "hash", hash,
                               "pointsHash", pointsHash, "match", match));
}

static int Points(Call& c) {
    const char* cmd = Text(c.params, "cmd");
    if (!cmd) return AnswerEmpty(c.reply, -1);
    // A command other than "get" is answered with this empty array and code 0; a missing one gives
    // -1.
    json_t* list = jansson_array();
    if (strcmp(cmd, "get") == 0) {
        for (LinkedList_Node* node = c.m->devices.head; node; node = node->next) {
            VirtualDevice* device = (VirtualDevice*)node->item;
            for (LinkedList_Node* p = device->points.head; p; p = p->next)
                jansson_array_append_new(list, jansson_pack("{s:s, s:s}", "id", device->id.text, "name",
                                                            ((VirtualPoint*)p->item)->name));
        }
    }
    return Answer(c.reply, 0, list);
}

// ---- "point" ----

static json_t* ReceivedAndSettings(const VirtualPoint* point) {
    // Reports the received value, unlike the "get" command of Point, which reports point->value.
    json_t* data = jansson_pack("{s:s}", "value", ComValue_ToString(&point->received));
    if (data) jansson_object_set_new(data, "settings", CopyOrEmpty(point->settings));
    return data;
}

static int PointWrite(Call& c, VirtualPoint* point) {
    const char* text = Text(c.params, "value");
    if (!text) return AnswerText(c.reply, -1, "Value missing!");
    ComValue value;
    // Text that does not parse gives -1; text that parses but has no type gives -2. Both carry the
    // same message, so the code alone tells them apart.
    if (ComValue_Parse(text, &value) <= 0) return AnswerText(c.reply, -1, "Invalid value!");
    if (value.type == COMVALUE_NONE) return AnswerText(c.reply, -2, "Invalid value!");
    if (VirtualPoint_WriteValue(point, &value) != 0) return AnswerText(c.reply, 1, "Failed to write value!");
    // The reply shows the point's received value after the write, not the text that was sent.
    return Answer(c.reply, 0, jansson_pack("{s:s}", "value", ComValue_ToString(&point->received)));
}

// Shared by "set" and "pulse". Settings are stored first and the value is delivered after them, so
// the point handles the value with its new settings in place.
static int PointSet(Call& c, VirtualPoint* point, bool pulse) {
    json_t* settings = jansson_object_get(c.params, "settings");
    if (settings && !jansson_is_object(settings)) return AnswerText(c.reply, -7, "Settings must be an object!");
    const char* text = Text(c.params, "value");
    ComValue value;
    // `value` is filled by a successful parse alone, so later reads of it depend on this flag.
    bool parsed = text && ComValue_Parse(text, &value) > 0;
    // "set" needs a value or settings, and a value given must parse. "pulse" skips these checks
    // and goes on without a usable value. They run before anything is stored, so a bad value
    // leaves the settings as they were.
    if (!pulse) {
        if (!text && !settings) return AnswerText(c.reply, -5, "Value missing!");
        if (text && !parsed) return AnswerText(c.reply, -6, "Invalid value!");
    }
    if (settings) {
        if (!Storable(settings, VIRTUALMANAGER_POINT_SETTINGS_LEVEL, "point settings") ||
            VirtualPoint_SetSettings(point, settings) != 0)
            return AnswerText(c.reply, -8, "Failed to set settings!");
        // Makes the next "pointHash" reflect the new settings.
        VirtualDevice_InvalidateHash(point->device);
    }
    bool typed = parsed && value.type != COMVALUE_NONE;
    // Settings alone with "set" stop short of this and deliver no value. Text that parses to no
    // type, or a pulse without a usable value, reaches the point as null.
    if (typed || text || pulse) {
        // Both 0 and 1 count as success; other results are reported as a failure.
        int result = VirtualPoint_ReceivedValue(point, typed ? &value : nullptr);
        if (result != 0 && result != 1) return AnswerText(c.reply, 1, "Failed to set value!");
    }
    return Answer(c.reply, 0, ReceivedAndSettings(point));
}

static int PointList(Call& c) {
    const char* id = Text(c.params, "id");
    if (!id) return AnswerText(c.reply, -1, "Device id missing!");
    VirtualDevice* device = DeviceOf(id);
    if (!device) return AnswerText(c.reply, -2, "Device not found!");
    json_t* data = jansson_object();
    // The same hash that List gives as "pointHash", so a viewer can tell from the list whether it
    // needs to fetch these points again.
    jansson_object_set_new(data, "hash", HashText(VirtualDevice_GetHash(device)));
    jansson_object_set_new(data, "points", PointsOf(device));
    return Answer(c.reply, 0, data);
}

// The commands of "point" that need an authenticated sender. A new command that alters a point
// must be added here as well, because the "point" row of the table is open to let "get" and "list"
// through.
static bool Changes(const char* pointCmd) {
    return strcmp(pointCmd, "write") == 0 || strcmp(pointCmd, "set") == 0 || strcmp(pointCmd, "pulse") == 0;
}

static int Point(Call& c) {
    const char* cmd = Text(c.params, "cmd");
    if (!cmd) return AnswerEmpty(c.reply, -1);
    // Checked before the address is looked at, and answered with the bare code.
    if (Changes(cmd) && !wComSession_IsAuthenticated(c.message)) return -1;
    if (strcmp(cmd, "list") == 0) return PointList(c);

    const char* address = Text(c.params, "id");
    ::uuid id;
    const char* name = nullptr;
    if (!address || VirtualManager_ParseDestination("VirtualManager_JSON_Received.point", address, &id, &name) != 0)
        return AnswerEmpty(c.reply, -1);
    VirtualDevice* device = VirtualManager_FindDevice(&id);
    if (!device) return 0; // another controller's point: not ours to answer
    VirtualPoint* point = nullptr;
    // The point is resolved before the command is compared, so an unknown command on an unknown
    // point is answered with -2, not -3.
    if (VirtualDevice_GetPoint(device, name, &point) != 0) return AnswerText(c.reply, -2, "Point not found!");

    if (strcmp(cmd, "get") == 0) {
        json_t* data = jansson_pack("{s:s}", "value", ComValue_ToString(&point->value));
        if (data) jansson_object_set_new(data, "settings", CopyOrEmpty(point->settings));
        return Answer(c.reply, 0, data);
    }
    if (strcmp(cmd, "write") == 0) return PointWrite(c, point);
    if (strcmp(cmd, "set") == 0) return PointSet(c, point, false);
    if (strcmp(cmd, "pulse") == 0) return PointSet(c, point, true);
    return AnswerText(c.reply, -3, "Unknown command!");
}

// ---- connections ----

// "connect" and "disconnect": "src" a local point, "dst" any point address,
// both given in the canonical UUID form to the point.
static int Connection(Call& c, bool connect) {
    const char* method = connect ? "connect" : "disconnect";
    const char* src = Text(c.params, "src");
    const char* dst = Text(c.params, "dst");
    ::uuid srcId, dstId;
    const char* srcName = nullptr;
    const char* dstName = nullptr;
    const char* tag = "VirtualManager_JSON_Received.connect";
    // Both addresses must name a point: a device UUID with an empty name behind it is turned away
    // as well. These cases return 0 with no reply data, like a source that is not local.
    if (!src || !dst || VirtualManager_ParseDestination(tag, src, &srcId, &srcName) != 0 ||
        VirtualManager_ParseDestination(tag, dst, &dstId, &dstName) != 0 || !*srcName || !*dstName) {
        LOG_DBG("VirtualManager_JSON_Received: %s > src or dst missing or not an address", method);
        return 0;
    }
    VirtualDevice* device = VirtualManager_FindDevice(&srcId);
    if (!device) {
        LOG_DBG("VirtualManager_JSON_Received: %s > %s is not a local device", method, srcId.text);
        return 0;
    }
    char address[VIRTUAL_ADDRESS_MAX + 1];
    snprintf(address, sizeof address, "%s.%s", dstId.text, dstName); // fits: as long as the parsed dst
    // The device's own result becomes the reply code, so a refused connection reaches the caller
    // with that code and an empty object.
    int result = connect ? VirtualDevice_ConnectPoint(device, srcName, address)
                         : VirtualDevice_DisconnectPoint(device, srcName, address);
    // A failed change leaves the connections as they were, so the hash is dropped on success
    // alone.
    if (result == 0) VirtualDevice_InvalidateHash(device);
    return AnswerEmpty(c.reply, result);
}
static int Connect(Call& c) {
    return Connection(c, true);
}
static int Disconnect(Call& c) {
    return Connection(c, false);
}

// ---- models ----

static json_t* ModelDescription(const VirtualDeviceModel* model) {
    return jansson_pack("{s:s, s:s, s:s}", "type", model->type, "model", model->key, "name", model->name);
}

static int Model(Call& c) {
    const char* cmd = Text(c.params, "cmd");
    if (!cmd) return AnswerEmpty(c.reply, -1);
    if (strcmp(cmd, "list") == 0) {
        json_t* list = jansson_array();
        for (LinkedList_Node* node = c.m->models.head; node; node = node->next)
            jansson_array_append_new(list, ModelDescription((VirtualDeviceModel*)node->item));
        return Answer(c.reply, 0, list);
    }
    if (strcmp(cmd, "get") == 0) {
        const char* key = Text(c.params, "model");
        if (!key) return -1;
        VirtualDeviceModel* model = VirtualManager_GetModel(key);
        if (!model) return -2;
        json_t* data = ModelDescription(model);
        // The hook is optional. Whatever it returns becomes part of the reply, which then owns it;
        // null leaves "data" out.
        if (model->get) {
            if (json_t* info = model->get(model->context)) jansson_object_set_new(data, "data", info);
        }
        return Answer(c.reply, 0, data);
    }
    LOG_ERR("VirtualManager_JSON_Received: model > unknown cmd: %.64s", cmd);
    return -3;
}

// ---- devices ----

static int Create(Call& c) {
    // Each refusal before the device is made has its own code: -1 no model given, -2 unknown
    // model, -3 a model that cannot create, -4 data missing or too large to store.
    const char* key = Text(c.params, "model");
    if (!key) return -1;
    VirtualDeviceModel* model = VirtualManager_GetModel(key);
    if (!model) return -2;
    if (!model->create) {
        LOG_DBG("Virtual %s create function not implemented!", key);
        return -3;
    }
    if (!jansson_is_object(jansson_object_get(c.params, "data"))) return -4;
    // The parameters become the record, which is the device file itself.
    if (!Storable(c.params, 0, "create > record")) return -4;
    // The record is changed below, by a new id and by restored secrets, while the parameters
    // belong to the call.
    json_t* record = jansson_deep_copy(c.params);
    if (!record) return -5;
    // A new device gets its UUID here (as the manager would give it), so the
    // file a failed set-up leaves behind is known and goes again.
    const char* name = js_getString(record, "name");
    // A fresh id is given when the record has no valid one, its name is not empty and no device
    // bears that name yet. If the name is taken, the record goes on without an id and
    // VirtualManager_CreateDevice decides what happens.
    if (!uuid_Validate(jansson_readString(record, "id")) && name && *name &&
        VirtualManager_GetDeviceByName(name, nullptr) != 0) {
        ::uuid fresh;
        uuid_Generate(&fresh);
        jansson_object_set_new(record, "id", jansson_string(fresh.text));
    }
    char path[FILE_PATH_MAX] = {};
    // Starts as true so that, without a valid id and thus without a path, the clean-up after a
    // failure removes nothing.
    bool existed = true;
    ::uuid id;
    if (uuid_Validate(jansson_readString(record, "id"))) {
        uuid_Parse(&id, jansson_readString(record, "id"));
        snprintf(path, sizeof path, "%s/%s.%s", c.m->folder, id.text, model->key);
        // Must be asked before the device is created, since afterwards a file left from earlier
        // could not be told from a new one.
        existed = File_Exist(path);
    }
    if (model->secretKeys) {
        // A stored file of this id lends its secrets to a record that carries the mask.
        json_t* file = existed && path[0] ? jansson_load_file(path, 0, nullptr) : nullptr;
        // Without a stored file the lookup gives null, and KeepSecrets drops members that carry
        // the mask instead of saving it.
        KeepSecrets(model, jansson_object_get(record, "data"), jansson_object_get(file, "data"));
        jansson_decref(file);
    }
    VirtualDevice* device = nullptr;
    int result = VirtualManager_CreateDevice(key, record, &device);
    // Releases this function's own reference, on success and on failure alike.
    jansson_decref(record);
    if (result != 0) {
        LOG_DBG("VirtualManager_JSON_Received: create > VirtualManager_CreateDevice: %d", result);
        // Removes a file this call left behind, but never one that was there before: creating over
        // an existing id and failing must not cost the earlier device its file.
        if (result < 0 && !existed && File_Exist(path)) File_Remove(path);
        return -5;
    }
    return Answer(c.reply, 0, DeviceDescription(device));
}

static int Get(Call& c) {
    const char* id = Text(c.params, "id");
    if (!id) return -1;
    VirtualDevice* device = DeviceOf(id);
    if (!device) return -2;
    const char* type = Text(c.params, "type");
    // "type" "device" gives the short description with the points; any other or no type gives the
    // device's data with its secrets masked.
    if (type && strcmp(type, "device") == 0) return Answer(c.reply, 0, DeviceDescription(device));
    json_t* data = VirtualDevice_GetData(device);
    if (!data) return -3;
    MaskSecrets(device->model, data);
    return Answer(c.reply, 0, data);
}

// The staged edit file as it stands, to put back when "set" fails halfway.
struct Staged {
    char path[FILE_PATH_MAX] = {};
    // Memory from File_LoadString. Set has to release it with WAllocator_Free on each way out, as
    // the struct has no destructor.
    char* text = nullptr; // null: there was none
};
static void StagedPath(const VirtualDevice* device, char* out, size_t size) {
    // Must name the same file VirtualDevice_SetData writes, or the undo in Set would restore the
    // wrong one.
    snprintf(out, size, "%s/%s.%s", g_VirtualManager->folder, device->id.text, VIRTUALDEVICE_SAVE_EXTENSION);
}

// Takes "data", "bindings" or both, and treats them as one change. Both are checked before either
// is applied, then the data is staged, then the bindings are set; if the bindings fail, the
// staging is undone.
static int Set(Call& c) {
    const char* id = Text(c.params, "id");
    if (!id) return -1;
    VirtualDevice* device = DeviceOf(id);
    if (!device) return -2;
    json_t* data = jansson_object_get(c.params, "data");
    json_t* bindings = jansson_object_get(c.params, "bindings");
    // A member that is not an object counts as absent. With both absent the call changes nothing
    // and still answers 0.
    if (!jansson_is_object(data)) data = nullptr;
    if (!jansson_is_object(bindings)) bindings = nullptr;
    // "data" lands in the record at the commit, "bindings" in it at once.
    if ((data && !Storable(data, 1, "set > data")) || (bindings && !Storable(bindings, 1, "set > bindings")))
        return -4;

    // KeepSecrets alters the data, so it works on a copy and the call's parameters stay as they
    // came.
    json_t* given = data ? jansson_deep_copy(data) : nullptr;
    if (data && !given) return -4;
    if (given) {
        // The mask is resolved against the data as it stands now, before the new edit is staged
        // over it.
        json_t* stored = VirtualDevice_GetData(device);
        KeepSecrets(device->model, given, stored);
        jansson_decref(stored);
        data = given;
    }
    struct Release {
        json_t* json;
        // Frees the copy on each of the returns below; a null is ignored.
        ~Release() { jansson_decref(json); }
    } releaseGiven{given};

    Staged before;
    if (data) {
        StagedPath(device, before.path, sizeof before.path);
        if (File_Exist(before.path)) {
            // The old text has to be read before VirtualDevice_SetData replaces the file.
            before.text = File_LoadString(before.path);
            if (!before.text) return -4; // what is staged could not be put back
        }
        if (VirtualDevice_SetData(device, data) != 0) {
            WAllocator_Free(before.text);
            return -4;
        }
    }
    int result = 0;
    if (bindings) {
        // The extra reference keeps the old bindings alive while VirtualDevice_SetBindings
        // replaces them, so they can be put back.
        json_t* previous = jansson_incref(device->bindings);
        if (VirtualDevice_SetBindings(device, bindings) != 0) {
            // Neither half stays: the old bindings (still saved in the file)
            // and the staged edit as it was.
            VirtualDevice_SetBindingsRef(device, previous);
            if (data) {
                // With an edit staged earlier, its text is written back. With none, the file this
                // call made is removed, since a later "commit" would otherwise pick it up.
                int undone = before.text ? File_WriteAtomic(before.path, before.text, strlen(before.text),
                                                            VIRTUALDEVICE_FILE_MODE)
                                         : File_Remove(before.path);
                // A failed restore is logged and does not change the code; the caller gets -4
                // either way.
                if (undone != 0) LOG_ERR("VirtualManager_JSON_Received: set > %s not restored", before.path);
            }
            result = -4;
        }
        jansson_decref(previous);
    }
    WAllocator_Free(before.text);
    return result == 0 ? AnswerEmpty(c.reply, 0) : result;
}

static int Commit(Call& c) {
    const char* id = Text(c.params, "id");
    if (!id) return -1;
    VirtualDevice* device = DeviceOf(id);
    if (!device) return -2;
    if (VirtualDevice_CommitData(device) != 0) return -4;
    // The commit may change what either hash covers, so both are dropped and the next heartbeat
    // compares against the committed state.
    VirtualManager_InvalidateHash();
    VirtualDevice_InvalidateHash(device);
    return AnswerEmpty(c.reply, 0);
}

static int Reset(Call& c) {
    const char* id = Text(c.params, "id");
    if (!id) return -1;
    VirtualDevice* device = DeviceOf(id);
    if (!device) return -2;
    VirtualDeviceModel* model = device->model;
    // A model without a reset hook gives -5, which keeps "cannot be reset" apart from -4, a reset
    // that failed.
    if (!model || !model->reset) return -5;
    if (model->reset(model->context, device->id.text) != 0) return -4;
    return AnswerEmpty(c.reply, 0);
}

static int Delete(Call& c) {
    const char* id = Text(c.params, "id");
    if (!id) return -1;
    VirtualDevice* device = DeviceOf(id);
    if (!device) return -2;
    // The file the manager named: "<canonical uuid>.<model key>".
    ::uuid name = device->id;
    char path[FILE_PATH_MAX];
    // The path is built before the destroy hook runs, because the hook may take the device, and
    // with it the way to its model key, off the list.
    snprintf(path, sizeof path, "%s/%s.%s", c.m->folder, name.text, device->model ? device->model->key : "");
    if (device->model && device->model->destroy) device->model->destroy(device->model->context, name.text);
    // The old pointer may be stale after the hook, so the device is looked up again by the copied
    // id.
    device = VirtualManager_FindDevice(&name);
    if (!device) {
        // The owner took the device off the list itself; its file goes all the same.
        if (File_Exist(path) && File_Remove(path) != 0) return -3;
        return AnswerEmpty(c.reply, 0);
    }
    // Reached when the device is still on the list, either because the model has no destroy hook
    // or because the hook left it there.
    if (VirtualManager_DestroyDevice(&device, 1) != 0) return -3;
    return AnswerEmpty(c.reply, 0);
}

static int Scan(Call& c) {
    json_t* result = VirtualManager_Scan(c.params);
    // The code is 0 whatever the scan returns; its result becomes the reply as it is.
    return Answer(c.reply, 0, result);
}

// ---- the table ----

struct Method {
    // Matched exactly and with case, by a walk through the table.
    const char* name;
    int (*run)(Call& c);
    bool changes; // acts only for an authenticated sender
};
// One row per method; a new method needs no more than its function and a row here. The third
// column is checked before the function runs, so a function marked true need not check the sender
// itself.
static const Method kMethods[] = {
    {"list", List, false},       {"heartbeat", Heartbeat, false}, {"points", Points, false},
    {"point", Point, false},     {"connect", Connect, true},      {"disconnect", Disconnect, true},
    {"model", Model, false},     {"create", Create, true},        {"get", Get, false},
    {"set", Set, true},          {"commit", Commit, true},        {"reset", Reset, true},
    {"delete", Delete, true},    {"scan", Scan, true},
};

int VirtualManager_JSON_Received(void* context, ComMessage* message, json_t* params, json_t** reply, void* data) {
    VirtualManager* m = (VirtualManager*)context;
    // The context must be the current manager, so a call still bound to a former one is refused
    // before it is used.
    if (!m || m != g_VirtualManager || !message || !reply) return -1;
    // Comes before the method name is read, and holds for the reading methods as well.
    if (!wComSession_IsDecrypted(message)) return -1;
    if (message->method.type != COMVALUE_STRING) return 0;
    const char* name = (const char*)message->method.content;
    for (const Method& method : kMethods) {
        if (strcmp(name, method.name) != 0) continue;
        LOG_DBG("VirtualManager_JSON_Received: method = %s", name);
        if (method.changes && !wComSession_IsAuthenticated(message)) return -1;
        // Filled by position, so the order here must follow the fields of Call.
        Call call{m, message, params, reply, wComTransport_EventTime(data)};
        return method.run(call);
    }
    LOG_DBG("VirtualManager_JSON_Received: unknown method %.64s", name);
    // An unknown method returns 0 without reply data, just like a method that is not a string.
    return 0;
}

// ---- the update queue ----

static uint32_t AddressHash(const char* text) {
    // 32-bit FNV-1a: start value, then for each byte an XOR and a multiplication that wraps at 32
    // bits. The cast to uint8_t keeps bytes above 127 from being sign-extended, so the hash does
    // not depend on whether char is signed.
    uint32_t hash = 0x811C9DC5u;
    for (; *text; text++)
        hash = (hash ^ (uint8_t)*text) * 16777619u;
    return hash;
}

// One step round the ring: with a capacity of 4, position 2 leads to 3 and 3 leads back to 0.
static uint32_t Next(const VirtualManager_UpdateQueue& q, uint32_t position) {
    return position + 1 == q.capacity ? 0 : position + 1;
}

// The index maps an address to its waiting entry, so a merge or a refusal
// costs the same however long the line is.
static int IndexFind(const VirtualManager_UpdateQueue& q, const char* address, uint32_t hash) {
    // Masking replaces a modulo and works just for a power of two. The index has twice the ring's
    // capacity, and the ring grows by doubling, so VIRTUALMANAGER_QUEUE_SIZE has to be a power of
    // two.
    uint32_t mask = q.indexSize - 1;
    // A slot holds the ring position plus one, which leaves 0 to mean empty. At least half of the
    // slots are empty, so the probe always comes to an end.
    for (uint32_t i = hash & mask; q.index[i]; i = (i + 1) & mask) {
        const VirtualManager_UpdateEntry& entry = q.entries[q.index[i] - 1];
        // The stored hash rules out nearly all wrong entries cheaply; the text comparison settles
        // addresses that share a hash.
        if (entry.hash == hash && strcmp(entry.address, address) == 0) return (int)(q.index[i] - 1);
    }
    return -1;
}
// Reads the hash from the entry, which must be filled in first. It does not look for duplicates,
// so callers make sure the address is not in the index yet.
static void IndexPut(VirtualManager_UpdateQueue& q, uint32_t position) {
    uint32_t mask = q.indexSize - 1;
    uint32_t i = q.entries[position].hash & mask;
    while (q.index[i])
        i = (i + 1) & mask;
    q.index[i] = position + 1;
}
// Takes the entry out and moves back the entries of its probe run.
static void IndexRemove(VirtualManager_UpdateQueue& q, uint32_t position) {
    uint32_t mask = q.indexSize - 1;
    uint32_t i = q.entries[position].hash & mask;
    while (q.index[i] && q.index[i] != position + 1)
        i = (i + 1) & mask;
    if (!q.index[i]) return;
    q.index[i] = 0;
    // Simply emptying the slot would break the probe run. If A and B both hash to slot 3, A sits
    // in 3 and B in 4; with A gone, a search for B would stop at the empty slot 3. Putting B in
    // again moves it to 3. The run ends at the first empty slot.
    for (uint32_t j = (i + 1) & mask; q.index[j]; j = (j + 1) & mask) {
        uint32_t moved = q.index[j] - 1;
        // Emptied before the entry goes in again, so it can land in this same slot if that is
        // still its place.
        q.index[j] = 0;
        IndexPut(q, moved);
    }
}

// A ring of `capacity` entries holding the waiting ones in their order: 0, -1 out of memory.
static int Resize(VirtualManager_UpdateQueue& q, uint32_t capacity) {
    // Zeroed memory matters for the index, where 0 means an empty slot. Both blocks are obtained
    // before anything is replaced, so a failure leaves the old ring in use.
    auto* entries = (VirtualManager_UpdateEntry*)WAllocator_Calloc(capacity * (uint32_t)sizeof(VirtualManager_UpdateEntry));
    auto* index = (uint32_t*)WAllocator_Calloc(2 * capacity * (uint32_t)sizeof(uint32_t));
    if (!entries || !index) {
        WAllocator_Free(entries);
        WAllocator_Free(index);
        return -1;
    }
    // Straightens the ring: with capacity 4, head 2 and 4 waiting, positions 2, 3, 0, 1 become 0,
    // 1, 2, 3. Next still needs the old capacity here, so the fields are updated afterwards. On
    // the first call the count is 0 and nothing is copied.
    for (uint32_t i = 0, at = q.head; i < q.count; i++, at = Next(q, at))
        entries[i] = q.entries[at];
    WAllocator_Free(q.entries);
    WAllocator_Free(q.index);
    q.entries = entries;
    q.index = index;
    q.capacity = capacity;
    q.indexSize = 2 * capacity;
    q.head = 0;
    // The next free position follows the copied entries, such as 4 after growing from 4 to 8; a
    // ring that is exactly full wraps to 0.
    q.tail = q.count == capacity ? 0 : q.count;
    // The entries have new positions and the mask has changed, so the index is built again from
    // nothing.
    for (uint32_t i = 0; i < q.count; i++)
        IndexPut(q, i);
    return 0;
}

// Returns 0 when the update is stored, merged or has no cloud to go to, -1 when it is refused, and
// -2 when the queue is full.
int VirtualManager_EnqueueUpdate(const char* address, const char* value, int remoteSet) {
    VirtualManager* m = g_VirtualManager;
    if (!m || !address || !value) return -1;
    // The length is bounded before the copy: the strcpy calls below rely on both checks. strnlen
    // also stops reading one past the limit, however long the text is.
    if (strnlen(address, VIRTUAL_ADDRESS_MAX + 1) > VIRTUAL_ADDRESS_MAX) {
        LOG_ERR("VirtualManager_EnqueueUpdate: address longer than %u characters refused: \"%.40s...\"",
                VIRTUAL_ADDRESS_MAX, address);
        return -1;
    }
    if (strnlen(value, COMVALUE_TEXT_MAX + 1) > COMVALUE_TEXT_MAX) {
        LOG_ERR("VirtualManager_EnqueueUpdate: value for %s longer than %u characters refused", address,
                COMVALUE_TEXT_MAX);
        return -1;
    }
    VirtualManager_UpdateQueue& q = m->updates;
    if (!m->session || !q.entries) return 0; // no cloud: nobody to tell
    uint32_t hash = AddressHash(address);
    int waiting = IndexFind(q, address, hash);
    if (waiting >= 0) {
        // The waiting entry keeps its place in the line and just its value changes, so a point
        // that changes often uses one place and sends its latest value.
        strcpy(q.entries[waiting].value, value);
        q.merged++;
        return 0;
    }
    // A full ring doubles until it reaches VIRTUALMANAGER_QUEUE_MAX. When it may not or cannot
    // grow, the new update is the one dropped and the waiting ones stay.
    if (q.count == q.capacity &&
        (q.capacity >= VIRTUALMANAGER_QUEUE_MAX || Resize(q, q.capacity * 2) != 0)) {
        LOG_DBG("VirtualManager_EnqueueUpdate: queue full, dropping update for %s", address);
        q.dropped++;
        return -2;
    }
    // Taken after the possible resize, which frees the old entries. With count below capacity, the
    // tail position is free.
    VirtualManager_UpdateEntry& entry = q.entries[q.tail];
    entry.hash = hash;
    entry.remoteSet = remoteSet ? 1 : 0;
    strcpy(entry.address, address);
    strcpy(entry.value, value);
    // Comes after the hash is set and before the tail moves on, since the index needs this entry's
    // own position.
    IndexPut(q, q.tail);
    q.tail = Next(q, q.tail);
    q.count++;
    return 0;
}

// The head entry as a message on the sub-session: 0 sent; -1 not (it stays).
static int SendHead(VirtualManager* m, uint64_t now) {
    VirtualManager_UpdateQueue& q = m->updates;
    const VirtualManager_UpdateEntry& entry = q.entries[q.head];
    // A remote set becomes a "point" call with "cmd" "set" and the address as "id"; a plain update
    // becomes a "value" message with the address as "src".
    json_t* params = entry.remoteSet ? jansson_pack("{s:s, s:s, s:s}", "cmd", "set", "id", entry.address, "value",
                                                    entry.value)
                                     : jansson_pack("{s:s, s:s}", "src", entry.address, "value", entry.value);
    const char* method = entry.remoteSet ? "point" : "value";
    auto create = g_VirtualManagerCloud_Platform.createJSONMessage ? g_VirtualManagerCloud_Platform.createJSONMessage
                                                                   : wComSession_CreateJSONMessage;
    auto send = g_VirtualManagerCloud_Platform.sendMessage ? g_VirtualManagerCloud_Platform.sendMessage
                                                           : wComSession_SendMessage;
    // The Core session names no remote, which would make every update a
    // broadcast; a broadcast cannot be segmented, so a long value would never
    // leave. Updates go to the central server, as the replies to its calls do.
    static ComValue central;
    // Parsed on the first send and kept for the later ones.
    if (central.type == COMVALUE_NONE) ComValue_Parse(CloudClient_CENTRAL_REMOTE, &central);
    // A session that names its remote gets a null destination; one without gets the central
    // server.
    const ComValue* dst = m->session->remoteId.type == COMVALUE_NONE ? &central : nullptr;
    ComMessage* message = nullptr;
    // Parameters that could not be built count as a failed creation, so one branch below handles
    // both.
    int result = params ? create(m->session, dst, ComMessage_Type_UnAck, method, params, &message) : -1;
    jansson_decref(params);
    if (result != 0 || !message) {
        LOG_ERR("VirtualManager_PumpUpdates: wComSession_CreateJSONMessage failed for %s", entry.address);
        // The entry stays at the head and is tried again by a later pump, which keeps the order of
        // the updates.
        q.failed++;
        return -1;
    }
    // The manager is the callback's context, and the same pointer is what
    // ComMessage_RemoveCallback uses below to find it.
    result = send(m->session, message, 0, 1, VirtualManager_PointUpdateCallback, m);
    if (result != 0) {
        // The session may have hooked the callback on before it failed: the
        // message's removal must not free an in-flight place it never took.
        ComMessage_RemoveCallback(message, m);
        wComSession_DestroyMessage(m->session, message);
        LOG_ERR("VirtualManager_PumpUpdates: wComSession_SendMessage failed with error code: %d", result);
        q.failed++;
        return -1;
    }
    // Counted after a successful send alone; the message's REMOVED event gives the place back in
    // VirtualManager_PointUpdateCallback.
    q.inFlight++;
    q.lastSend = now;
    // Tells a first send apart from a lastSend that is still at its initial value.
    q.sentAny = 1;
    q.sent++;
    // The index entry goes first, while the head still points at the entry whose hash and position
    // it needs.
    IndexRemove(q, q.head);
    q.head = Next(q, q.head);
    q.count--;
    return 0;
}

// Wakes the pump task at the end of the spacing when that alone holds an entry back.
static void ArmPumpTask(VirtualManager* m, uint64_t now) {
    if (!m->pumpTask) return;
    const VirtualManager_UpdateQueue& q = m->updates;
    // Time alone does not help with an empty queue or with all places in flight, so the task
    // sleeps without a wake time. A caller's pump after a new update, or a REMOVED event, arms it
    // again.
    if (q.count == 0 || q.inFlight >= VIRTUALMANAGER_MAX_IN_FLIGHT) {
        StateMachineWorker_SuspendTask(m->pumpTask, 0);
        return;
    }
    uint64_t due = q.lastSend + VIRTUALMANAGER_SEND_SPACING_MS;
    // Waits for the rest of the spacing: with a spacing of 50, a last send at 1000 and now at
    // 1020, it sleeps 30 ms. A due time already reached gives 1, because 0 would mean no wake
    // time.
    StateMachineWorker_SuspendTask(m->pumpTask, due > now ? due - now : 1);
}

// Sends at most one entry per call. Further entries follow through the task or later calls, which
// is what keeps the spacing between messages.
int VirtualManager_PumpUpdates() {
    VirtualManager* m = g_VirtualManager;
    if (!m || !m->session || !m->updates.entries) return 0;
    VirtualManager_UpdateQueue& q = m->updates;
    // Read once, so the send check, the recorded send time and the task's wake time agree.
    uint64_t now = SystemMonotonicMS();
    // Needs a waiting entry, a free in-flight place and the spacing since the last send; the first
    // send ever does not wait.
    if (q.count > 0 && q.inFlight < VIRTUALMANAGER_MAX_IN_FLIGHT &&
        (!q.sentAny || now >= q.lastSend + VIRTUALMANAGER_SEND_SPACING_MS))
        SendHead(m, now);
    // Armed after the send attempt, so it sees the queue and the in-flight count as they are now.
    ArmPumpTask(m, now);
    return 0;
}

int VirtualManager_PointUpdateCallback(void* context, uint32_t event, ComMessage*, void*, void*) {
    VirtualManager* m = (VirtualManager*)context;
    // Other events of the message do not free a place. An event that belongs to a former manager
    // is ignored without touching its record.
    if (event != ComMessage_Event_REMOVED || !m || m != g_VirtualManager) return 0;
    // The guard keeps the count from dropping below zero.
    if (m->updates.inFlight > 0) m->updates.inFlight--;
    // The freed place can be used at once if the spacing allows; otherwise this sets the task's
    // wake time.
    VirtualManager_PumpUpdates();
    return 0;
}

// ---- the pump task ----

static void PumpStep(StateMachineTask* task, uint64_t) {
    // Runs the pump for the current manager alone, as the pump itself works on g_VirtualManager
    // and not on the task's context.
    if (task && task->context == g_VirtualManager) VirtualManager_PumpUpdates();
}

int VirtualManagerCloud_Start(VirtualManager* m) {
    // The task marks a started manager, so a second start changes nothing and reports success.
    if (!m || m->pumpTask) return 0;
    if (Resize(m->updates, VIRTUALMANAGER_QUEUE_SIZE) != 0) return -1;
    m->pumpTask = StateMachineWorker_CreatePrio(m, PumpStep);
    if (!m->pumpTask) {
        // Frees the ring made just above, so a failed start leaves no half-built queue and can be
        // tried again.
        VirtualManagerCloud_Stop(m);
        return -1;
    }
    // Nothing is waiting yet, so the task sleeps until ArmPumpTask gives it a time.
    StateMachineWorker_SuspendTask(m->pumpTask, 0);
    return 0;
}

void VirtualManagerCloud_Stop(VirtualManager* m) {
    if (!m) return;
    // The task goes before the ring is freed, so it cannot run on freed entries.
    if (m->pumpTask) StateMachineWorker_DeleteTask(m->pumpTask);
    m->pumpTask = nullptr;
    WAllocator_Free(m->updates.entries);
    WAllocator_Free(m->updates.index);
    // Null entries make VirtualManager_EnqueueUpdate and VirtualManager_PumpUpdates return 0
    // early, so late calls after a stop do no harm to the freed ring.
    m->updates.entries = nullptr;
    m->updates.index = nullptr;
    m->updates.capacity = m->updates.indexSize = 0;
    // Updates still waiting are discarded unsent. The in-flight count is not reset here, as
    // messages already sent can still report their removal.
    m->updates.head = m->updates.tail = m->updates.count = 0;
}
