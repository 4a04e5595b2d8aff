// CurlGlobal: the process-wide libcurl set-up (one curl_global_init, one multi
// handle) and a driver for easy handles on that multi handle. The singleton
// g_CurlGlobal is owned by the core, which initialises and disposes it; handle
// records belong to their users. The scheduler task "CurlGlobal" drives it and
// suspends itself whenever no transfer is started or running.
#include "net/CurlGlobal.h"

#include "core/NLog.h"
#include "core/StateMachineWorker.h"
#include "core/WAllocator.h"
#include "core/portability.h"

static const char LOG_TAG[] = "CurlGlobal";

CurlGlobal g_CurlGlobal;

static void CurlGlobal_TaskStep(StateMachineTask* task, uint64_t now) {
    (void)task;
    CurlGlobal_Work(now);
}

int CurlGlobal_Initialize() {
    if (g_CurlGlobal.initialized) return 1;
    g_CurlGlobal = CurlGlobal{};
    LinkedList_Initialize(&g_CurlGlobal.handles);
    g_CurlGlobal.task =
        StateMachineWorker_CreateTask(&g_CurlGlobal, CurlGlobal_TaskStep, "CurlGlobal", nullptr);
    if (!g_CurlGlobal.task) return LOG_FAIL(-1, "StateMachineWorker_CreateTask failed");
    g_CurlGlobal.initialized = 1;
    CURLcode rc = curl_global_init(CURL_GLOBAL_ALL);
    if (rc != CURLE_OK) return LOG_FAIL(-2, "curl_global_init: %s", curl_easy_strerror(rc));
    g_CurlGlobal.globalInit = 1;
    g_CurlGlobal.multi = curl_multi_init();
    if (!g_CurlGlobal.multi) return LOG_FAIL(-2, "curl_multi_init failed");
    return 0;
}

CurlGlobal_Handle* CurlGlobal_NewHandle() {
    auto* handle = static_cast<CurlGlobal_Handle*>(WAllocator_Calloc(sizeof(CurlGlobal_Handle)));
    if (!handle) return nullptr;
    *handle = CurlGlobal_Handle{};
    handle->easy = curl_easy_init();
    if (!handle->easy) {
        WAllocator_Free(handle);
        return nullptr;
    }
    return handle;
}

int CurlGlobal_StartHandle(CurlGlobal_Handle* handle, uint64_t timeoutMS, CurlGlobal_Callback callback,
                           void* user) {
    if (!handle || !handle->easy) return -1;
    if (!g_CurlGlobal.multi) return -2;
    CURLMcode rc = curl_multi_add_handle(g_CurlGlobal.multi, handle->easy);
    if (rc != CURLM_OK) {
        LOG_DBG("curl_multi_add_handle: %i", (int)rc);
        return -1;
    }
    if (LinkedList_AddLast(&g_CurlGlobal.handles, handle) != 0) {
        // Without the record in the list nothing would ever report or stop
        // the transfer, so take it back out.
        curl_multi_remove_handle(g_CurlGlobal.multi, handle->easy);
        return LOG_FAIL(-1, "no memory for the handle list");
    }
    handle->timeout = timeoutMS;
    handle->callback = callback;
    handle->user = user;
    handle->deadline = SystemMonotonicMS() + timeoutMS;
    if (g_CurlGlobal.task) StateMachineWorker_ResumeTask(g_CurlGlobal.task);
    return 0;
}

void CurlGlobal_ResetHandleTimeout(CurlGlobal_Handle* handle) {
    if (handle) handle->deadline = SystemMonotonicMS() + handle->timeout;
}

int CurlGlobal_StopHandle(CurlGlobal_Handle* handle) {
    if (!handle) return CURLM_BAD_EASY_HANDLE;
    LinkedList_Remove(&g_CurlGlobal.handles, handle);
    if (!g_CurlGlobal.multi || !handle->easy) return CURLM_OK;
    return curl_multi_remove_handle(g_CurlGlobal.multi, handle->easy);
}

void CurlGlobal_DisposeHandle(CurlGlobal_Handle* handle) {
    if (!handle) return;
    if (handle->easy) curl_easy_cleanup(handle->easy);
    WAllocator_Free(handle);
}

void CurlGlobal_Work(uint64_t now) {
    if (!g_CurlGlobal.multi) return;
    curl_multi_perform(g_CurlGlobal.multi, &g_CurlGlobal.running);

    // One message per step. Its fields are copied out at once: libcurl's
    // message storage does not survive a callback that removes or cleans up
    // its easy handle.
    int queued = 0;
    CURLMsg* info = curl_multi_info_read(g_CurlGlobal.multi, &queued);
    bool haveMessage = info != nullptr;
    CURL* messageEasy = haveMessage ? info->easy_handle : nullptr;
    bool messageDone = haveMessage && info->msg == CURLMSG_DONE;

    LinkedList_Node* node = LinkedList_GetFirstNode(&g_CurlGlobal.handles);
    while (node) {
        LinkedList_Node* next = node->next; // the callback may stop and dispose its record
        auto* handle = static_cast<CurlGlobal_Handle*>(node->item);
        if (now < handle->deadline) {
            if (haveMessage && messageEasy == handle->easy) {
                haveMessage = false;
                if (messageDone && handle->callback) handle->callback(handle->user, false);
            }
        } else if (handle->callback) {
            handle->callback(handle->user, true);
        }
        node = next;
    }

    if (g_CurlGlobal.handles.count == 0 && g_CurlGlobal.running == 0 && g_CurlGlobal.task)
        StateMachineWorker_SuspendTask(g_CurlGlobal.task, 0);
}

void CurlGlobal_Dispose() {
    if (!g_CurlGlobal.initialized) return;
    if (g_CurlGlobal.multi) {
        // Detach what is still started so the users' easy handles stay valid
        // for their own clean-up.
        for (LinkedList_Node* node = LinkedList_GetFirstNode(&g_CurlGlobal.handles); node;
             node = node->next) {
            auto* handle = static_cast<CurlGlobal_Handle*>(node->item);
            if (handle->easy) curl_multi_remove_handle(g_CurlGlobal.multi, handle->easy);
        }
        curl_multi_cleanup(g_CurlGlobal.multi);
    }
    LinkedList_Dispose(&g_CurlGlobal.handles);
    if (g_CurlGlobal.task) StateMachineWorker_DeleteTask(g_CurlGlobal.task);
    if (g_CurlGlobal.globalInit) curl_global_cleanup();
    g_CurlGlobal = CurlGlobal{};
}
