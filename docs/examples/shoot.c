/* Connect to the first camera, send its downloads to a folder, take three
 * pictures and wait until each one has been downloaded.
 *
 *   shoot [ABSOLUTE-FOLDER]     (the folder must exist; ASCII names only here)
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include <tessarin.h>

#include <stdio.h>

#if defined(_WIN32)
#include <windows.h>
static void sleep_ms(unsigned ms) {
    Sleep(ms);
}
#else
#include <time.h>
static void sleep_ms(unsigned ms) {
    struct timespec t;
    t.tv_sec = (time_t)(ms / 1000);
    t.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}
#endif

#define SHOTS 3
#define DOWNLOAD_TIMEOUT_MS 15000

/* The library takes UTF-16; this example converts plain ASCII only. */
static int widen(const char* text, TessarinChar* out, size_t capacity) {
    size_t i = 0;
    for (; text[i] != '\0'; ++i) {
        if ((unsigned char)text[i] > 0x7F || i + 1 >= capacity) {
            return 0;
        }
        out[i] = (TessarinChar)text[i];
    }
    out[i] = 0;
    return 1;
}

static int shoot_all(const char* folder) {
    int shot;
    if (!Sony_ConnectFirstCamera()) {
        fprintf(stderr, "no camera confirmed the connection\n");
        return 1;
    }
    if (folder != NULL) {
        TessarinChar path[1024];
        if (!widen(folder, path, sizeof path / sizeof path[0]) || !Sony_SetSavePath(path)) {
            fprintf(stderr, "the save folder %s was not accepted\n", folder);
            return 1;
        }
    }
    for (shot = 1; shot <= SHOTS; ++shot) {
        int waited = 0;
        if (!Sony_Shoot()) { /* about 1.5 s: half-press, release, half-press off */
            fprintf(stderr, "shot %d: the camera refused\n", shot);
            return 1;
        }
        /* The download is counted when the camera reports it, after Sony_Shoot returned. */
        while (Sony_GetDownloadCount() < shot && waited < DOWNLOAD_TIMEOUT_MS) {
            sleep_ms(20);
            waited += 20;
        }
        if (Sony_GetDownloadCount() < shot) {
            fprintf(stderr, "shot %d: no download within %d s\n", shot, DOWNLOAD_TIMEOUT_MS / 1000);
            return 1;
        }
        printf("shot %d downloaded (captures counted: %d)\n", shot, (int)Sony_GetCapturedCount());
    }
    Sony_Disconnect();
    return 0;
}

int main(int argc, char** argv) {
    int rc;
    if (!Sony_Initialize()) {
        fprintf(stderr, "the camera SDK could not be initialised\n");
        return 1;
    }
    rc = shoot_all(argc > 1 ? argv[1] : NULL);
    Sony_Release(); /* also disconnects when shoot_all stopped early */
    return rc;
}
