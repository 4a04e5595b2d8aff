// InlinePage: building, running and disposing the nested page, and the
// parent's view of the page's IO blocks as this block's inputs and outputs.
#include "logics/Logics_InlinePage.h"

#include "Libs/jansson.h"
#include "core/NLog.h"
#include "logics/Logic.h"
#include "logics/Logics_BooleanInput.h"
#include "logics/Logics_BooleanOutput.h"
#include "logics/Logics_DecimalInput.h"
#include "logics/Logics_DecimalOutput.h"
#include "logics/Logics_StringInput.h"
#include "logics/Logics_StringOutput.h"

#include <cstring>

// Runs a whole logic page inside one block and lets the parent's connections reach directly into
// that page's IO blocks. Work builds the page when it becomes enabled and disposes it when it is
// switched off. Both changes must be followed by Logic_ConnectBlocks on the parent, because the
// port functions hand out addresses inside blocks that come and go with the page. After a failed
// build the page pointer stays null and PageError is set until a later attempt succeeds.
static const char LOG_TAG[] = "InlinePage";

int Logics_InlinePage_Initialize(LogicBlock* block, void** instance) {
    Logics_InlinePage* p = LogicBlock_NewInstance<Logics_InlinePage>(
        block, Logics_InlinePage_GetOutputPtr, Logics_InlinePage_GetInputPtr, Logics_InlinePage_Work,
        Logics_InlinePage_Dispose);
    if (!p) return -1;
    uint8_t enabled = 1;
    LogicBlock_GetConstant_BOOL(block, "Enabled", &enabled);
    // Any non-zero constant becomes 1, since Work takes only exactly 1 as enabled.
    p->enabled = enabled ? 1 : 0;
    block->divider = 0;
    if (instance) *instance = p;
    return 0;
}

bool Logics_InlinePage_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    Logics_InlinePage* p = (Logics_InlinePage*)instance;
    LOG_DBG("Logics_InlinePage_GetOutputPtr(%p, %s, %s)", instance, kind ? kind : "", name ? name : "");
    if (!p || !kind || !name) return false;
    void* at = nullptr;
    if (!strcmp(kind, LOGIC_KIND_BOOL)) {
        // The block's own two names are tried before the page is searched, so they answer without
        // a page and hide a BooleanOutput of the same name inside it.
        if (!strcmp(name, "PageEnabled")) {
            at = &p->enabled;
        } else if (!strcmp(name, "PageError")) {
            at = &p->error;
        } else if (auto* b = (Logics_BooleanOutput*)Logic_GetBlockByTypeAndName(p->page, 3, name)) {
            // This address lies in a block of the page and is valid only as long as the page
            // exists.
            at = &b->value;
        }
    } else if (!strcmp(kind, LOGIC_KIND_DEC)) {
        if (auto* d = (Logics_DecimalOutput*)Logic_GetBlockByTypeAndName(p->page, 5, name)) at = &d->value;
    } else if (!strcmp(kind, LOGIC_KIND_STRING)) {
        if (auto* s = (Logics_StringOutput*)Logic_GetBlockByTypeAndName(p->page, 7, name)) at = &s->value;
    }
    if (!at) return false;
    if (out) *out = at;
    return true;
}

bool Logics_InlinePage_GetInputPtr(void* instance, const char* kind, const char* name, void*** slot) {
    Logics_InlinePage* p = (Logics_InlinePage*)instance;
    LOG_DBG("Logics_InlinePage_GetInputPtr(%p, %s, %s)", instance, kind ? kind : "", name ? name : "");
    if (!p || !kind || !name) return false;
    bool isBool = !strcmp(kind, LOGIC_KIND_BOOL);
    // Answered before the page check: this input can be what switches the page on, so it has to be
    // connectable while there is none.
    if (isBool && !strcmp(name, "PageEnable")) {
        if (slot) *slot = (void**)&p->enableInput;
        return true;
    }
    bool isDec = !strcmp(kind, LOGIC_KIND_DEC), isString = !strcmp(kind, LOGIC_KIND_STRING);
    if (!isBool && !isDec && !isString) return false;
    if (!p->page) {
        LOG_DBG("Logics_InlinePage_GetInputPtr: App is NULL");
        return false;
    }
    void** at = nullptr;
    if (isBool) {
        LOG_DBG("Searching for BooleanInput %s", name);
        if (auto* b = (Logics_BooleanInput*)Logic_GetBlockByTypeAndName(p->page, 2, name)) at = (void**)&b->source;
    } else if (isDec) {
        if (auto* d = (Logics_DecimalInput*)Logic_GetBlockByTypeAndName(p->page, 4, name)) at = (void**)&d->source;
    } else if (auto* s = (Logics_StringInput*)Logic_GetBlockByTypeAndName(p->page, 6, name)) {
        at = (void**)&s->source;
    }
    if (!at) return false;
    // The slot is the source pointer of the page's own input block, so a connection made by the
    // parent feeds that block without any transfer step in Work.
    if (slot) *slot = at;
    return true;
}

// The engine's header check of a page document, without building anything
// (and without the engine's error line, which a retry would repeat): 0, or
// Logic_Read's code.
static int CheckDocument(Logic* parent, json_t* document) {
    // A temporary record with just the fields set here. Its name buffer is released whatever
    // Logic_Read answers, and a failure to create that buffer is reported as -1, like a failed
    // check.
    Logic scratch;
    scratch.parent = parent;
    scratch.document = document;
    if (wString_Initialize(&scratch.name, 16) != 0) return -1;
    int rc = Logic_Read(&scratch);
    wString_Dispose(&scratch.name);
    return rc;
}

static void Build(Logics_InlinePage* p) {
    LogicBlock* block = p->block;
    Logic* parent = block->logic;
    const char* name = nullptr;
    LogicBlock_GetConstant_STRING(block, "Name", &name);
    json_t* document = jansson_object_get(block->object, "pageData");
    const char* stage = "Logic_Read";
    // A pageData that is missing or not an object goes into the check as null.
    int rc = CheckDocument(parent, jansson_is_object(document) ? document : nullptr);
    if (rc == 0) {
        stage = "Logic_Initialize";
        rc = Logic_Initialize(parent ? parent->manager : nullptr, nullptr, document, parent, name, &p->page);
    }
    if (rc != 0) {
        // Work takes a non-null pointer as a running page, so a failed build must not leave one
        // behind.
        p->page = nullptr;
        p->error = 1;
        p->failed = 1;
        // Retries repeat, so a failure is logged only when its stage or code differs from the last
        // one. Comparing the stage pointers is enough, as both come from the literals above.
        if (p->lastStage != stage || p->lastCode != rc)
            LOG_ERR("Logics_InlinePage: page \"%s\" of block #%u not built (%s: %i)", name ? name : "", block->id,
                    stage, rc);
        p->lastStage = stage;
        p->lastCode = rc;
        return;
    }
    p->error = 0;
    p->failed = 0;
    // Forgetting the last failure lets the same one be logged again if a later build fails.
    p->lastStage = nullptr;
    p->lastCode = 0;
    Logic_ConnectBlocks(parent);
}

void Logics_InlinePage_Work(void* instance, int32_t tick, double now) {
    Logics_InlinePage* p = (Logics_InlinePage*)instance;
    // A connected PageEnable replaces the constant on each pass. The byte is taken as it is, so a
    // value of 2 counts as disabled below.
    if (p->enableInput) p->enabled = *p->enableInput;
    if (p->enabled == 1 && !p->page) {
        // The first attempt is made at once; after a failure, further ones wait for a pass with
        // tick above 0. The failed mark outlasts a disabling, so that wait also applies when the
        // page is enabled again.
        if (!p->failed || tick > 0) Build(p);
    } else if (p->enabled != 1 && p->page) {
        // The order matters: the pointer is cleared before the parent reconnects, so the port
        // functions find no page and cannot hand out addresses in the disposed one.
        Logic_Dispose(p->page);
        p->page = nullptr;
        Logic_ConnectBlocks(p->block->logic);
    }
    // A page built in this pass already runs in it, after the parent has been connected.
    if (p->page) Logic_Work(p->page, tick, now);
}

void Logics_InlinePage_Dispose(void* instance) {
    Logics_InlinePage* p = (Logics_InlinePage*)instance;
    if (!p) return;
    if (p->page) Logic_Dispose(p->page);
    p->page = nullptr;
    LogicBlock_FreeInstance(p);
}
