// The device model the point-model tests and benchmarks register with the
// virtual manager: its create callback makes every description under the
// data's "points" a point of the device (a copy each, owned by the device).
#pragma once
#include "Libs/jansson.h"
#include "points/VirtualDevice.h"

inline void VirtualFake_CreatePoints(VirtualDevice* device, const json_t* data) {
    size_t index;
    json_t* description;
    jansson_array_foreach(jansson_object_get(data, "points"), index, description)
        VirtualDevice_CreatePoint(device, jansson_deep_copy(description), nullptr);
}

// A model's create: the points of `data`, always 0.
inline int VirtualFake_ModelCreate(VirtualDeviceModel*, void*, json_t* data, VirtualDevice* device) {
    VirtualFake_CreatePoints(device, data);
    return 0;
}
