// WriteBack: the queue of whole-file rewrites and its writer thread.
#include "Libs/WriteBack.h"

#include "Libs/File.h"
#include "Libs/FolderPath.h"
#include "core/NLog.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

static const char LOG_TAG[] = "WriteBack";

namespace {

struct Job {
    std::string path; // absolute, resolved
    std::string data;
    unsigned mode = 0666;
    std::vector<uint64_t> tickets; // the tracked submits this job answers for
};

struct Failure {
    std::string path;
    std::string reason;
};

// The most files one batch takes: their folders are synced once together.
constexpr size_t BATCH_MAX = 256;

struct State {
    std::mutex lock;
    std::condition_variable work; // the writer waits here for jobs
    std::condition_variable done; // waiters wait here for a batch's end
    std::list<Job> queue;
    // The queued job of each path (one at most: a newer submit takes its place),
    // and the paths of the batch being written: looked up, never scanned.
    std::unordered_map<std::string, std::list<Job>::iterator> queued;
    std::unordered_multiset<std::string> busy;
    std::vector<Failure> failures;
    // Tracked submits: 1 while their job is queued or busy, then 0 or -1 until collected.
    std::unordered_map<uint64_t, int> outcomes;
    uint64_t nextTicket = 1;
    bool running = false;            // a writer thread exists in this process
    std::atomic<size_t> pending{0};  // queued + busy, read without the lock
};

// Never destroyed: the detached writer may still use it while the process exits.
State& S() {
    static State* state = new State;
    return *state;
}

std::string Absolute(const char* resolved) {
    std::string path = resolved;
    while (path.rfind("./", 0) == 0)
        path.erase(0, 2);
    if (!path.empty() && path[0] == '/') return path;
    char cwd[FILE_PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    std::string base = cwd;
    if (base.empty() || base.back() != '/') base += '/';
    return base + path;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string Reason(const char* step, int error) {
    return std::string(step) + ": " + strerror(error);
}

// The temporary file of one job written and flushed to the device: "" or why not.
std::string WriteTemp(const Job& job, const std::string& temp) {
    struct stat old;
    bool existed = stat(job.path.c_str(), &old) == 0;
    unlink(temp.c_str());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, (mode_t)job.mode);
    if (fd < 0) return Reason("create", errno);
    if (existed) fchmod(fd, old.st_mode & 07777 & (mode_t)job.mode);
    size_t done = 0;
    while (done < job.data.size()) {
        ssize_t put = write(fd, job.data.data() + done, job.data.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            std::string why = Reason("write", put < 0 ? errno : ENOSPC);
            close(fd);
            unlink(temp.c_str());
            return why;
        }
        done += (size_t)put;
    }
    if (File_PlatformFsync(fd) != 0) {
        std::string why = Reason("fsync", errno);
        close(fd);
        unlink(temp.c_str());
        return why;
    }
    if (close(fd) != 0) {
        std::string why = Reason("close", errno);
        unlink(temp.c_str());
        return why;
    }
    return "";
}

// One batch: every file flushed, then renamed, then each folder synced once;
// `ready` tells which jobs are in place.
void WriteBatch(std::vector<Job>& batch, std::vector<Failure>& failures, std::vector<bool>& ready) {
    ready.assign(batch.size(), false);
    for (size_t i = 0; i < batch.size(); i++) {
        std::string temp = batch[i].path + FILE_ATOMIC_SUFFIX;
        std::string why = WriteTemp(batch[i], temp);
        if (!why.empty()) {
            failures.push_back({batch[i].path, why});
            continue;
        }
        if (File_PlatformRename(temp.c_str(), batch[i].path.c_str()) != 0) {
            failures.push_back({batch[i].path, Reason("rename", errno)});
            unlink(temp.c_str());
            continue;
        }
        ready[i] = true;
    }
    std::set<std::string> folders;
    for (size_t i = 0; i < batch.size(); i++)
        if (ready[i]) folders.insert(FolderOf(batch[i].path));
    for (const std::string& folder : folders) {
        int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        fsync(fd); // the renames are done; a failure here leaves old or new all the same
        close(fd);
    }
}

void Writer() {
    State& s = S();
    std::unique_lock<std::mutex> hold(s.lock);
    for (;;) {
        s.work.wait(hold, [&] { return !s.queue.empty(); });
        std::vector<Job> batch;
        while (!s.queue.empty() && batch.size() < BATCH_MAX) {
            s.queued.erase(s.queue.front().path);
            batch.push_back(std::move(s.queue.front()));
            s.queue.pop_front();
            s.busy.insert(batch.back().path);
        }
        hold.unlock();
        std::vector<Failure> failures;
        std::vector<bool> ready;
        WriteBatch(batch, failures, ready);
        hold.lock();
        std::unordered_set<std::string> tracked; // paths whose failure a caller collects
        for (size_t i = 0; i < batch.size(); i++) {
            s.busy.erase(s.busy.find(batch[i].path));
            for (uint64_t ticket : batch[i].tickets) {
                auto outcome = s.outcomes.find(ticket);
                if (outcome == s.outcomes.end()) continue;
                outcome->second = ready[i] ? 0 : -1;
                if (!ready[i]) tracked.insert(batch[i].path);
            }
        }
        s.pending -= batch.size();
        for (Failure& f : failures)
            if (!tracked.count(f.path)) s.failures.push_back(std::move(f));
        s.done.notify_all();
    }
}

// A fork copies only the calling thread: the child starts with no writer and
// a lock nobody holds; what was queued stays the parent's.
void BeforeFork() {
    S().lock.lock();
}
void AfterForkParent() {
    S().lock.unlock();
}
void AfterForkChild() {
    State& s = S();
    // The parent's writer may have been waiting on these: start them afresh.
    new (&s.work) std::condition_variable;
    new (&s.done) std::condition_variable;
    s.queue.clear();
    s.queued.clear();
    s.busy.clear();
    s.failures.clear();
    s.outcomes.clear();
    s.pending = 0;
    s.running = false;
    s.lock.unlock();
}

bool Pending(const State& s, const std::string& path) {
    return s.busy.count(path) || s.queued.count(path);
}

} // namespace

// The submit of every entry point: the content is the parts one after
// another; `ticket` null for an untracked one.
static int Submit(const char* path, const WriteBack_Part* parts, size_t count, unsigned mode, uint64_t* ticket) {
    if (!path || (!parts && count)) return -1;
    size_t n = 0;
    for (size_t i = 0; i < count; i++) {
        if (!parts[i].data && parts[i].size) return -1;
        n += parts[i].size;
    }
    const char* full = Folder_GetFullPath(path);
    if (!full) return -1;
    Job job;
    try {
        job.path = Absolute(full);
        job.data.reserve(n);
        for (size_t i = 0; i < count; i++)
            job.data.append((const char*)parts[i].data, parts[i].size);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (job.path.size() + sizeof FILE_ATOMIC_SUFFIX > FILE_PATH_MAX) return -1;
    // A folder that is missing or closed fails at once, so the caller keeps its change to retry.
    if (access(FolderOf(job.path).c_str(), W_OK) != 0) return -1;
    job.mode = mode;
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.running) {
        static std::once_flag atFork;
        std::call_once(atFork, [] { pthread_atfork(BeforeFork, AfterForkParent, AfterForkChild); });
        try {
            std::thread(Writer).detach();
        } catch (const std::system_error&) {
            return -1;
        }
        s.running = true;
    }
    const uint64_t number = s.nextTicket;
    auto older = s.queued.find(job.path);
    try {
        if (ticket) {
            s.outcomes.emplace(number, 1);
            (older != s.queued.end() ? older->second->tickets : job.tickets).push_back(number);
        }
    } catch (const std::bad_alloc&) {
        s.outcomes.erase(number);
        return -1;
    }
    if (ticket) *ticket = s.nextTicket++;
    if (older != s.queued.end()) { // the newer content replaces one not started yet
        older->second->data.swap(job.data);
        older->second->mode = job.mode;
        return 0;
    }
    try {
        s.queue.push_back(std::move(job));
        s.queued.emplace(s.queue.back().path, std::prev(s.queue.end()));
    } catch (const std::bad_alloc&) {
        if (!s.queue.empty() && !s.queued.count(s.queue.back().path)) s.queue.pop_back();
        if (ticket) s.outcomes.erase(*ticket);
        return -1;
    }
    s.pending++;
    s.work.notify_one();
    return 0;
}

int WriteBack_Submit(const char* path, const void* data, size_t n, unsigned mode) {
    const WriteBack_Part part{data, n};
    return Submit(path, &part, 1, mode, nullptr);
}

int WriteBack_SubmitTracked(const char* path, const void* data, size_t n, uint64_t* ticket, unsigned mode) {
    if (!ticket) return -1;
    const WriteBack_Part part{data, n};
    return Submit(path, &part, 1, mode, ticket);
}

int WriteBack_SubmitTrackedParts(const char* path, const WriteBack_Part* parts, size_t count, uint64_t* ticket,
                                 unsigned mode) {
    if (!ticket) return -1;
    return Submit(path, parts, count, mode, ticket);
}

int WriteBack_Outcome(uint64_t ticket, bool wait) {
    State& s = S();
    std::unique_lock<std::mutex> hold(s.lock);
    auto outcome = s.outcomes.find(ticket);
    if (outcome == s.outcomes.end()) return -1;
    if (wait) s.done.wait(hold, [&] { return s.outcomes.at(ticket) != 1; });
    int rc = s.outcomes.at(ticket);
    if (rc != 1) s.outcomes.erase(ticket);
    return rc;
}

void WriteBack_WaitResolved(const char* resolved) {
    State& s = S();
    if (!resolved || s.pending == 0) return;
    std::string path = Absolute(resolved);
    std::unique_lock<std::mutex> hold(s.lock);
    s.done.wait(hold, [&] { return !Pending(s, path); });
}

void WriteBack_WaitPath(const char* path) {
    if (!path || S().pending == 0) return;
    const char* full = Folder_GetFullPath(path);
    if (full) WriteBack_WaitResolved(full);
}

void WriteBack_Drain() {
    State& s = S();
    if (s.pending == 0) return;
    std::unique_lock<std::mutex> hold(s.lock);
    s.done.wait(hold, [&] { return s.queue.empty() && s.busy.empty(); });
}

size_t WriteBack_Pending() {
    return S().pending;
}

int WriteBack_Poll() {
    State& s = S();
    std::vector<Failure> failures;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.failures.empty()) return 0;
        failures.swap(s.failures);
    }
    for (const Failure& f : failures)
        LOG_ERR("Cannot write \"%s\": %s (the old file stays)", f.path.c_str(), f.reason.c_str());
    return (int)failures.size();
}
