/*
 * run_job: one whole job on programmer 1, printing every answer.
 *
 *   tvkapi_example WORKPATH PROJECT OPERATION [EXPECTED]
 *
 * Opens the programmer, pings it, loads PROJECT from WORKPATH, runs
 * OPERATION, polls the status until the operation ends, then compares the
 * read-back file with EXPECTED (when given) and closes the programmer.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tvkapi.h"

static int call(const char* command, const char* param, char* result, int32_t* code) {
    int32_t ret = Oem_Call(1, command, param, result, code);
    printf("%-10s %-12s -> \"%s\" code %d return %d\n", command, param, result, *code, ret);
    return ret;
}

static void pause_ms(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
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

    if (argc < 4) {
        fprintf(stderr, "usage: %s WORKPATH PROJECT OPERATION [EXPECTED]\n", argv[0]);
        return 2;
    }
    printf("Oem_Init   -> %d\n", Oem_Init(1, 0, argv[1]));
    call("Ping", "", result, &code);
    call("GetVersion", "", result, &code);
    call("LoadPrj", argv[2], result, &code);
    if (strcmp(result, "LOADPRJ_OK") != 0) failed = 1;
    if (!failed) {
        call("Run", argv[3], result, &code);
        snprintf(ok, sizeof(ok), "%s_ok", argv[3]);
        for (polls = 0; polls < 200 && !done; ++polls) {
            call("GetStatus", "", result, &code);
            if (code == 129 || code < 0) failed = done = 1;
            else if (code == 128 && strcmp(result, "algo_ok") != 0) done = 1;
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
