// LogicBlockTypes: the registry of block types, one static table of every
// type number a logic application may use, in ascending order, with the
// type's name and its initialiser. A type not built into this program has a
// null initialiser and is refused like a number outside the table.
#pragma once
#include "logics/LogicBlock.h"

#include <cstdint>

struct LogicBlock_Type {
    uint32_t type;
    const char* name;              // as in the type's function names (Logics_<name>_Initialize)
    LogicBlock_Initializer create; // null: not built here
};

constexpr uint32_t LOGICBLOCK_TYPE_COUNT = 76;

// The row of that number (binary search), or null.
const LogicBlock_Type* LogicBlock_FindType(uint32_t type);
// Row i of the table (ascending numbers), or null past the end.
const LogicBlock_Type* LogicBlock_TypeAt(uint32_t index);
