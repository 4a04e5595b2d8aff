// The parts the point IO block types share: the scope, the point description
// and the point's life on the application's device, and the Scope-1 link.
#include "logics/Logics_PointIO.h"

#include "Libs/jansson.h"
#include "Libs/strlib.h"
#include "core/NLog.h"
#include "logics/Logic.h"
#include "points/VirtualDevice.h"
#include "points/VirtualPoint.h"

#include <cstring>
#include <string>

uint32_t Logics_PointIO_Scope(LogicBlock* block) {
    uint32_t scope = 0;
    LogicBlock_GetConstant_ENUM(block, "Scope", &scope);
    // A number above the maximum becomes 0 and is not clamped to 5, so a Scope of 6 publishes no
    // point.
    return scope > LOGICS_POINTIO_SCOPE_MAX ? 0 : scope;
}

int64_t Logics_PointIO_LogIntervalMs(double seconds) {
    // The negated comparison also catches NaN, which would pass a plain test for seconds <= 0. An
    // interval of 0.5 goes on to give 500.
    if (!(seconds > 0)) return 0;
    int64_t ms = 0;
    LogicBlock_ToInteger(seconds * 1000.0, &ms);
    return ms;
}

// A null value, from a failed jansson constructor, counts as failure, so callers can nest the
// constructor in the call. The object takes over the reference to the value, which callers must
// not release.
static bool Put(json_t* object, const char* name, json_t* value) {
    return value && jansson_object_set_new(object, name, value) == 0;
}

// Each Input type shares a family with the Output type one above it. The cases must agree with
// inputType and outputType in the family constants, since Describe compares the block's type with
// inputType to choose the direction.
const Logics_PointIO_Family* Logics_PointIO_FamilyOf(uint32_t type) {
    switch (type) {
    case 2:
    case 3: return &LOGICS_POINTIO_BOOLEAN;
    case 4:
    case 5: return &LOGICS_POINTIO_DECIMAL;
    case 6:
    case 7: return &LOGICS_POINTIO_STRING;
    default: return nullptr;
    }
}

// The Input block's constant "Value" as its point's ComValue.
static ComValue InitialValue(LogicBlock* block) {
    // Describe calls this for Input types only, so the default case stands for type 6.
    switch (block->type) {
    case 2: return Logics_PointIO_Bool::Initial(block);
    case 4: return Logics_PointIO_Dec::Initial(block);
    default: return Logics_PointIO_String::Initial(block);
    }
}

// Members are added step by step while ok holds. The first failure skips the remaining steps and
// drops the whole object, so a caller gets a complete description or null.
json_t* Logics_PointIO_Describe(LogicBlock* block) {
    const Logics_PointIO_Family* family = block ? Logics_PointIO_FamilyOf(block->type) : nullptr;
    if (!family) return nullptr;
    bool input = block->type == family->inputType;
    const char* name = LOGICS_POINTIO_DEFAULT_NAME;
    const char* description = "";
    double interval = 0;
    LogicBlock_GetConstant_STRING(block, "Name", &name);
    LogicBlock_GetConstant_STRING(block, "Description", &description);
    LogicBlock_GetConstant_WLDEC(block, "LogInterval", &interval);
    json_t* d = jansson_object();
    if (!d) return nullptr;
    bool ok = Put(d, "name", jansson_string(name)) &&
              Put(d, "direction", jansson_integer(input ? LOGICS_POINTIO_INPUT : LOGICS_POINTIO_OUTPUT)) &&
              Put(d, "type", jansson_integer(family->pointType));
    if (ok && input) {
        ComValue value = InitialValue(block);
        ok = Put(d, "value", jansson_string(ComValue_ToString(&value)));
    }
    if (ok && input && family->hasPulse) {
        uint8_t pulse = 0;
        LogicBlock_GetConstant_BOOL(block, "Pulse", &pulse);
        // The texts are a pair: with Pulse set the point gets True as pulse and False as default,
        // without it both are NONE().
        ok = Put(d, "pulse", jansson_string(pulse ? "BOOL(True)" : "NONE()")) &&
             Put(d, "default", jansson_string(pulse ? "BOOL(False)" : "NONE()"));
    }
    if (ok && family->hasUnit) {
        const char* unit = "";
        LogicBlock_GetConstant_STRING(block, "Unit", &unit);
        ok = Put(d, "unit", jansson_string(unit));
    }
    ok = ok && Put(d, "description", jansson_string(description)) &&
         Put(d, "logInterval", jansson_integer(Logics_PointIO_LogIntervalMs(interval)));
    if (!ok) {
        // Dropping the only reference also frees the members already added.
        jansson_decref(d);
        return nullptr;
    }
    return d;
}

VirtualPoint* Logics_PointIO_CreatePoint(LogicBlock* block) {
    VirtualDevice* device = block && block->logic ? block->logic->device : nullptr;
    if (!device) return nullptr;
    json_t* description = Logics_PointIO_Describe(block);
    if (!description) return nullptr;
    VirtualPoint* point = nullptr;
    if (VirtualDevice_CreatePoint(device, description, &point) != 0) return nullptr;
    return point;
}

// The caller's slot is passed, not the point, so that it can be cleared even when there is no
// device. A second call then finds null and does nothing.
void Logics_PointIO_DestroyPoint(LogicBlock* block, VirtualPoint** point) {
    if (!point || !*point) return;
    VirtualDevice* device = block && block->logic ? block->logic->device : nullptr;
    if (device) VirtualDevice_DestroyPoint(device, point);
    *point = nullptr;
}

void Logics_PointIO_ReadLink(LogicBlock* block, ::uuid* link) {
    uuid_Clear(link);
    json_t* member =
        block && jansson_is_object(block->object) ? jansson_object_get(block->object, "link") : nullptr;
    // The link is cleared again when parsing fails, so nothing of a partly read text can remain in
    // it.
    if (!jansson_is_string(member) || uuid_Parse(link, jansson_string_value(member)) != 0) uuid_Clear(link);
}

void* Logics_PointIO_ResolveLink(LogicBlock* block, const Logics_PointIO_Family* family, const ::uuid* link,
                                 LogicBlock** linked, uint8_t* stopped) {
    const char* LOG_TAG = family->inputTag; // the Input block's own tag
    const char* prefix = family->inputTag;
    // A block found by an earlier call is kept in *linked and not looked up again.
    if (!*linked) {
        *linked = uuid_IsEmpty(link) ? nullptr : Logic_GetBlockByUUID(block->logic, link->text);
        if (!*linked) {
            // Setting *stopped makes the failure final: InputOutput no longer tries the link and
            // InputWork returns at once, so the block keeps its own value.
            LOG_ERR("Logics_%s: Failed to find linked block!", prefix);
            *stopped = 1;
            return nullptr;
        }
    }
    // The link must name the Output block of the same family; a BooleanInput (2) accepts only type
    // 3, because its value is later read as uint8_t through the returned address.
    if ((*linked)->type != family->outputType) {
        LOG_DBG("Logics_%s: Linked block is not a %s!", prefix, family->kindWord);
        *stopped = 1;
        return nullptr;
    }
    void* value = nullptr;
    if (!LogicBlock_GetOutput(*linked, family->kind, "Value", &value) || !value) {
        LOG_ERR("Logics_%s: Failed to get output from linked block!", prefix);
        *stopped = 1;
        return nullptr;
    }
    LOG_INF("Logics_%s: Connected to linked block!", prefix);
    // The address points at the linked block's own value. InputOutput keeps it as the source that
    // InputWork reads on each pass, so it must stay valid as long as the Input block works.
    return value;
}

int Logics_PointIO_Read(VirtualPoint* point, ComValue* value) {
    int rc = VirtualPoint_GetValue(point, value);
    if (rc == 0) return 0;
    // A result of 1 counts only for a connected point; otherwise it becomes -1 and the block's own
    // value stands.
    return rc == 1 && point->connected ? 1 : -1;
}

void Logics_PointIO_Write(VirtualPoint* point, const ComValue* value) {
    VirtualPoint_SetValue(point, value);
}

// ---- the families' values ----

ComValue Logics_PointIO_Bool::Com(const uint8_t& value) {
    ComValue v;
    v.type = COMVALUE_BOOL;
    v.length = 1;
    // Only 1 is true here, so a held 2 gives 0.
    v.content[0] = value == 1 ? 1 : 0;
    return v;
}

ComValue Logics_PointIO_Bool::Initial(LogicBlock* block) {
    uint8_t value = 0;
    LogicBlock_GetConstant_BOOL(block, "Value", &value);
    // A nonzero constant is folded to 1 first, because Com would turn other nonzero values into 0.
    return Com(value ? 1 : 0);
}

void Logics_PointIO_Bool::TakeReceived(uint8_t* value, const ComValue& received, VirtualPoint* point) {
    *value = ComValue_ToBool(&received) ? 1 : 0;
    // The point is given the converted value, so whatever type it received, it is set to a BOOL of
    // 0 or 1.
    ComValue again = Com(*value);
    VirtualPoint_SetValue(point, &again);
}

void Logics_PointIO_Bool::TakeCurrent(uint8_t* value, const ComValue& current) {
    if (current.type != COMVALUE_BOOL) return;
    // The byte is reduced to 0 or 1 before the comparison, so a content of 2 equals a held 1.
    uint8_t b = current.content[0] != 0 ? 1 : 0;
    if (b != *value) *value = b;
}

ComValue Logics_PointIO_Dec::Com(const double& value) {
    ComValue v;
    ComValue_SetDouble(&v, 1, value);
    return v;
}

ComValue Logics_PointIO_Dec::Initial(LogicBlock* block) {
    double value = 0;
    LogicBlock_GetConstant_WLDEC(block, "Value", &value);
    return Com(value);
}

void Logics_PointIO_Dec::TakeReceived(double* value, const ComValue& received, VirtualPoint*) {
    *value = ComValue_ToDouble(&received);
}

void Logics_PointIO_Dec::TakeCurrent(double* value, const ComValue& current) {
    // Unlike TakeReceived, which converts what arrives, this ignores a current value of another
    // type.
    if (current.type != COMVALUE_DOUBLE) return;
    double d = ComValue_ToDouble(&current);
    if (!(d == *value)) *value = d;
}

ComValue Logics_PointIO_String::Com(const wString& value) {
    ComValue v;
    // A wString without a buffer is treated as empty text.
    ComValue_SetString(&v, value.buffer ? value.buffer : "", 1);
    return v;
}

ComValue Logics_PointIO_String::Initial(LogicBlock* block) {
    const char* text = "";
    LogicBlock_GetConstant_STRING(block, "Value", &text);
    // The constant's text is left untouched; the copy holds only the prefix and supplies the
    // terminating zero that c_str() needs.
    std::string kept(text, strUtf8Prefix(text, strlen(text), LOGIC_TEXT_MAX));
    ComValue v;
    ComValue_SetString(&v, kept.c_str(), 1);
    return v;
}

// A point's text is at most 128 bytes already; held here so that a cut
// made elsewhere never leaves half a UTF-8 character in the block.
static void SetText(wString* value, const char* text) {
    LogicBlock_SetText(nullptr, value, text);
}

void Logics_PointIO_String::Copy(LogicBlock* block, wString* value, const wString* source) {
    LogicBlock_SetText(block, value, source->buffer);
}

// A received value of any type is taken as text, while TakeCurrent accepts only a STRING.
void Logics_PointIO_String::TakeReceived(wString* value, const ComValue& received, VirtualPoint*) {
    SetText(value, ComValue_ToString_ex(&received));
}

void Logics_PointIO_String::TakeCurrent(wString* value, const ComValue& current) {
    if (current.type != COMVALUE_STRING) return;
    SetText(value, ComValue_ToString_ex(&current));
}
