/*
 * Exits 0 only when Oem_Free on slot 1, never opened here, returns -1.
 */
#include <tvkapi.h>

int main(void) { return Oem_Free(1) == -1 ? 0 : 1; }
