// The device model of the virtual-device harnesses: its create makes a point
// of every object in the data's "points" (at most 64) and fails for data with
// "fail": true; its destroy takes the device's points down.
#pragma once
#include "Libs/jansson.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"
#include "points/VirtualPoint.h"

namespace fuzzvirtual {

constexpr size_t MAX_POINTS = 64;

inline int Create(VirtualDeviceModel*, void*, json_t* data, VirtualDevice* device) {
    if (jansson_is_true(jansson_object_get(data, "fail"))) return -1;
    size_t index;
    json_t* description;
    jansson_array_foreach(jansson_object_get(data, "points"), index, description) {
        if (index >= MAX_POINTS) break;
        if (jansson_is_object(description)) VirtualDevice_CreatePoint(device, jansson_deep_copy(description), nullptr);
    }
    return 0;
}

inline int Destroy(void*, const char* id) {
    VirtualDevice* device = nullptr;
    if (VirtualManager_GetDeviceByID(id, &device) != 0) return 1;
    while (VirtualPoint* point = (VirtualPoint*)LinkedList_GetFirst(&device->points))
        VirtualDevice_DestroyPoint(device, &point);
    return 0;
}

} // namespace fuzzvirtual
