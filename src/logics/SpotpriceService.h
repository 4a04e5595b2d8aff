// SpotpriceService: the service "Spotprice" that shows the shared price
// object's figures as points. While started it is a user of g_Spotprice (so
// prices are fetched even without spot-price blocks) and keeps the virtual
// device "Spotprice" of the model "spotprice" (id uuid_GenerateHash of
// "spotprice-device", the same on every device and start) with eleven
// points, refreshed every 30 s. Figures of spans without prices (the
// sentinels 9999999 / -9999999, NaN) are never written: a point keeps its
// last value.
//
// One instance, g_SpotpriceService: created by OrmuController_Start
// (registered off), disposed by OrmuController_Stop before the virtual
// manager. Started and stopped by the service task on its enabled flag; its
// cloud sub-session answers only read_config and write_config. Stop detaches
// from the price object and drops the device and point references; the model,
// device and points stay in the manager and a later start reuses them. The
// model follows the manager's owner rule: Dispose unregisters it, and when the
// manager goes first the detach callback lets go of every reference.
#pragma once
#include <cstdint>

struct Service;
struct VirtualDeviceModel;
struct VirtualDevice;
struct VirtualPoint;
typedef struct json_t json_t;

constexpr char SPOTPRICESERVICE_UUID[] = "562a23a1-c255-4bc3-9736-7579831030db";
constexpr char SPOTPRICESERVICE_NAME[] = "Spotprice";
constexpr char SPOTPRICESERVICE_ICON[] = "0000000";
constexpr char SPOTPRICESERVICE_MODEL[] = "spotprice";
constexpr char SPOTPRICESERVICE_DEVICE_NAME[] = "Spotprice";
constexpr char SPOTPRICESERVICE_DEVICE_SEED[] = "spotprice-device";
constexpr char SPOTPRICESERVICE_DESCRIPTION[] = "Spot price (öre/kWh)";
constexpr uint64_t SPOTPRICESERVICE_PUSH_MS = 30000;
constexpr float SPOTPRICESERVICE_VALUE_LIMIT = 9000000.0f; // figures beyond are sentinels, never written
constexpr int SPOTPRICESERVICE_POINTS = 11;

enum SpotpriceService_Point : int {
    SPOTPRICE_POINT_NOW = 0,
    SPOTPRICE_POINT_TODAY_MIN,
    SPOTPRICE_POINT_TODAY_MAX,
    SPOTPRICE_POINT_TODAY_AVG,
    SPOTPRICE_POINT_FORWARD_MIN,
    SPOTPRICE_POINT_FORWARD_MAX,
    SPOTPRICE_POINT_FORWARD_AVG,
    SPOTPRICE_POINT_MONTH_MIN,
    SPOTPRICE_POINT_MONTH_MAX,
    SPOTPRICE_POINT_MONTH_AVG,
    SPOTPRICE_POINT_AREA,
};
// Point names in order ("now", "today_min", ... "area").
extern const char* const g_SpotpriceService_PointNames[SPOTPRICESERVICE_POINTS];

struct SpotpriceService {
    Service* service = nullptr;           // the registry's record
    VirtualDeviceModel* model = nullptr;  // "spotprice"
    VirtualDevice* device = nullptr;      // null while not set up
    uint64_t nextPush = 0;                // monotonic ms of the next push; 0 after a start
    VirtualPoint* points[SPOTPRICESERVICE_POINTS] = {}; // in the order of SpotpriceService_Point
};

extern SpotpriceService* g_SpotpriceService;

// 0; 1 exists already; -1 no memory; -2 the registration failed.
int SpotpriceService_Initialize();
void SpotpriceService_Dispose(); // unregisters the service (its Stop runs when started) and the model, frees
int SpotpriceService_Start(void* ctx); // 0; -1 no state; -2 the price object could not be attached
int SpotpriceService_Stop(void* ctx);  // 0; -1 no state
void SpotpriceService_Work(void* ctx, uint64_t now);
// 0; -1 no state or manager; -2 model not registered; -3 record not built; -4 device not created.
int SpotpriceService_RegisterDevice(SpotpriceService* s);
void SpotpriceService_BuildPoints(SpotpriceService* s);
void SpotpriceService_PushValues(SpotpriceService* s);

// Model callbacks.
int SpotpriceService_DeviceCreate(VirtualDeviceModel* model, void* ctx, json_t* data, VirtualDevice* device);
json_t* SpotpriceService_DeviceGet(void* ctx);
int SpotpriceService_DeviceDestroy(void* ctx, const char* deviceId);
void SpotpriceService_DeviceDetach(VirtualDeviceModel* model, void* ctx);
