// BundleArchive: bounded reading of bundle packages with libzip. The reader
// belongs to the caller that opened it (package check, icon staging, uuid
// peek, an install spread over task steps) and lives until that caller
// closes it, on the scheduler thread.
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

int BundleArchive_EntryOpen(BundleArchive* archive, uint64_t index, uint32_t cap, BundleArchiveEntry* entry) {
    if (!entry) return -1;
    *entry = BundleArchiveEntry{};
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
    entry->file = file;
    entry->bytes = data;
    entry->declared = declared;
    return 0;
}

void BundleArchive_EntryClose(BundleArchiveEntry* entry) {
    if (!entry) return;
    if (entry->file) zip_fclose(entry->file);
    WAllocator_Free(entry->bytes);
    *entry = BundleArchiveEntry{};
}

int BundleArchive_EntryRead(BundleArchiveEntry* entry, uint64_t most) {
    if (!entry || !entry->file || !entry->bytes) return -1;
    if (most == 0) most = 1;
    uint64_t until = entry->declared - entry->got > most ? entry->got + most : entry->declared;
    while (entry->got < until) {
        zip_int64_t n = zip_fread(entry->file, entry->bytes + entry->got, until - entry->got);
        if (n <= 0) {
            BundleArchive_EntryClose(entry);
            return -1;
        }
        entry->got += (uint64_t)n;
    }
    if (entry->got < entry->declared) return 1;
    // Exactly the declared size, then one byte more: an entry that holds more
    // than it declared is refused, and the read that finds the end is the one
    // on which libzip checks the CRC.
    uint8_t extra;
    bool good = zip_fread(entry->file, &extra, 1) == 0;
    if (zip_fclose(entry->file) != 0) good = false;
    entry->file = nullptr;
    if (!good) {
        BundleArchive_EntryClose(entry);
        return -1;
    }
    entry->bytes[entry->declared] = 0;
    return 0;
}

int BundleArchive_Extract(BundleArchive* archive, uint64_t index, uint32_t cap, uint8_t** bytes,
                          uint32_t* length) {
    if (!bytes || !length) return -1;
    *bytes = nullptr;
    *length = 0;
    BundleArchiveEntry entry;
    int rc = BundleArchive_EntryOpen(archive, index, cap, &entry);
    if (rc != 0) return rc;
    rc = BundleArchive_EntryRead(&entry, entry.declared);
    if (rc != 0) return -1; // released already
    *bytes = entry.bytes;
    *length = (uint32_t)entry.declared;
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
