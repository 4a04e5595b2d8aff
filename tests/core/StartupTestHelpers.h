// Helpers of the start-up tests (core and controller).
#pragma once
#include "TestSupport.h"

#include <initializer_list>
#include <string>

// Every needle occurs in `text`, each after the one before it.
inline void StartupTest_ExpectInOrder(const std::string& text, std::initializer_list<const char*> needles) {
    size_t at = 0;
    for (const char* needle : needles) {
        size_t found = text.find(needle, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << needle << "\n" << text;
        if (found != std::string::npos) at = found;
    }
}
