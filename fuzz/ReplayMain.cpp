// Replay driver for the fuzz harnesses in the normal build: runs the harness
// once over every file of the folders (or files) named on the command line,
// so the committed corpus is checked by ctest under the plain and the
// sanitizer builds. Each input is copied into a block of exactly its size so
// that a read past the end is caught by the address sanitizer. After the
// files it also runs the empty input (as a null pointer with size 0) and the
// one-byte inputs 00 and FF: the first things the fuzzer tries, which a
// corpus seldom holds.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool ReadWhole(const std::string& path, std::vector<uint8_t>* out) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    uint8_t chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
        out->insert(out->end(), chunk, chunk + n);
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}

void Collect(const std::string& path, std::vector<std::string>* files) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return;
    if (!S_ISDIR(info.st_mode)) {
        files->push_back(path);
        return;
    }
    DIR* dir = opendir(path.c_str());
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        Collect(path + "/" + entry->d_name, files);
    }
    closedir(dir);
}

} // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i)
        Collect(argv[i], &files);
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        fprintf(stderr, "replay: no inputs found\n");
        return 2;
    }
    std::vector<std::vector<uint8_t>> inputs;
    for (const std::string& path : files) {
        std::vector<uint8_t> bytes;
        if (!ReadWhole(path, &bytes)) {
            fprintf(stderr, "replay: cannot read %s\n", path.c_str());
            return 2;
        }
        inputs.push_back(std::move(bytes));
    }
    inputs.push_back({});
    inputs.push_back({0x00});
    inputs.push_back({0xFF});
    for (const std::vector<uint8_t>& bytes : inputs) {
        // An exact-size copy (at least one byte, so malloc never returns null for empty inputs).
        uint8_t* copy = static_cast<uint8_t*>(malloc(bytes.empty() ? 1 : bytes.size()));
        if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
        LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : copy, bytes.size());
        free(copy);
    }
    fprintf(stderr, "replay: %zu inputs ran (%zu files, the empty input, 00 and FF)\n", inputs.size(),
            files.size());
    return 0;
}
