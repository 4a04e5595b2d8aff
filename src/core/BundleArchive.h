// BundleArchive: the read side of bundle packages (ZIP archives, read with
// libzip). Every entry's uncompressed size is checked against the caller's
// cap before anything is allocated, and an entry that yields more or fewer
// bytes than it declared (or fails its CRC) is refused, so a package can
// never make the device hold more than the caps below. Entry names are only
// compared, never used as paths. Used by the package check, the icon staging
// and the upload's uuid peek; single thread, no task. An entry can also be
// read in slices (BundleArchive_EntryOpen / EntryRead), so that one large
// asset is taken in over several steps of a caller's task.
#pragma once
#include <cstdint>

typedef struct zip zip_t;
typedef struct zip_file zip_file_t;

// Caps of what one package may make the device hold.
constexpr uint32_t BUNDLE_KEY_MAX = 4096;               // "publickey.cpk" (a key record is at most 4 KiB)
constexpr uint32_t BUNDLE_SIGNATURE_MAX = 4096;         // "signature.bin" (256 bytes in practice)
constexpr uint32_t BUNDLE_MANIFEST_MAX = 256u * 1024;   // "manifest.json"
constexpr uint32_t BUNDLE_ASSET_MAX = 8u * 1024 * 1024; // one ".logic", ".oled", ".font" or "icon.svg"
constexpr uint64_t BUNDLE_ASSETS_TOTAL_MAX = 32ull * 1024 * 1024; // all assets of one package together
constexpr uint64_t BUNDLE_ENTRIES_MAX = 4096;                     // entries of one archive

struct BundleArchive {
    zip_t* zip = nullptr; // the libzip reader; null when closed
    uint64_t count = 0;   // entries in the archive
};

// Opens the package read-only: 0; -1 the path is refused or the archive
// cannot be opened; -2 it holds more than BUNDLE_ENTRIES_MAX entries (closed again).
int BundleArchive_Open(BundleArchive* archive, const char* path);
void BundleArchive_Close(BundleArchive* archive); // nothing for a closed one

// The index of the entry with that whole name, without regard to case; -1 none.
int64_t BundleArchive_Locate(BundleArchive* archive, const char* name);
// Name (owned by the reader, valid until close), declared uncompressed size and
// whether it is a directory entry: 0; -1 the information cannot be read.
int BundleArchive_Stat(BundleArchive* archive, uint64_t index, const char** name, uint64_t* size,
                       bool* isDirectory);
// The entry's bytes in a new WAllocator block with a NUL behind them (free
// with WAllocator_Free): 0 with *bytes and *length; -1 the entry cannot be
// read (bad index, damaged, CRC, more or fewer bytes than declared); -2 its
// declared size is above `cap`; -3 no memory.
int BundleArchive_Extract(BundleArchive* archive, uint64_t index, uint32_t cap, uint8_t** bytes,
                          uint32_t* length);
// The same for the entry of that name (BundleArchive_Locate): -4 no such entry.
int BundleArchive_ExtractByName(BundleArchive* archive, const char* name, uint32_t cap, uint8_t** bytes,
                                uint32_t* length);

// One entry being read in slices: its bytes arrive in `bytes` (room for the
// declared size and a NUL) a slice at a time.
struct BundleArchiveEntry {
    zip_file_t* file = nullptr; // open while bytes are still to come
    uint8_t* bytes = nullptr;   // WAllocator block; the caller's once complete
    uint64_t declared = 0;      // the entry's uncompressed size
    uint64_t got = 0;           // bytes in `bytes` so far
};

// Starts reading the entry: 0; -1 it cannot be read; -2 its declared size is
// above `cap`; -3 no memory. Nothing is held after a non-zero result.
int BundleArchive_EntryOpen(BundleArchive* archive, uint64_t index, uint32_t cap, BundleArchiveEntry* entry);
// Reads at most `most` further bytes (at least 1): 1 more are to come; 0 the
// entry is complete and checked (exactly the declared size, CRC good; the
// bytes NUL-terminated, the reader closed); -1 it failed (everything released).
int BundleArchive_EntryRead(BundleArchiveEntry* entry, uint64_t most);
// Closes the reader and frees the bytes (a complete entry's bytes too, unless
// the caller took them and cleared the field). Nothing for a closed one.
void BundleArchive_EntryClose(BundleArchiveEntry* entry);
