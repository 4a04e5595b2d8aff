// BundleArchive: bounded reading of bundle packages with libzip. The reader
// belongs to the caller that opened it (package check, icon staging, uuid
// peek) and lives only inside that one call on the scheduler thread.
#include "core/BundleArchive.h"

#include <zip.h>

#include <cstring>

#include "Libs/Folder.h"
#include "core/WAllocator.h"

int BundleArchive_Open(BundleArchive* archive, const char* path) {
    if (!archive || !path) return -1;
    *archive = BundleArchive{};
    const char* full = Folder_GetFullPath(path);
    if (!full) return -1;
    int error = 0;
    zip_t* zip = zip_open(full, ZIP_RDONLY, &error);
    if (!zip) return -1;
    zip_int64_t count = zip_get_num_entries(zip, 0);
    if (count < 0 || (uint64_t)count > BUNDLE_ENTRIES_MAX) {
        zip_discard(zip);
        return -2;
    }
    archive->zip = zip;
    archive->count = (uint64_t)count;
    return 0;
}

void BundleArchive_Close(BundleArchive* archive) {
    if (!archive || !archive->zip) return;
    zip_discard(archive->zip); // read-only: nothing to write back
    *archive = BundleArchive{};
}

int64_t BundleArchive_Locate(BundleArchive* archive, const char* name) {
    if (!archive || !archive->zip || !name) return -1;
    zip_int64_t index = zip_name_locate(archive->zip, name, ZIP_FL_NOCASE);
    return index < 0 ? -1 : (int64_t)index;
}

int BundleArchive_Stat(BundleArchive* archive, uint64_t index, const char** name, uint64_t* size,
                       bool* isDirectory) {
    if (!archive || !archive->zip || index >= archive->count) return -1;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive->zip, index, 0, &st) != 0) return -1;
    if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE) || !st.name) return -1;
    size_t n = strlen(st.name);
    if (name) *name = st.name;
    if (size) *size = st.size;
    if (isDirectory) *isDirectory = n > 0 && st.name[n - 1] == '/';
    return 0;
}

int BundleArchive_Extract(BundleArchive* archive, uint64_t index, uint32_t cap, uint8_t** bytes,
                          uint32_t* length) {
    if (!bytes || !length) return -1;
    *bytes = nullptr;
    *length = 0;
    uint64_t declared = 0;
    if (BundleArchive_Stat(archive, index, nullptr, &declared, nullptr) != 0) return -1;
    if (declared > cap) return -2;
    uint8_t* data = (uint8_t*)WAllocator_Alloc((uint32_t)declared + 1);
    if (!data) return -3;
    zip_file_t* file = zip_fopen_index(archive->zip, index, 0);
    if (!file) {
        WAllocator_Free(data);
        return -1;
    }
    // Read exactly the declared size, then one byte more: an entry that holds
    // more than it declared is refused, and the read that finds the end is the
    // one on which libzip checks the CRC.
    uint64_t got = 0;
    int rc = 0;
    while (got < declared) {
        zip_int64_t n = zip_fread(file, data + got, declared - got);
        if (n <= 0) {
            rc = -1;
            break;
        }
        got += (uint64_t)n;
    }
    if (rc == 0) {
        uint8_t extra;
        zip_int64_t n = zip_fread(file, &extra, 1);
        if (n != 0) rc = -1; // more than declared, or the CRC failed
    }
    if (zip_fclose(file) != 0 && rc == 0) rc = -1;
    if (rc != 0) {
        WAllocator_Free(data);
        return rc;
    }
    data[declared] = 0;
    *bytes = data;
    *length = (uint32_t)declared;
    return 0;
}

int BundleArchive_ExtractByName(BundleArchive* archive, const char* name, uint32_t cap, uint8_t** bytes,
                                uint32_t* length) {
    int64_t index = BundleArchive_Locate(archive, name);
    if (index < 0) {
        if (bytes) *bytes = nullptr;
        if (length) *length = 0;
        return -4;
    }
    return BundleArchive_Extract(archive, (uint64_t)index, cap, bytes, length);
}
