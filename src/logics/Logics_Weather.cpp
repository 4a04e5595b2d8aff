// Weather: the request's user word is a small record of its own, not the
// block: a block disposed while its request is out clears the word's owner,
// and the completion routine then only frees the word. One request is out at
// a time; a poll that finds one still out waits for the next. The reported
// time is read as UTC whatever the process's zone.
#include "logics/Logics_Weather.h"

#include "Libs/JSON.h"
#include "Libs/jansson.h"
#include "Libs/random.h"
#include "Libs/time_text.h"
#include "core/NLog.h"
#include "core/OTA.h"
#include "core/OrmuCoreConfig.h"
#include "core/WAllocator.h"
#include "core/portability.h"
#include "net/SimpleHTTPClient.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

// Fetches a temperature over HTTPS, publishes it on the block's outputs and mirrors each change to
// block storage. Work decides when to poll; Poll builds the URL from the settings and starts a
// request; the completion routine hands the body to TakeAnswer, which updates the outputs and sets
// the next poll time. Block and request word point at each other, so whichever goes first must
// clear the other's pointer. Two clocks are in use: nextPoll is monotonic, while the reported time
// and its age are wall-clock values, and the two must not be mixed.
static const char LOG_TAG[] = "Weather";
// Shared by all weather blocks, so the missing host is logged once for them together. A poll that
// finds a good host and location clears it, and a host emptied later is logged again.
static uint8_t s_NoHostLogged = 0;

static const LogicBlock_Port g_Outputs[] = {
    {LOGIC_KIND_DEC, "Output", offsetof(Logics_Weather, output)},
    {LOGIC_KIND_DEC, "Time", offsetof(Logics_Weather, time)},
    {LOGIC_KIND_DEC, "Interval", offsetof(Logics_Weather, interval)},
    {LOGIC_KIND_DEC, "Probability", offsetof(Logics_Weather, probability)},
    {LOGIC_KIND_BOOL, "Valid", offsetof(Logics_Weather, valid)},
    {LOGIC_KIND_BOOL, "Error", offsetof(Logics_Weather, error)},
};

static double NowSeconds() {
    return (double)SystemTimeMS() / 1000.0;
}

// Polls are timed on the monotonic clock: setting the wall clock (an RTC that
// ran ahead, corrected by NTP or the cloud) neither holds them back nor
// brings them forward. The wall clock only dates the reported value.
static double MonotonicSeconds() {
    return (double)SystemMonotonicMS() / 1000.0;
}

int Logics_Weather_Initialize(LogicBlock* block, void** instance) {
    Logics_Weather* w = LogicBlock_NewInstance<Logics_Weather>(block, Logics_Weather_GetOutputPtr,
                                                               Logics_Weather_GetInputPtr, Logics_Weather_Work,
                                                               Logics_Weather_Dispose);
    if (!w) return -1;
    LogicBlock_GetConstant_ENUM(block, "Type", &w->type);
    LogicBlock_GetConstant_ENUM(block, "Mode", &w->mode);
    LogicBlock_GetConstant_WLDEC(block, "TimeDisplacement", &w->timeDisplacement);
    // Restored before the first poll, so the outputs show the last result until a new answer
    // arrives or Work finds it too old.
    LogicBlock_GetStorage_WLDEC(block, "Output", &w->output);
    LogicBlock_GetStorage_WLDEC(block, "Time", &w->time);
    LogicBlock_GetStorage_WLDEC(block, "Interval", &w->interval);
    LogicBlock_GetStorage_WLDEC(block, "Probability", &w->probability);
    LogicBlock_GetStorage_Bool(block, "Valid", &w->valid);
    LogicBlock_GetStorage_Bool(block, "Error", &w->error);
    // Left at its default of 0, the poll would be due on the first pass. With the monotonic clock
    // at 5 s it falls between 65 and 125 s instead.
    w->nextPoll = MonotonicSeconds() + getRandomFloat(60, 120);
    block->divider = 1;
    if (instance) *instance = w;
    return 0;
}

bool Logics_Weather_GetOutputPtr(void* instance, const char* kind, const char* name, void** out) {
    return LogicBlock_Output(g_Outputs, instance, kind, name, out);
}

// Both inputs take any kind.
bool Logics_Weather_GetInputPtr(void* instance, const char*, const char* name, void*** slot) {
    Logics_Weather* w = (Logics_Weather*)instance;
    void** at = nullptr;
    if (w && name && !strcmp(name, "Time")) at = &w->timeInput;
    if (w && name && !strcmp(name, "TimeDisplacement")) at = &w->displacementInput;
    // The slot is written only for a known name. A null slot is accepted, and the result then just
    // tells whether the input exists.
    if (at && slot) *slot = at;
    return at != nullptr;
}

// Links both ways: the word knows its block, and the block's request pointer marks a request as
// out, which holds back further polls until FreeRequest clears it. The memory is from WAllocator,
// so it must go back there and not through delete.
Logics_WeatherRequest* Logics_Weather_NewRequest(Logics_Weather* weather) {
    void* memory = WAllocator_Alloc(sizeof(Logics_WeatherRequest));
    if (!memory) return nullptr;
    Logics_WeatherRequest* request = new (memory) Logics_WeatherRequest{};
    request->owner = weather;
    if (weather) weather->request = request;
    return request;
}

static void FreeRequest(Logics_WeatherRequest* request) {
    // The block's pointer is cleared only if it still names this word; a word whose owner was
    // cleared by Dispose is simply freed.
    if (request && request->owner && request->owner->request == request) request->owner->request = nullptr;
    WAllocator_Free(request);
}

// The host setting, the location, the URL, the request.
static void Poll(Logics_Weather* w) {
    if (w->request) {
        LOG_DBG("Logics_Weather_Work: the previous request is still out");
        return;
    }
    json_t* settings = nullptr;
    OrmuCore_ReadConfig(&settings);
    if (!settings) {
        LOG_ERR("Logics_Weather_Work: Failed to read data from config");
        return;
    }
    const char* host = JSON_getString(settings, WEATHER_HOST_SETTING, "", nullptr);
    json_t* location = JSON_getObject(settings, "location");
    double lat = 0, lon = 0;
    if (!host || !host[0]) {
        if (!s_NoHostLogged) LOG_INF("No weather host set (\"%s\"): no weather is fetched", WEATHER_HOST_SETTING);
        s_NoHostLogged = 1;
    } else if (!OTA_IsValidHost(host)) {
        LOG_WRN("Warning! \"%s\" is not a host: no weather is fetched", WEATHER_HOST_SETTING);
    } else if (!jansson_is_object(location)) {
        LOG_ERR("Logics_Weather_Work: Failed to get location from config");
    } else if ((lat = JSON_getDouble(location, "lat", 0, nullptr)) == 0 ||
               (lon = JSON_getDouble(location, "lon", 0, nullptr)) == 0 || !std::isfinite(lat) ||
               !std::isfinite(lon)) {
        LOG_ERR("Logics_Weather_Work: Failed to get valid lat/lon from config");
    } else {
        s_NoHostLogged = 0;
        SimpleHTTPClient_Config config;
        // snprintf returns the length it wanted, so the path is appended only if the host part
        // fitted. A 16-character host gives n = 24, and the path starts at url[24], over the
        // terminator; a latitude of 52.52 is written as 52.5200.
        int n = snprintf(config.url, sizeof config.url, "https://%s", host);
        if (n > 0 && (size_t)n < sizeof config.url)
            snprintf(config.url + n, sizeof config.url - n, WEATHER_PATH_FORMAT, lat, lon);
        LOG_DBG("Weather url: %s", config.url);
        config.callback = Logics_Weather_Callback;
        config.timeout = WEATHER_TIMEOUT_MS;
        config.user = Logics_Weather_NewRequest(w);
        if (!config.user) {
            LOG_ERR("Logics_Weather_Work: no memory for the request");
        } else if (int rc = SimpleHTTPClient_GET(&config); rc != 0) {
            LOG_ERR("Logics_Weather_Work: SimpleHTTPClient_GET: %i", rc);
            // A request that did not start gives its word back here; this also clears w->request,
            // so the next poll is not held up.
            FreeRequest((Logics_WeatherRequest*)config.user);
        }
    }
    // Released only after the last use of host and location.
    jansson_decref(settings);
}

void Logics_Weather_Work(void* instance, int32_t, double) {
    Logics_Weather* w = (Logics_Weather*)instance;
    const double now = NowSeconds();
    const double mono = MonotonicSeconds();
    if (mono >= w->nextPoll) {
        // Moved on before polling, so whatever goes wrong is tried again after 60 s. A good answer
        // replaces this value in TakeAnswer, which is why it must not be set after Poll.
        w->nextPoll = mono + WEATHER_RETRY_S;
        Poll(w);
    } else if (now > w->time + w->interval && w->valid) {
        LOG_WRN("Logics_Weather_Work: Data is stale, setting Valid to false. Time since last update: %f seconds",
                now - w->time);
        // The test of valid above makes this happen once per expiry, not on every pass. Output
        // keeps its old value.
        w->valid = 0;
        LogicBlock_SetStorage_Bool(w->block, "Valid", 0, 0);
    }
}

std::string Logics_Weather_Printable(const char* text) {
    std::string out;
    if (!text) return out;
    // The limit counts bytes of input, not of output: at four characters per escaped byte, 1024
    // bytes can grow to 4096. A line feed becomes \x0A, which keeps a response on one printed
    // line.
    size_t length = strnlen(text, WEATHER_PRINT_MAX);
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c < 0x20 || c == 0x7F) {
            char code[8];
            snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
        } else {
            if (c == '\\') out += '\\';
            out += (char)c;
        }
    }
    return out;
}

static void Print(const char* prefix, const char* text) {
    std::string line = prefix + Logics_Weather_Printable(text) + "\n";
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
}

// Raises Error but leaves Valid, Output and the poll time alone: the last good value stands until
// Work finds it stale, and the retry set by Work applies.
static void Fail(Logics_Weather* w) {
    w->error = 1;
    LogicBlock_SetStorage_Bool(w->block, "Error", 1, 0);
}

static void TakeAnswer(Logics_Weather* w, const char* body) {
    json_t* doc = jansson_loads(body, 0, nullptr);
    if (!doc) {
        LOG_ERR("Logics_Weather_Callback: Failed to parse JSON response");
        Fail(w);
        return;
    }
    json_t* current = jansson_object_get(doc, "current");
    if (!jansson_is_object(current)) {
        LOG_ERR("Logics_Weather_Callback: Failed to get 'current' object from JSON response");
        Fail(w);
        jansson_decref(doc);
        return;
    }
    json_t* time = jansson_object_get(current, "time");
    if (jansson_is_string(time)) {
        // Zeroed because the format has no seconds: "T12:15" must give 12:15:00.
        struct tm tm = {};
        const char* end = my_strptime(jansson_string_value(time), "%Y-%m-%dT%H:%M", &tm);
        if (!end) {
            LOG_ERR("Logics_Weather_Callback: Failed to parse time string: %s", jansson_string_value(time));
            Fail(w);
        } else {
            w->time = (double)my_timegm(&tm);
            LogicBlock_SetStorage_WLDEC(w->block, "Time", w->time, 0);
        }
    }
    json_t* interval = jansson_object_get(current, "interval");
    // A missing, zero or negative interval keeps the one in use. Short ones are raised to a
    // minute: 30 becomes 60, 900 stays 900.
    if (jansson_is_integer(interval) && jansson_integer_value(interval) > 0) {
        json_int_t seconds = jansson_integer_value(interval);
        w->interval = seconds < 60 ? 60.0 : (double)seconds;
        LogicBlock_SetStorage_WLDEC(w->block, "Interval", w->interval, 0);
    }
    json_t* temperature = jansson_object_get(current, "temperature_2m");
    // A missing or non-numeric value becomes -100, which the strict comparison below rejects, so
    // it ends in Fail like a bad answer.
    double celsius = jansson_is_number(temperature) ? jansson_number_value(temperature) : WEATHER_NO_TEMPERATURE;
    if (celsius > WEATHER_NO_TEMPERATURE && std::isfinite(celsius)) {
        w->output = celsius;
        LogicBlock_SetStorage_WLDEC(w->block, "Output", w->output, 0);
        // Due one interval after the reported time (by the wall clock now),
        // at least a minute on and never more than one interval (a reported
        // time ahead of this clock), counted on the monotonic clock from here.
        const double wait = std::fmax(w->time + w->interval - NowSeconds(), WEATHER_RETRY_S);
        // With an interval of 900 and a reported time of 1000, an answer at 1300 waits 600 s. At
        // 2500 the difference is -600 and the wait is 60 s; at 100 it would be 1800 and is cut to
        // 900.
        w->nextPoll = MonotonicSeconds() + std::fmin(wait, std::fmax(w->interval, WEATHER_RETRY_S));
        w->valid = 1;
        w->error = 0;
        LogicBlock_SetStorage_Bool(w->block, "Valid", 1, 0);
        LogicBlock_SetStorage_Bool(w->block, "Error", 0, 0);
    } else {
        Fail(w);
    }
    jansson_decref(doc);
}

void Logics_Weather_Callback(void* user, int event, SimpleHTTPClient* client) {
    // Progress leaves the request running, so the word must survive it; the events below are taken
    // as its end.
    if (event == SimpleHTTPClient_Event_Progress) return;
    Logics_WeatherRequest* request = (Logics_WeatherRequest*)user;
    Logics_Weather* w = request ? request->owner : nullptr;
    // The owner is read first because the word is gone after this. From here on w may be null,
    // meaning the block was disposed; the text is still printed but nothing is stored.
    FreeRequest(request);
    if (event == SimpleHTTPClient_Event_Error) {
        Print("Error: ", client ? SimpleHTTPClient_GetErrorString(client) : "Unknown error");
        if (w) Fail(w);
        return;
    }
    if (event != SimpleHTTPClient_Event_Done) return;
    const char* body = client ? SimpleHTTPClient_GetResponse(client) : "";
    Print("Response: ", body);
    if (w) TakeAnswer(w, body);
}

// A word still out is not freed here, because the running request carries it as its user word.
void Logics_Weather_Dispose(void* instance) {
    Logics_Weather* w = (Logics_Weather*)instance;
    if (!w) return;
    if (w->request) w->request->owner = nullptr; // the late answer frees only the word
    LogicBlock_FreeInstance(w);
}
