/*
 * run_job: one whole job on programmer 1, printing every answer.
 *
 *   tvkapi_example WORKPATH PROJECT OPERATION [EXPECTED]
 *
 * Opens the programmer, pings it, loads PROJECT from WORKPATH, runs
 * OPERATION, polls the status until the operation ends, then compares the
 * read-back file with EXPECTED (when given) and closes the programmer.
 * The command words, their answers and out codes are listed in
 * docs/commands.md.
 *
 * Build it against an installed tvkapi (the rpath lets it find a library
 * outside the system's folders; a /usr install needs none):
 *   cc run_job.c $(pkg-config --cflags --libs tvkapi) \
 *      -Wl,-rpath,$(pkg-config --variable=libdir tvkapi) -o run_job
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tvkapi.h"

#define CLASS_GUID "{7B68107E-5CED-4A55-BFC3-7ECDBCA3ADF9}"

static int call(const char* command, const char* param, char* result, int32_t* code) {
    int32_t ret = Oem_Call(1, command, param, result, code);
    printf("%-10s %-12s -> \"%s\" code %d return %d\n", command, param, result, *code, ret);
    return ret;
}

static void pause_ms(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

static const char* env_text(const char* name) {
    const char* value = getenv(name);
    return value != NULL ? value : "(not set)";
}

/* Oem_Init found no programmer 1 (0) or no list of programmers (-1). */
static void explain_no_programmer(int32_t init) {
    if (init == TVKAPI_INIT_NO_LIST) {
        fprintf(stderr,
                "no list of programmers could be had (POSIX: the folder in TVKAPI_DEVICES could not be listed)\n");
    } else {
        fprintf(stderr, "no programmer 1 was found or it did not open.\n");
    }
    fprintf(stderr,
            "  POSIX: each folder in $TVKAPI_DEVICES is a programmer; TVKAPI_DEVICES=%s\n"
            "         (not set: /run/tvkapi/" CLASS_GUID
            ")\n"
            "  Windows: the device interfaces of class " CLASS_GUID
            ",\n"
            "         or the ';'-separated paths in TVKAPI_DEVICE_PATHS=%s\n"
            "  For a simulated programmer run `tvksim --devices DIR` and set the\n"
            "  TVKAPI_DEVICES=... (POSIX) or TVKAPI_DEVICE_PATHS=... (Windows) line it prints.\n",
            env_text("TVKAPI_DEVICES"), env_text("TVKAPI_DEVICE_PATHS"));
}

static long file_bytes(const char* path, unsigned char** data) {
    FILE* f = fopen(path, "rb");
    long size;
    if (f == NULL) return -1;
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fseek(f, 0, SEEK_SET);
    *data = malloc(size > 0 ? (size_t)size : 1);
    if (*data == NULL || fread(*data, 1, (size_t)size, f) != (size_t)size) size = -1;
    fclose(f);
    return size;
}

int main(int argc, char** argv) {
    char result[256];
    char ok[64];
    int32_t code = 0;
    int done = 0, failed = 0, polls;
    int32_t init;

    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf(
            "usage: %s WORKPATH PROJECT OPERATION [EXPECTED]\n"
            "Runs OPERATION of project file PROJECT (in folder WORKPATH) on programmer 1\n"
            "and, with EXPECTED, compares the read-back data with that file.\n",
            argv[0]);
        return 0;
    }
    if (argc < 4 || argc > 5) {
        fprintf(stderr, "usage: %s WORKPATH PROJECT OPERATION [EXPECTED]\n", argv[0]);
        return 1;
    }
    init = Oem_Init(1, 0, argv[1]);
    printf("Oem_Init   -> %d\n", init);
    if (init != TVKAPI_INIT_OPEN) {
        explain_no_programmer(init);
        printf("job failed\n");
        return 1;
    }
    call("Ping", "", result, &code);
    call("GetVersion", "", result, &code);
    call("LoadPrj", argv[2], result, &code);
    if (strcmp(result, "LOADPRJ_OK") != 0) failed = 1;
    if (!failed) {
        call("Run", argv[3], result, &code);
        snprintf(ok, sizeof(ok), "%s_ok", argv[3]);
        for (polls = 0; polls < 200 && !done; ++polls) {
            call("GetStatus", "", result, &code);
            if (code == TVKAPI_CODE_ERROR || code < 0) failed = done = 1;
            else if (code == TVKAPI_CODE_END && strcmp(result, "algo_ok") != 0) done = 1;
            else if (strcmp(result, "no message") == 0) pause_ms(50);
        }
        if (!done) failed = 1;
        call("GetStatus", "", result, &code);
    }
    if (!failed && argc > 4) {
        char path[1024];
        unsigned char *got = NULL, *want = NULL;
        long gotSize, wantSize;
        snprintf(path, sizeof(path), "%s/1_readbuf(%s).tmp", argv[1], argv[2]);
        gotSize = file_bytes(path, &got);
        wantSize = file_bytes(argv[4], &want);
        if (gotSize < 0 || gotSize != wantSize || memcmp(got, want, (size_t)gotSize) != 0) {
            printf("read-back file %s: %ld bytes, differs from %s\n", path, gotSize, argv[4]);
            failed = 1;
        } else {
            printf("read-back file %s: %ld bytes, as expected\n", path, gotSize);
        }
        free(got);
        free(want);
    }
    printf("Oem_Free   -> %d\n", Oem_Free(1));
    printf(failed ? "job failed\n" : "job done\n");
    return failed ? 1 : 0;
}
