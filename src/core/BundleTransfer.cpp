// BundleTransfer: the bundle manager's road to the vesk file-transfer client.
// The manager's records own the handles; the vesk client owns the files and
// frees those nobody holds. Runs inside the manager's cloud calls.
#include "core/BundleTransfer.h"

#include <cmath>

#include "wcom/veskClient.h"
#include "wcom/veskClientFile.h"

// Forwards the manager's transfer calls through g_BundleTransfer, a table of function pointers
// that starts as a copy of the vesk client's own. The wrappers check the table entry they use and
// turn a missing one, or a null file, into a neutral result. The Vesk functions adapt fields and
// calls whose form differs from the table's. A transfer is opened into the caller's handle, polled
// through its file and given back with BundleTransfer_Release.
static int VeskHolders(veskClientFile* file) {
    return file->holders.count;
}
static float VeskProgress(veskClientFile* file) {
    return file->progress;
}
static const char* VeskReadURL(veskClientFile* file) {
    return veskClientFile_GetURL(file, 0);
}
static int32_t VeskState(veskClientFile* file) {
    return veskClientFile_GetState(file);
}

static const BundleTransfer_Ops s_VeskOps = {
    .openUpload = veskClient_OpenFile,
    .openDownload = veskClient_OpenFileForReceive,
    .close = veskClient_CloseFile,
    .holders = VeskHolders,
    .state = VeskState,
    .progress = VeskProgress,
    .readURL = VeskReadURL,
    .dequeue = veskClient_DequeueFile,
    .dispose = veskClientFile_DisposePtr,
};

// A copy, so replacing entries here leaves s_VeskOps intact and BundleTransfer_VeskOps can still
// supply the original calls.
BundleTransfer_Ops g_BundleTransfer = s_VeskOps;

const BundleTransfer_Ops* BundleTransfer_VeskOps() {
    return &s_VeskOps;
}

int BundleTransfer_OpenUpload(const char* path, veskClientFile** handle) {
    if (!g_BundleTransfer.openUpload) return -1;
    return g_BundleTransfer.openUpload(path, handle);
}

int BundleTransfer_OpenDownload(const char* path, const char* url, veskClientFile** handle) {
    if (!g_BundleTransfer.openDownload) return -1;
    return g_BundleTransfer.openDownload(path, url, handle);
}

int32_t BundleTransfer_GetState(veskClientFile* file) {
    if (!file || !g_BundleTransfer.state) return -1;
    return g_BundleTransfer.state(file);
}

float BundleTransfer_GetProgress(veskClientFile* file) {
    if (!file || !g_BundleTransfer.progress) return 0;
    float p = g_BundleTransfer.progress(file);
    // NaN passes both range comparisons, so it needs its own test; infinity also gives 0, while a
    // finite 250 gives 100.
    if (!std::isfinite(p) || p < 0) return 0;
    return p > 100 ? 100 : p;
}

const char* BundleTransfer_GetReadURL(veskClientFile* file) {
    if (!file || !g_BundleTransfer.readURL) return "";
    const char* url = g_BundleTransfer.readURL(file);
    return url ? url : "";
}

void BundleTransfer_Release(veskClientFile** handle) {
    if (!handle || !*handle) return;
    // Kept apart because closing clears *handle, and the file is still needed for the checks
    // below.
    veskClientFile* file = *handle;
    if (g_BundleTransfer.close) g_BundleTransfer.close(handle);
    *handle = nullptr;
    // Counted after the close, so the caller's own handle is no longer included. Without a holders
    // call the count is taken as 1, which leaves the file alone.
    int holders = g_BundleTransfer.holders ? g_BundleTransfer.holders(file) : 1;
    int32_t state = BundleTransfer_GetState(file);
    if (holders != 0 || state == veskClientFile_State_SendRequested ||
        state == veskClientFile_State_Sending || state == veskClientFile_State_Receiving)
        return;
    // Out of the queue first, so the queue does not keep a pointer to a disposed file.
    if (g_BundleTransfer.dequeue) g_BundleTransfer.dequeue(file);
    if (g_BundleTransfer.dispose) g_BundleTransfer.dispose(&file);
}

bool BundleTransfer_IsFailed(int32_t state) {
    return state == veskClientFile_State_SendTimeout || state == veskClientFile_State_SendRejected ||
           state == veskClientFile_State_Timeout || state == veskClientFile_State_Failed ||
           state == veskClientFile_State_Error;
}
