// LogicRegistration: how installed bundles hand logic applications to the
// Logics service and take them back. The service installs its handlers with
// LogicRegistration_Set when it comes up and clears them when it goes; until
// then every registration fails as it does without a virtual manager.
#pragma once
typedef struct json_t json_t;

struct LogicRegistration_Hooks {
    void* context = nullptr;
    // Creates the LOGIC virtual device {"id", "name", "data": logic (new reference)}:
    // 0; -2/-3 the object cannot be built; -4 the device cannot be created.
    int (*registerLogic)(void* context, const char* id, const char* name, json_t* logic) = nullptr;
    // Destroys the LOGIC device of that id: 0; -2 none; -3 destroy failed.
    int (*unregisterLogic)(void* context, const char* id) = nullptr;
};

// Copies the table in (null clears it).
void LogicRegistration_Set(const LogicRegistration_Hooks* hooks);

// 0: the logic application now exists under `id` (the caller keeps its own
// reference to `logic` and releases it); -1 an argument is missing; -2 or -3
// the object cannot be built; -4 the device cannot be created (also while no
// Logics service is there).
int LogicsService_RegisterLogic(const char* id, const char* name, json_t* logic);
// 0; -1 no id; -2 no logic of that id (also while no Logics service is there);
// -3 it could not be destroyed.
int LogicsService_UnregisterLogic(const char* id);
