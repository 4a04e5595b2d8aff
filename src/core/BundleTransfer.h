// BundleTransfer: the file transfers of the bundle manager (icon and package
// uploads, package downloads) as one small table over the vesk client, so
// that the manager reads states, progress and URLs in one place and tests can
// put a recording transfer service in its place.
//
// A handle is the address of the caller's variable that points at the
// transfer (a holder of the vesk file); it must stay where it is while held.
#pragma once
#include <cstdint>

#include "wcom/veskClientFile.h" // the transfer states (veskClientFile_State_*)

// The calls, with the vesk client's results.
struct BundleTransfer_Ops {
    // veskClient_OpenFile: 0 and the handle attached; non-zero otherwise.
    int (*openUpload)(const char* path, veskClientFile** handle) = nullptr;
    // veskClient_OpenFileForReceive: 0 and the handle attached; non-zero otherwise.
    int (*openDownload)(const char* path, const char* url, veskClientFile** handle) = nullptr;
    void (*close)(veskClientFile** handle) = nullptr;       // veskClient_CloseFile (clears the handle)
    int (*holders)(veskClientFile* file) = nullptr;         // holder handles still attached
    int32_t (*state)(veskClientFile* file) = nullptr;       // veskClientFile_GetState
    float (*progress)(veskClientFile* file) = nullptr;      // percent, 0 to 100
    const char* (*readURL)(veskClientFile* file) = nullptr; // veskClientFile_GetURL(file, 0)
    void (*dequeue)(veskClientFile* file) = nullptr;        // veskClient_DequeueFile
    void (*dispose)(veskClientFile** file) = nullptr;       // veskClientFile_DisposePtr
};

// The table in use: the vesk client's calls, or a test's.
extern BundleTransfer_Ops g_BundleTransfer;
// The vesk client's own table (what g_BundleTransfer starts as).
const BundleTransfer_Ops* BundleTransfer_VeskOps();

// Opens a transfer: the vesk result (0 with *handle set); -1 when no
// transfer service is there.
int BundleTransfer_OpenUpload(const char* path, veskClientFile** handle);
int BundleTransfer_OpenDownload(const char* path, const char* url, veskClientFile** handle);
int32_t BundleTransfer_GetState(veskClientFile* file);  // -1 for none
float BundleTransfer_GetProgress(veskClientFile* file); // 0 for none; kept within 0..100
// The file's URL with its read key ("" when none), in the vesk client's shared
// text buffer: valid until the next text conversion.
const char* BundleTransfer_GetReadURL(veskClientFile* file);
// Closes the handle and, when no other holder is attached and the file is not
// in SendRequested, Sending or Receiving (whose callbacks still report to it),
// takes it out of the vesk queue and disposes it; such a file is left to the
// vesk client, which frees it at the end of its life time. Nothing for an empty handle.
void BundleTransfer_Release(veskClientFile** handle);
// True for the final failed states SendTimeout, SendRejected, Timeout, Failed, Error.
bool BundleTransfer_IsFailed(int32_t state);
