// Helpers shared by the tests.
#pragma once
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>

// Skips a test that needs the private network namespace `make test` makes.
#define ORMU_REQUIRE_NETNS()                                                                   \
    do {                                                                                       \
        const char* ns = std::getenv("ORMU_NETNS");                                            \
        if (!ns || std::strcmp(ns, "1") != 0)                                                  \
            GTEST_SKIP() << "needs the private network namespace of 'make test' (scripts/netns-run)"; \
    } while (0)

// A fresh scratch folder under the build tree, removed by the fixture's owner.
std::string Test_MakeTempDir(const char* name);
void Test_RemoveTree(const std::string& path);

// Puts the logger back as the test main set it up (after a test that shut it down).
void Test_ResetLogging();

// Captures what the logger writes (all sinks stay as they are).
struct Test_LogCapture {
    Test_LogCapture();
    ~Test_LogCapture();
    std::string text;           // every line, each ending in "\n"
    bool contains(const char* needle) const { return text.find(needle) != std::string::npos; }
    int count(const char* needle) const { // lines holding it
        int n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            n++;
        return n;
    }
    void clear() { text.clear(); }
};
