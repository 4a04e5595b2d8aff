// WriteBack: whole-file rewrites that the caller does not wait for. A submit
// copies the new content and returns; one writer thread writes it to
// "<path>.~tmp" (the atomic writer's temporary name), flushes that file to
// the device, renames it over the path and syncs each folder once for all
// the files of its batch. A power cut or a kill therefore leaves every file
// as its old or its new content, as with File_WriteAtomic; only the moment
// it becomes durable moves, by the few milliseconds the writer needs.
//
// Order: submits for one path are written in the order made; a submit that
// finds an older one for the same path still waiting takes its place (only
// the newest content is written). Readers and synchronous writers of a path
// (File_Open, File_Exist, File_AtomicOpen, File_Remove, jansson_load_file) wait for the
// path's pending write first, so they never see or overtake an older one.
//
// The writer never logs; the failures it meets are logged by WriteBack_Poll
// on the controller's thread. Paths are resolved with Folder_GetFullPath and
// made absolute at the submit, so a later change of folder does not move them.
// A fork leaves the child with no writer and nothing queued (the parent's own
// writer finishes the parent's files).
#pragma once
#include <cstddef>
#include <cstdint>

// 0 queued; -1 the path is refused (cannot resolve, too long, its folder
// missing or not writable) or no memory (nothing queued). mode as File_WriteAtomic's (umask applies; an existing
// file's permissions are never loosened).
int WriteBack_Submit(const char* path, const void* data, size_t n, unsigned mode = 0666);
// The same, for a caller that learns the outcome itself: *ticket names the
// write for WriteBack_Outcome, and a failure of it is the caller's to log
// (WriteBack_Poll leaves it out). A submit that takes the place of an older
// one for the path answers for both tickets.
int WriteBack_SubmitTracked(const char* path, const void* data, size_t n, uint64_t* ticket, unsigned mode = 0666);
// The same with the content given in parts, written one after another
// (a large text and its small frame need not be joined by the caller first).
struct WriteBack_Part {
    const void* data;
    size_t size;
};
int WriteBack_SubmitTrackedParts(const char* path, const WriteBack_Part* parts, size_t count, uint64_t* ticket,
                                 unsigned mode = 0666);
// 1 still queued or being written (only without `wait`); 0 written: renamed
// over the path and its folder synced; -1 failed (the old file stays), or no
// such ticket. A final answer forgets the ticket.
int WriteBack_Outcome(uint64_t ticket, bool wait = false);
// Waits until nothing is queued or being written for this path (resolved
// like a submit; already resolved paths resolve to themselves).
void WriteBack_WaitPath(const char* path);
// The same for a path Folder_GetFullPath has already resolved.
void WriteBack_WaitResolved(const char* resolved);
// Waits until every submitted file has been written (or has failed).
void WriteBack_Drain();
// Files queued or being written.
size_t WriteBack_Pending();
// Logs each failure the writer met since the last call (ERR, with the path
// and the reason); their number.
int WriteBack_Poll();
