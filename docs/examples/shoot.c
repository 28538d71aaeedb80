/* Connect to the first camera, send its downloads to a folder, take three
 * pictures and wait until each one has been downloaded.
 *
 *   shoot [FOLDER]     (default ./photos; created when missing, with its parents)
 */
#if !defined(_WIN32)
#define _XOPEN_SOURCE 700 /* realpath, mkdir, nanosleep */
#endif

#include <tessarin.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define SHOTS 3
#define DOWNLOAD_TIMEOUT_MS 15000
#define PATH_CAPACITY 4096

#if defined(_WIN32)
#include <windows.h>

static void sleep_ms(unsigned ms) {
    Sleep(ms);
}

/* Creates `folder` (in the ANSI code page, as argv is) and its parents, and writes its absolute path
 * (TessarinChar is wchar_t here). */
static int save_folder(const char* folder, TessarinChar* out, DWORD capacity) {
    wchar_t given[PATH_CAPACITY];
    DWORD length, attributes;
    wchar_t* p;
    if (MultiByteToWideChar(CP_ACP, 0, folder, -1, given, PATH_CAPACITY) == 0) {
        return 0;
    }
    length = GetFullPathNameW(given, capacity, out, NULL); /* also turns '/' into '\' */
    if (length == 0 || length >= capacity) {
        return 0;
    }
    for (p = out + 1; *p != 0; ++p) { /* each parent; the drive or share fails harmlessly */
        if (*p == L'\\') {
            *p = 0;
            CreateDirectoryW(out, NULL);
            *p = L'\\';
        }
    }
    CreateDirectoryW(out, NULL);
    attributes = GetFileAttributesW(out);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
#else
#include <errno.h>
#include <sys/stat.h>
#include <time.h>

static void sleep_ms(unsigned ms) {
    struct timespec t;
    t.tv_sec = (time_t)(ms / 1000);
    t.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}

/* The library takes UTF-16; file names here are UTF-8. */
static int utf8_to_utf16(const char* text, TessarinChar* out, size_t capacity) {
    static const unsigned char lead_bits[] = {0x7F, 0x1F, 0x0F, 0x07}; /* by the count of bytes that follow */
    const unsigned char* s = (const unsigned char*)text;
    size_t n = 0;
    while (*s != 0) {
        unsigned long c = *s;
        const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0) {
            return 0;
        }
        c &= lead_bits[extra];
        for (int i = 0; i < extra; ++i) {
            ++s;
            if ((*s & 0xC0) != 0x80) {
                return 0;
            }
            c = (c << 6) | (*s & 0x3Fu);
        }
        ++s;
        if (c > 0xFFFF) { /* a surrogate pair */
            if (c > 0x10FFFF || n + 2 >= capacity) {
                return 0;
            }
            out[n++] = (TessarinChar)(0xD800 + ((c - 0x10000) >> 10));
            out[n++] = (TessarinChar)(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            if (n + 1 >= capacity) {
                return 0;
            }
            out[n++] = (TessarinChar)c;
        }
    }
    out[n] = 0;
    return 1;
}

/* Creates `folder` and its parents, and writes its absolute path. */
static int save_folder(const char* folder, TessarinChar* out, size_t capacity) {
    char path[PATH_CAPACITY];
    char* p;
    char* absolute;
    struct stat info;
    int ok;
    if (strlen(folder) >= sizeof path) {
        return 0;
    }
    strcpy(path, folder);
    for (p = path + 1; *p != '\0'; ++p) {
        if (*p == '/') {
            *p = '\0';
            if (mkdir(path, 0777) != 0 && errno != EEXIST) {
                return 0;
            }
            *p = '/';
        }
    }
    if (mkdir(path, 0777) != 0 && errno != EEXIST) {
        return 0;
    }
    absolute = realpath(path, NULL);
    if (absolute == NULL) {
        return 0;
    }
    ok = stat(absolute, &info) == 0 && S_ISDIR(info.st_mode) && utf8_to_utf16(absolute, out, capacity);
    free(absolute);
    return ok;
}
#endif

static int shoot_all(const TessarinChar* path, const char* folder) {
    int shot;
    if (!Sony_ConnectFirstCamera()) {
        fputs(Sony_GetCameraCount() == 0 ? "no camera found\n" : "the camera did not connect\n", stderr);
        return 1;
    }
    /* Every connect starts at the library's default folder, a Windows path: set ours. */
    if (!Sony_SetSavePath(path)) {
        fprintf(stderr, "the camera refused the save folder %s\n", folder);
        return 1;
    }
    for (shot = 1; shot <= SHOTS; ++shot) {
        const int32_t before = Sony_GetDownloadCount();
        int waited = 0;
        if (!Sony_Shoot()) { /* about 1.5 s: half-press, release, half-press off */
            fprintf(stderr, "shot %d: the camera refused\n", shot);
            return 1;
        }
        /* The camera reports the download during Sony_Shoot or after it: the first one counted since `before`. */
        while (Sony_GetDownloadCount() <= before && waited < DOWNLOAD_TIMEOUT_MS) {
            sleep_ms(20);
            waited += 20;
        }
        if (Sony_GetDownloadCount() <= before) {
            fprintf(stderr, "shot %d: no download within %d s\n", shot, DOWNLOAD_TIMEOUT_MS / 1000);
            return 1;
        }
        printf("shot %d downloaded into %s\n", shot, folder);
    }
    Sony_Disconnect();
    return 0;
}

int main(int argc, char** argv) {
    const char* folder = argc > 1 ? argv[1] : "photos";
    TessarinChar path[PATH_CAPACITY];
    int rc;
    if (!save_folder(folder, path, PATH_CAPACITY)) {
        fprintf(stderr, "cannot create the save folder %s\n", folder);
        return 2;
    }
    if (!Sony_Initialize()) {
        fputs("the camera SDK could not be initialised\n", stderr);
        return 1;
    }
    rc = shoot_all(path, folder);
    Sony_Release(); /* also disconnects when shoot_all stopped early */
    return rc;
}
