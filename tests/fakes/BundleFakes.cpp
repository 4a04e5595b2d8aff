// Recording stand-ins of the bundle manager's neighbours (see the header).
#include "BundleFakes.h"

#include <cstring>

#include "Libs/jansson.h"
#include "core/BundleTransfer.h"
#include "hardware/OledRegistration.h"
#include "logics/LogicRegistration.h"

// Sorted keys make the text independent of the order in which members were added, so tests can
// compare strings. A failed dump gives an empty string.
static std::string Compact(const json_t* json) {
    char* text = jansson_dumps(json, JSON_COMPACT | JSON_SORT_KEYS);
    std::string out = text ? text : "";
    jansson_free_text(text);
    return out;
}

// The call is logged before logicResult is looked at, so a refused registration shows up in calls
// but not in logics. A repeated id is not merged: it adds a second entry.
static int RegisterLogic(void* context, const char* id, const char* name, json_t* logic) {
    auto* f = (FakeBundleServices*)context;
    f->calls.push_back(std::string("logic ") + id);
    if (f->logicResult != 0) return f->logicResult;
    f->logics.push_back({id, name, Compact(logic)});
    return 0;
}

static int UnregisterLogic(void* context, const char* id) {
    auto* f = (FakeBundleServices*)context;
    f->calls.push_back(std::string("unlogic ") + id);
    for (auto it = f->logics.begin(); it != f->logics.end(); ++it)
        if (it->id == id) {
            // Erasing invalidates the iterator, so the loop must end here; of two entries with the
            // same id only the earlier goes.
            f->logics.erase(it);
            return 0;
        }
    return -2;
}

static int RegisterPage(void* context, const char* bundle, json_t* page) {
    auto* f = (FakeBundleServices*)context;
    json_t* id = jansson_object_get(page, "id");
    // A missing or non-string id is recorded as an empty string rather than refused. The looked-up
    // value is borrowed from the page, so it is not released here.
    std::string pageId = jansson_is_string(id) ? jansson_string_value(id) : "";
    f->calls.push_back("page " + std::string(bundle) + " " + pageId);
    if (f->pageResult != 0) return f->pageResult;
    f->pages.push_back({bundle, pageId, Compact(page)});
    return 0;
}

// The font bytes are ignored; only their length is kept for tests to check.
static int RegisterFont(void* context, const char* bundle, const char* name, const uint8_t*,
                        uint32_t length) {
    auto* f = (FakeBundleServices*)context;
    f->calls.push_back("font " + std::string(bundle) + " " + name);
    if (f->fontResult != 0) return f->fontResult;
    f->fonts.push_back({bundle, name, length});
    return 0;
}

// Drops the bundle's pages and fonts but leaves logics alone, as those go one by one through
// UnregisterLogic. Returns 0 even when nothing matched.
static int UnregisterBundle(void* context, const char* bundle) {
    auto* f = (FakeBundleServices*)context;
    f->calls.push_back("unbundle " + std::string(bundle));
    std::erase_if(f->pages, [&](const FakeBundleServices::Page& p) { return p.bundle == bundle; });
    std::erase_if(f->fonts, [&](const FakeBundleServices::Font& p) { return p.bundle == bundle; });
    return 0;
}

// Both hook sets carry this object's address as their context, which the callbacks cast back, so
// the object must stay where it was built until the destructor clears the hooks.
FakeBundleServices::FakeBundleServices() {
    LogicRegistration_Hooks logic{this, RegisterLogic, UnregisterLogic};
    LogicRegistration_Set(&logic);
    OledRegistration_Hooks oled{this, RegisterPage, RegisterFont, UnregisterBundle};
    OledRegistration_Set(&oled);
}

FakeBundleServices::~FakeBundleServices() {
    LogicRegistration_Set(nullptr);
    OledRegistration_Set(nullptr);
}

// Matches on the page id alone, so the first page wins if two bundles use the same id. The pointer
// leads into pages; don't keep it across a registration or removal.
const FakeBundleServices::Page* FakeBundleServices::FindPage(const std::string& id) const {
    for (const Page& p : pages)
        if (p.id == id) return &p;
    return nullptr;
}

const FakeBundleServices::Logic* FakeBundleServices::FindLogic(const std::string& id) const {
    for (const Logic& l : logics)
        if (l.id == id) return &l;
    return nullptr;
}

// rfind with position 0 matches only at the start of an entry. The prefix "page b1" also finds
// "page b10 x", so end it with a space to pin the bundle. Comparing two indexes shows which call
// came first.
int FakeBundleServices::IndexOf(const std::string& prefix) const {
    for (size_t i = 0; i < calls.size(); i++)
        if (calls[i].rfind(prefix, 0) == 0) return (int)i;
    return -1;
}

// ---- vesk ----

static FakeVesk* s_Vesk = nullptr;

// Files are held by unique_ptr, so a File keeps its address while the list grows; that address is
// what callers hold as their handle.
FakeVesk::File* FakeVesk::Find(const std::string& path) {
    for (auto& f : files)
        if (f->path == path) return f.get();
    return nullptr;
}

static int Open(const char* path, const char* url, veskClientFile** handle) {
    FakeVesk* v = s_Vesk;
    if (v->openResult != 0) return v->openResult;
    // Reports success but leaves the caller's handle unwritten, to test how a caller copes with
    // that.
    if (v->nullHandle) return 0;
    FakeVesk::File* f = v->Find(path);
    // A path already known is shared: its url, direction and state stay as they were, and only the
    // holder count rises. A null url means an upload, which starts in the Send state.
    if (!f) {
        v->files.push_back(std::make_unique<FakeVesk::File>());
        f = v->files.back().get();
        f->path = path;
        f->download = url != nullptr;
        if (url) f->url = url;
        f->state = url ? veskClientFile_State_Receive : veskClientFile_State_Send;
    }
    f->holders++;
    v->opens++;
    *handle = (veskClientFile*)f;
    return 0;
}

static int OpenUpload(const char* path, veskClientFile** handle) {
    return Open(path, nullptr, handle);
}

static int OpenDownload(const char* path, const char* url, veskClientFile** handle) {
    if (!path || !url) return -2;
    return Open(path, url, handle);
}

// Gives up one holder and clears the caller's handle, but the File stays listed even at zero
// holders, so tests can still inspect it. Dispose is what removes it.
static void Close(veskClientFile** handle) {
    if (!*handle) return;
    FakeVesk::Of(*handle)->holders--;
    *handle = nullptr;
}

static int Holders(veskClientFile* file) {
    return FakeVesk::Of(file)->holders;
}
static int32_t State(veskClientFile* file) {
    return FakeVesk::Of(file)->state;
}
static float Progress(veskClientFile* file) {
    return FakeVesk::Of(file)->progress;
}
// The text belongs to the File, so it lasts only until readURL changes or the file is disposed of.
static const char* ReadURL(veskClientFile* file) {
    return FakeVesk::Of(file)->readURL.c_str();
}
static void Dequeue(veskClientFile* file) {
    FakeVesk::Of(file)->dequeued = true;
}
static void Dispose(veskClientFile** file) {
    FakeVesk* v = s_Vesk;
    // Must run before the handle is cleared, since the comparison reads it. The File goes whatever
    // its holder count.
    std::erase_if(v->files,
                  [&](const std::unique_ptr<FakeVesk::File>& f) { return f.get() == FakeVesk::Of(*file); });
    v->disposed++;
    *file = nullptr;
}

FakeVesk::FakeVesk() {
    // The transfer operations take no context argument, so Open and Dispose reach the fake through
    // this pointer; only the latest instance is served.
    s_Vesk = this;
    g_BundleTransfer = BundleTransfer_Ops{OpenUpload, OpenDownload, Close,   Holders, State,
                                          Progress,   ReadURL,      Dequeue, Dispose};
}

FakeVesk::~FakeVesk() {
    // The regular operations go back in first, so the table no longer leads to Open once s_Vesk is
    // null.
    g_BundleTransfer = *BundleTransfer_VeskOps();
    s_Vesk = nullptr;
}
