// BundleManager: the singleton g_Bundles that owns the installed bundles and
// the bundle uploads, installs the packages of "bundles" at start, and answers
// the cloud on its sub-session "STRING(Bundles)":
//   "list"      -> [summary...] in display order ("bundles/_order.json" first)
//   "setOrder"  {"order": [...]} -> {"ok": true}      (authenticated senders only)
//   "read"      {"id"} -> summary + "path"
//   "create"    {"url", "size"} -> upload state       (authenticated senders only)
//   "update"    {"id", "url", "size"} -> upload state (authenticated senders only)
//   "getIcon"   {"id"} -> transfer state of the icon
//   "getBundle" {"id"} -> transfer state of the package
//   "delete"    {"id"} -> {"id"}                      (authenticated senders only)
// A summary is {"id", "name", "version", "description", "author", "entry",
// "autostart"}; a transfer state {"state": "ready", "url"} / {"state":
// "failed", "code"} / {"state": "working", "progress"}. Error replies are
// strings with result -1. Messages that did not arrive decrypted, and
// changing calls whose sender is not authenticated, get no reply at all.
//
// The work happens in Bundles_Initialize and inside the cloud calls, on the
// scheduler thread; the install of a finished upload runs on the manager's
// task "Bundles" (made at the first such install, suspended while none runs).
// While a bundle is being installed, "delete" of it is refused ("Bundle is
// being installed"), another upload waits until it ends, a restart
// (Bundles_Reinstall) finishes it first and Bundles_Dispose abandons it.
#pragma once
#include "Libs/LinkedList.h"
#include "core/ComMessage.h"

typedef struct json_t json_t;
struct wComSession;
struct Bundle;
struct veskClientFile;
struct BundleUpload;
struct StateMachineTask;

constexpr char BUNDLES_ORDER_FILE[] = "bundles/_order.json";
constexpr char BUNDLES_STAGING_FOLDER[] = "bundles/.staging";
constexpr char BUNDLES_CHANNEL[] = "STRING(Bundles)";
constexpr char BUNDLES_SESSION_UUID[] = "00000000-0000-0000-0000-000000000000";

struct BundleManager {
    wComSession* session = nullptr; // "STRING(Bundles)" on the Core session, or none
    LinkedList bundles;             // Bundle*, installation order
    LinkedList uploads;             // BundleUpload*, creation order (bounded)
    BundleUpload* installing = nullptr; // the upload whose job runs, or none
    StateMachineTask* task = nullptr;   // "Bundles": steps that job
};

// The task runs the installing upload's job (resumed; made when missing):
// false when the task cannot be made.
bool Bundles_WakeInstaller();

extern BundleManager* g_Bundles; // null until Bundles_Initialize

// Start: the record; the staging leftovers of an earlier run removed; the
// master key loaded and the packages of "bundles" installed; the sub-session.
// 0 (also when the scan or the sub-session failed, which is logged); 1 the
// manager exists already; -1 it cannot be allocated.
int Bundles_Initialize();
// For new Logics and front-panel services (the controller stopped and started
// again): every installed bundle is taken back and the packages of "bundles"
// are checked and installed again, as at a start; the sub-session and the
// uploads stay. 0; -1 no manager.
int Bundles_Reinstall();
// Removes the sub-session, then disposes every bundle (nothing is
// unregistered) and every upload, and clears g_Bundles: 0.
int Bundles_Dispose();
// The sub-session's JSON handler (context: g_Bundles).
int Bundles_JSONMessageReceived(void* context, ComMessage* message, json_t* params, json_t** reply,
                                void* data);
// The summaries in display order (a new array; null only when out of memory).
json_t* Bundles_BuildListJSON();
json_t* Bundle_ToSummaryJSON(const Bundle* bundle); // a new object, or null
// Extracts and checks "icon.svg" into "bundles/.staging/<uuid>.svg": 0 with
// the record's icon staging path set; -1 no package path or uuid; -2 the
// staging folder cannot be made; -3 the package cannot be opened; -4/-5 no
// readable manifest; -6 "icon.svg" not listed; -7 no readable "icon.svg";
// -8 digest mismatch; -9 no file name from the uuid; -10 cannot be created;
// -11 cannot be written.
int Bundle_StageIcon(Bundle* bundle);
// The transfer state reply of a transfer ({"state": ...}); a new object, or null.
json_t* Bundles_TransferStateJSON(veskClientFile* transfer);
