// Recording stand-ins for what the bundle manager talks to: the Logics
// service's and the front-panel service's registration entries, and the vesk
// file-transfer client (through the bundle manager's transfer table). Each
// records every call in one shared order log ("logic <id>", "page <bundle>
// <id>", "font <bundle> <name>", "unlogic <id>", "unbundle <bundle>").
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct json_t json_t;
struct veskClientFile;

struct FakeBundleServices {
    struct Logic {
        std::string id, name, json; // json: compact text of the application
    };
    struct Page {
        std::string bundle, id, json;
    };
    struct Font {
        std::string bundle, name;
        size_t length;
    };
    std::vector<std::string> calls;
    std::vector<Logic> logics; // registered and not unregistered
    std::vector<Page> pages;   // registered and not unregistered
    std::vector<Font> fonts;
    int logicResult = 0; // what RegisterLogic answers (0 registers)
    int fontResult = 0;  // what RegisterFont answers (0 registers)
    int pageResult = 0;

    FakeBundleServices();  // installs itself into both registration entries
    ~FakeBundleServices(); // and removes itself
    const Page* FindPage(const std::string& id) const;
    const Logic* FindLogic(const std::string& id) const;
    // Index of the first call starting with the text in `calls`, -1 none.
    int IndexOf(const std::string& prefix) const;
};

// A file-transfer client that moves nothing: the test sets states, progress
// and URLs; downloads are "completed" by writing the file and setting Done.
struct FakeVesk {
    struct File {
        std::string path, url;
        bool download = false;
        int32_t state = 0;
        float progress = 0;
        std::string readURL;
        int holders = 0;
        bool dequeued = false;
    };
    std::vector<std::unique_ptr<File>> files; // queued (disposed ones are gone)
    int opens = 0;                            // open calls that attached a handle
    int disposed = 0;                         // files the bundle code disposed itself
    int openResult = 0;                       // non-zero: every open fails with it
    bool nullHandle = false;                  // open answers 0 without a handle

    FakeVesk();  // installs itself as the bundle transfer table
    ~FakeVesk(); // puts the vesk table back
    File* Find(const std::string& path);
    static File* Of(veskClientFile* handle) { return (File*)handle; }
};
