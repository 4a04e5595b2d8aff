// OrmuCore: the one core record of the process. It is cleared at start-up and
// filled by the core's start-up sequence; the settings module keeps its
// config field, the main loop its flags and due times.
#include "core/OrmuCore.h"

OrmuCore g_OrmuCore;
