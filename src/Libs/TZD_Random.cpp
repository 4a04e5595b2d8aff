// TZD_Random: the single random source of the process, over libbsd's
// arc4random_buf (kernel entropy, never blocks). Stateless; called from the key
// set-up, the key records and the RSA generator's seeding.
#include "Libs/TZD_Random.h"

#include <bsd/stdlib.h>

TZD_Random_Source g_TZD_Random_Source = nullptr;

int s_read_TZD_ChosenRandomFunc(void* buffer, size_t length) {
    if (g_TZD_Random_Source) return g_TZD_Random_Source(buffer, length);
    if (buffer && length) arc4random_buf(buffer, length);
    return 0;
}
