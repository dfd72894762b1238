/* A host that loads the library at run time, opens programmer 1, puts
 * THREADS threads into "WaitForRet" (no limit) and then exits with them
 * inside. Prints the wall time in milliseconds just before exit().
 *
 *   tvk_exit_host LIBRARY THREADS */
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tvkapi.h"

static int32_t (*call)(int32_t, const char*, const char*, char*, int32_t*);

static void* Wait(void* arg) {
    char result[256];
    int32_t code = 0;
    (void)arg;
    call(1, "WaitForRet", "", result, &code);
    return NULL;
}

static int64_t WallMs(void) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static int Count(const char* path, const char* what) {
    static char text[1 << 20];
    FILE* f = fopen(path, "rb");
    size_t n;
    int found = 0;
    const char* at;
    if (f == NULL) return 0;
    n = fread(text, 1, sizeof(text) - 1, f);
    fclose(f);
    text[n] = '\0';
    for (at = strstr(text, what); at != NULL; at = strstr(at + 1, what)) ++found;
    return found;
}

int main(int argc, char** argv) {
    void* lib;
    int32_t (*init)(int32_t, int32_t, const char*);
    char log[4096], result[256];
    int32_t code = 0;
    int threads, i, tries;
    pthread_t t;
    if (argc != 3) return 2;
    threads = atoi(argv[2]);
    lib = dlopen(argv[1], RTLD_NOW);
    if (lib == NULL) return 3;
    *(void**)&init = dlsym(lib, "Oem_Init");
    *(void**)&call = dlsym(lib, "Oem_Call");
    if (init == NULL || call == NULL || init(1, 0, "c:\\work") != 1) return 4;
    call(1, "Ping", "", result, &code); /* the simulator answers with its identity */
    snprintf(log, sizeof(log), "%s/d/oem.log", getenv("TVKAPI_DRIVES"));
    for (i = 0; i < threads; ++i) {
        if (pthread_create(&t, NULL, Wait, NULL) != 0) return 5;
    }
    for (tries = 0; Count(log, "f:WaitForRet,p:") < threads; ++tries) {
        struct timespec pause = {0, 10000000};
        if (tries == 1000) return 6;
        nanosleep(&pause, NULL);
    }
    printf("%lld\n", (long long)WallMs());
    fflush(stdout);
    exit(0);
}
