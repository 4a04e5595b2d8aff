// ShellyService: the service record is the registry's; the state (browser,
// scan, probe slots, results) is ours, in g_ShellyService. The registry's
// task calls Start, Work and Stop; the probes complete from the HTTP
// client's tasks.
#include "points/ShellyService.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "Libs/jansson.h"
#include "core/NLog.h"
#include "core/Services.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "net/SimpleHTTPClient.h"
#include "points/Shelly.h"
#include "points/VirtualDevice.h"
#include "points/VirtualManager.h"

// Finds Shelly devices on the local network and gives those already in the point model their
// regular work. Each Work pass takes in mDNS answers, advances a running scan, then serves the
// devices. ModelScan opens a scan; addresses from mDNS, the request and a subnet sweep pass
// through a fixed set of probe slots, and OnIdentify turns replies into results that later
// ModelScan calls report. The flags scanning and scanFinished carry a scan from idle through
// running to ended but unreported. Initialize must precede Start, and Stop drops an unfinished
// scan with its probes.
static const char LOG_TAG[] = "ShellyService";

ShellyService* g_ShellyService = nullptr;
ShellyService_Platform g_ShellyService_Platform = {::getifaddrs, ::freeifaddrs};

// The text, cut to size - 1 characters when longer; always terminated.
static void CopyCut(char* out, size_t size, const char* text) {
    // A null text gives an empty string. The size must be at least 1, as size - 1 is unsigned: a
    // 16-byte buffer takes up to 15 characters and the terminator.
    size_t n = text ? strnlen(text, size - 1) : 0;
    if (n) memcpy(out, text, n);
    out[n] = 0;
}

// The model's owner hooks: set while the service runs, cleared otherwise.
static void HookModel(ShellyService* s, bool on) {
    // Without a manager or a registered model there is nothing to hook, so Stop and Dispose can
    // both call this at any point, also twice.
    if (!g_VirtualManager) return;
    VirtualDeviceModel* model = VirtualManager_GetModel(SHELLY_MODEL_KEY);
    if (!model) return;
    model->context = on ? s : nullptr;
    model->scan = on ? ShellyService_ModelScan : nullptr;
}

// Resetting each slot clears busy and client, so a completion that still arrives for a cancelled
// request fails the checks in OnIdentify and changes neither the results nor the count.
static void CancelProbes(ShellyService* s) {
    for (ShellyServiceProbe& probe : s->probes) {
        SimpleHTTPClient_Cancel(probe.client);
        probe = ShellyServiceProbe{};
    }
    s->probesInFlight = 0;
}

// ---- life ----

int ShellyService_Initialize() {
    if (g_ShellyService) return 1;
    void* block = WAllocator_Calloc(sizeof(ShellyService));
    if (!block) return -1;
    // Built by placement new in allocator memory, so each path that frees the state runs the
    // destructor by hand and then WAllocator_Free; a plain delete would not match.
    ShellyService* s = new (block) ShellyService{};
    Mdns_Browser_Init(&s->browser);
    int rc = Services_Register(SHELLYSERVICE_UUID, SHELLYSERVICE_NAME, SHELLYSERVICE_ICON, 0, &s->service);
    if (rc != 0 || !s->service) {
        LOG_ERR("Services_Register failed: %d", rc);
        s->~ShellyService();
        WAllocator_Free(s);
        return -2;
    }
    // Published only after registration succeeded: on failure the global stays null and Initialize
    // can be called again.
    g_ShellyService = s;
    s->service->context = s;
    s->service->Start = ShellyService_Start;
    s->service->Work = ShellyService_Work;
    s->service->Stop = ShellyService_Stop;
    return 0;
}

void ShellyService_Dispose() {
    ShellyService* s = g_ShellyService;
    if (!s) return;
    // Unregistering runs Stop when the service is started: sockets closed, probes cancelled.
    if (s->service) Services_Unregister(s->service);
    s->service = nullptr;
    // Stop clears running, so this runs only if unregistering did not already stop the service.
    if (s->running) ShellyService_Stop(s);
    HookModel(s, false);
    Mdns_Browser_CloseSocket(&s->browser);
    // Cleared before the memory is freed, because OnIdentify reaches the state through this
    // pointer and returns when it is null.
    g_ShellyService = nullptr;
    s->~ShellyService();
    WAllocator_Free(s);
}

// Neither a failed catalog load nor a failed socket stops the start: without the socket, scans
// still probe the requested addresses and the subnet sweep.
int ShellyService_Start(void* ctx) {
    ShellyService* s = (ShellyService*)ctx;
    if (!s) return 0;
    if (ShellyDescriptor_Load() != 0) LOG_ERR("ShellyDescriptor_Load failed (continuing with empty catalog)");
    if (Shelly_Register()) HookModel(s, true);
    s->running = 1;
    // Makes the first Work pass ask at once, whatever lastBrowseQuery still holds from an earlier
    // run.
    s->browseQueried = 0;
    Mdns_Browser_Init(&s->browser);
    if (Mdns_Browser_OpenSocket(&s->browser) == 0) {
        s->browserOpen = 1;
    } else {
        s->browserOpen = 0;
        LOG_ERR("Mdns_Browser_OpenSocket failed");
    }
    LOG_INF("ShellyService started");
    return 0;
}

int ShellyService_Stop(void* ctx) {
    ShellyService* s = (ShellyService*)ctx;
    if (!s) return 0;
    CancelProbes(s);
    // Both flags are dropped, so an ended but unreported scan is forgotten too and the first
    // request after a restart begins a new one.
    s->scanning = 0;
    s->scanFinished = 0;
    s->running = 0;
    HookModel(s, false);
    if (s->browserOpen) Mdns_Browser_CloseSocket(&s->browser);
    s->browserOpen = 0;
    ShellyDescriptor_Dispose();
    LOG_INF("ShellyService stopped");
    return 0;
}

void ShellyService_BrowseQuery(ShellyService* s) {
    if (!s || !s->browserOpen) return;
    Mdns_Browser_Query(&s->browser, SHELLYSERVICE_MDNS_SHELLY);
    Mdns_Browser_Query(&s->browser, SHELLYSERVICE_MDNS_HTTP);
}

// The time is in milliseconds; the browser's Tick gets it in seconds. Polling comes before
// ScanPump so that answers received in this pass can be probed in the same pass.
void ShellyService_Work(void* ctx, uint64_t now) {
    ShellyService* s = (ShellyService*)ctx;
    if (!s) return;
    if (s->browserOpen) {
        Mdns_Browser_Poll(&s->browser);
        Mdns_Browser_Tick(&s->browser, (uint32_t)(now / 1000));
        // The periodic question rests during a scan, since ScanPump then asks at its own, shorter
        // interval.
        if (!s->scanning && (!s->browseQueried || now - s->lastBrowseQuery >= SHELLYSERVICE_BROWSE_QUERY_MS)) {
            ShellyService_BrowseQuery(s);
            s->lastBrowseQuery = now;
            s->browseQueried = 1;
        }
    }
    ShellyService_ScanPump(s, now);
    if (!g_VirtualManager) return;
    for (LinkedList_Node* node = g_VirtualManager->devices.head; node; node = node->next) {
        VirtualDevice* device = (VirtualDevice*)node->item;
        // The handle is cast to ShellyDevice below, which holds only for devices of this model;
        // the key comparison guards that cast.
        if (!device->model || strcmp(device->model->key, SHELLY_MODEL_KEY) != 0) continue;
        ShellyDevice_Work((ShellyDevice*)device->handle, &s->browser, now);
    }
}

// ---- the scan ----

// The first IPv4 address of a non-loopback interface: its /24 prefix, and
// the hosts of that /24 that lie inside the interface's own subnet.
static void DetectSubnet(ShellyService* s) {
    // The defaults mean no sweep: an empty prefix, and a next host of 255 that lies beyond any
    // last host. They stand if no interface qualifies.
    s->subnetPrefix[0] = 0;
    s->nextHost = SHELLYSERVICE_NO_SWEEP;
    s->lastHost = 254;
    ifaddrs* list = nullptr;
    if (!g_ShellyService_Platform.getifaddrs || g_ShellyService_Platform.getifaddrs(&list) != 0) return;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK)) continue;
        // In host byte order the last octet is the low 8 bits, which the mask arithmetic below
        // relies on. A missing netmask counts as a /24.
        uint32_t address = ntohl(((const sockaddr_in*)i->ifa_addr)->sin_addr.s_addr);
        uint32_t mask = i->ifa_netmask && i->ifa_netmask->sa_family == AF_INET
                            ? ntohl(((const sockaddr_in*)i->ifa_netmask)->sin_addr.s_addr)
                            : 0xFFFFFF00u;
        int first = 1, last = 254;
        if ((mask & 0xFFu) != 0) {
            // Narrower than a /24: only the hosts of the interface's own subnet.
            int network = (int)(address & mask & 0xFFu);
            int broadcast = (int)((address | ~mask) & 0xFFu);
            first = network + 1 > first ? network + 1 : first;
            last = broadcast - 1 < last ? broadcast - 1 : last;
        }
        snprintf(s->subnetPrefix, sizeof s->subnetPrefix, "%u.%u.%u.", address >> 24, (address >> 16) & 0xFFu,
                 (address >> 8) & 0xFFu);
        // A /31 or /32 leaves first above last; the prefix is then set, but nextHost stays at 255
        // and nothing is swept.
        if (first <= last) {
            s->nextHost = first;
            s->lastHost = last;
        }
        break;
    }
    g_ShellyService_Platform.freeifaddrs(list);
}

void ShellyService_StartScan(ShellyService* s, uint64_t now) {
    // Slots still in flight belong to the current lists, so these are emptied only when no probe
    // is out.
    if (s->probesInFlight == 0) {
        s->resultCount = 0;
        s->targetCount = 0;
        s->nextTarget = 0;
    }
    s->scanning = 1;
    s->scanDeadline = now + SHELLYSERVICE_SCAN_MS;
    s->lastScanQuery = now;
    DetectSubnet(s);
    ShellyService_BrowseQuery(s);
}

int ShellyService_EnqueueTarget(ShellyService* s, const char* address) {
    if (!s || !address || !*address) return 1;
    in_addr parsed;
    if (strnlen(address, SHELLYSERVICE_ADDRESS_MAX + 1) > SHELLYSERVICE_ADDRESS_MAX ||
        inet_pton(AF_INET, address, &parsed) != 1) {
        LOG_DBG("ShellyService: scan target \"%.32s\" is not a dotted IPv4 address, ignored", address);
        return -1;
    }
    // Addresses already probed stay in the list, before nextTarget. That is why CollectFromBrowser
    // can offer the same devices on every pass without their being probed again.
    for (int i = 0; i < s->targetCount; i++)
        if (strcmp(s->targets[i], address) == 0) return 1;
    if (s->targetCount >= SHELLYSERVICE_TARGETS) return 1;
    CopyCut(s->targets[s->targetCount++], sizeof s->targets[0], address);
    return 0;
}

static void CollectFromBrowser(ShellyService* s) {
    int count = Mdns_Browser_Count(&s->browser);
    for (int i = 0; i < count; i++) {
        const Mdns_Instance* slot = Mdns_Browser_Get(&s->browser, i);
        if (!slot || !slot->hasIPv4) continue;
        // The "_http._tcp" question draws answers from other web servers too, so only entries with
        // "shelly" in the host or instance name, in any case, are kept.
        if (!strcasestr(slot->host, "shelly") && !strcasestr(slot->instance, "shelly")) continue;
        char dotted[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, slot->ipv4, dotted, sizeof dotted)) ShellyService_EnqueueTarget(s, dotted);
    }
}

// The next address to probe, or false when none is left.
static bool NextAddress(ShellyService* s, char* out, size_t size) {
    // Listed targets go before the sweep, so announced and requested devices are probed first,
    // even when they are added while the sweep is under way.
    if (s->nextTarget < s->targetCount) {
        CopyCut(out, size, s->targets[s->nextTarget++]);
        return true;
    }
    if (s->subnetPrefix[0] && s->nextHost <= s->lastHost) {
        char text[32]; // "a.b.c." and a host number: at most 15 characters
        snprintf(text, sizeof text, "%s%d", s->subnetPrefix, s->nextHost);
        CopyCut(out, size, text);
        // After the last host the counter jumps to 255 instead of one further, which marks the end
        // for any lastHost: after 190 comes 255, not 191.
        s->nextHost = s->nextHost >= s->lastHost ? SHELLYSERVICE_NO_SWEEP : s->nextHost + 1;
        return true;
    }
    return false;
}

// Fills free slots until all are busy or no address is left. A completed probe only frees its
// slot; the refill waits for the next call, from ScanPump.
void ShellyService_PumpProbe(ShellyService* s) {
    while (s->probesInFlight < SHELLYSERVICE_PROBES) {
        ShellyServiceProbe* slot = nullptr;
        for (ShellyServiceProbe& probe : s->probes)
            if (!probe.busy) {
                slot = &probe;
                break;
            }
        if (!slot) return;
        char address[SHELLYSERVICE_ADDRESS_MAX + 1];
        if (!NextAddress(s, address, sizeof address)) return;
        SimpleHTTPClient_Config config;
        snprintf(config.url, sizeof config.url, "http://%s/shelly", address);
        config.user = slot;
        config.callback = ShellyService_OnIdentify;
        config.timeout = SHELLYSERVICE_PROBE_TIMEOUT_MS;
        config.maxBody = SHELLYSERVICE_PROBE_REPLY_MAX;
        // The client stored through this handle is what CancelProbes cancels and OnIdentify
        // compares. The slot is filled in and marked busy before the request starts, so that a
        // completion finds it complete.
        config.handle = &slot->client;
        CopyCut(slot->address, sizeof slot->address, address);
        slot->busy = 1;
        s->probesInFlight++;
        // A request that could not start gives its slot back, and the loop goes on with the next
        // address; this one has been used up.
        if (SimpleHTTPClient_GET(&config) != 0) {
            *slot = ShellyServiceProbe{};
            s->probesInFlight--;
        }
    }
}

void ShellyService_ScanPump(ShellyService* s, uint64_t now) {
    if (!s || !s->scanning) return;
    if (now - s->lastScanQuery >= SHELLYSERVICE_SCAN_QUERY_MS) {
        ShellyService_BrowseQuery(s);
        s->lastScanQuery = now;
    }
    CollectFromBrowser(s);
    ShellyService_PumpProbe(s);
    bool sweepDone = !s->subnetPrefix[0] || s->nextHost > s->lastHost;
    // The deadline is a minimum, and the scan runs on while targets, sweep hosts or probes remain.
    // If all 254 hosts time out, 8 at once need 32 rounds of 600 ms, about 19.2 s plus the waits
    // between passes.
    if (now >= s->scanDeadline && s->probesInFlight == 0 && s->nextTarget >= s->targetCount && sweepDone) {
        s->scanning = 0;
        s->scanFinished = 1;
        LOG_INF("Scan complete: %d device(s) (%d probed)", s->resultCount, s->targetCount);
    }
}

void ShellyService_OnIdentify(void* user, int event, SimpleHTTPClient* client) {
    if (event == SimpleHTTPClient_Event_Progress) return;
    ShellyService* s = g_ShellyService;
    ShellyServiceProbe* slot = (ShellyServiceProbe*)user;
    // The pointer is held against the bounds of the probe array before it is read; busy and client
    // then show that this completion belongs to the request the slot now holds.
    if (!s || slot < s->probes || slot >= s->probes + SHELLYSERVICE_PROBES || !slot->busy || slot->client != client)
        return;
    ShellyIdentity identity;
    // Any final event frees the slot below, but only a finished request whose reply parses and
    // carries a valid MAC becomes a result. The address is used here, before the reset wipes it.
    if (event == SimpleHTTPClient_Event_Done &&
        ShellyIdentity_Parse(SimpleHTTPClient_GetResponse(client), &identity) == 0 && Shelly_MacValid(identity.mac))
        ShellyService_UpsertResult(s, slot->address, &identity);
    *slot = ShellyServiceProbe{};
    if (s->probesInFlight > 0) s->probesInFlight--;
}

void ShellyService_UpsertResult(ShellyService* s, const char* address, const ShellyIdentity* identity) {
    ShellyScanResult* result = nullptr;
    // The MAC is the key: a device reached both as a target and through the sweep, or under two
    // addresses, keeps one entry, with the latest reply and address.
    for (int i = 0; i < s->resultCount; i++)
        if (strcmp(s->results[i].identity.mac, identity->mac) == 0) result = &s->results[i];
    if (!result) {
        // When the table is full new devices are dropped, while those already listed are still
        // updated.
        if (s->resultCount >= SHELLYSERVICE_RESULTS) return;
        result = &s->results[s->resultCount++];
    }
    *result = ShellyScanResult{};
    result->identity = *identity;
    CopyCut(result->ip, sizeof result->ip, address);
    const json_t* descriptor = ShellyDescriptor_Match(identity);
    const char* name = js_getString(descriptor, "name");
    const char* image = js_getString(descriptor, "image");
    CopyCut(result->name, sizeof result->name, name ? name : "Shelly");
    CopyCut(result->image, sizeof result->image, image ? image : SHELLY_GENERIC_IMAGE);
}

json_t* ShellyService_ResultJSON(const ShellyScanResult* r) {
    const ShellyIdentity& id = r->identity;
    // Generation 1 devices are named by type; later ones by app, or by model when app is empty.
    const char* model = id.gen == 1 ? id.type : id.app[0] ? id.app : id.model;
    return jansson_pack("{s:s, s:i, s:s, s:s, s:s, s:s, s:s, s:s, s:s, s:s, s:b}", "mac", id.mac, "gen", (int)id.gen,
                        "model", model, "type", id.type, "app", id.app, "profile", id.profile, "name", r->name,
                        "image", r->image, "ip", r->ip, "vendor", SHELLYSERVICE_VENDOR, "auth", id.auth ? 1 : 0);
}

int ShellyService_ModelScan(void* ctx, json_t* params, json_t* devices, uint8_t* done) {
    ShellyService* s = (ShellyService*)ctx;
    if (!s || s != g_ShellyService || !s->running) return 0;
    // Starting comes before the request's addresses are queued, because StartScan empties the
    // target list. While an ended scan is unreported no new one starts. The clock must be the one
    // Work is given, as ScanPump compares the deadline with it.
    if (!s->scanning && !s->scanFinished) ShellyService_StartScan(s, SystemMonotonicMS(nullptr));
    size_t i;
    json_t* item;
    jansson_array_foreach(jansson_object_get(params, "ips"), i, item) {
        if (jansson_is_string(item)) ShellyService_EnqueueTarget(s, jansson_string_value(item));
    }
    // Each answer lists all results so far, not just those added since the last request.
    for (int r = 0; r < s->resultCount; r++)
        if (devices) jansson_array_append_new(devices, ShellyService_ResultJSON(&s->results[r]));
    if (done) *done = s->scanning ? 0 : 1;
    // The end has now been reported, so the next request starts a new scan.
    if (!s->scanning && s->scanFinished) s->scanFinished = 0;
    return 0;
}
