/* Connect to the first camera, send its downloads to a folder, take three
 * pictures and print each one's file once the camera's download event names it.
 *
 *   shoot [FOLDER]     (default ./photos; created when missing, with its parents)
 */
#if !defined(_WIN32)
#define _XOPEN_SOURCE 700 /* realpath, mkdir, nanosleep, pthread */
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

typedef CRITICAL_SECTION lock_t;
static void lock_init(lock_t* l) { InitializeCriticalSection(l); }
static void lock_take(lock_t* l) { EnterCriticalSection(l); }
static void lock_give(lock_t* l) { LeaveCriticalSection(l); }
static void lock_free(lock_t* l) { DeleteCriticalSection(l); }

/* For printing. */
static void to_utf8(const TessarinChar* text, char* out, int capacity) {
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, out, capacity, NULL, NULL) == 0) {
        out[0] = '\0';
    }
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
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

static void sleep_ms(unsigned ms) {
    struct timespec t;
    t.tv_sec = (time_t)(ms / 1000);
    t.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}

typedef pthread_mutex_t lock_t;
static void lock_init(lock_t* l) { pthread_mutex_init(l, NULL); }
static void lock_take(lock_t* l) { pthread_mutex_lock(l); }
static void lock_give(lock_t* l) { pthread_mutex_unlock(l); }
static void lock_free(lock_t* l) { pthread_mutex_destroy(l); }

/* For printing: UTF-16 to UTF-8. */
static void to_utf8(const TessarinChar* text, char* out, int capacity) {
    int n = 0;
    for (; *text != 0; ++text) {
        unsigned long c = *text;
        if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unsigned long)(*++text - 0xDC00);
        }
        if (n + 5 > capacity) {
            break;
        }
        if (c < 0x80) {
            out[n++] = (char)c;
        } else if (c < 0x800) {
            out[n++] = (char)(0xC0 | (c >> 6));
            out[n++] = (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[n++] = (char)(0xE0 | (c >> 12));
            out[n++] = (char)(0x80 | ((c >> 6) & 0x3F));
            out[n++] = (char)(0x80 | (c & 0x3F));
        } else {
            out[n++] = (char)(0xF0 | (c >> 18));
            out[n++] = (char)(0x80 | ((c >> 12) & 0x3F));
            out[n++] = (char)(0x80 | ((c >> 6) & 0x3F));
            out[n++] = (char)(0x80 | (c & 0x3F));
        }
    }
    out[n] = '\0';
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

/* What the camera's events said of the shot waited for. They come on the SDK's threads, after the
 * library's counters: the n-th download since the connect has count n. */
struct shot_wait {
    lock_t lock;
    int32_t wanted; /* the download count of the shot's file */
    int done;       /* 1: its file came; -1: its transfer failed */
    TessarinChar file[PATH_CAPACITY];
};

static void on_event(const TessarinEvent* event, void* context) {
    struct shot_wait* w = (struct shot_wait*)context;
    lock_take(&w->lock);
    if (event->kind == TESSARIN_EVENT_DOWNLOAD_COMPLETED && event->count == w->wanted) {
        size_t n = 0;
        for (; event->path != NULL && event->path[n] != 0 && n + 1 < PATH_CAPACITY; ++n) {
            w->file[n] = event->path[n];
        }
        w->file[n] = 0;
        w->done = 1;
    } else if (event->kind == TESSARIN_EVENT_TRANSFER_ERROR && w->done == 0) {
        w->done = -1;
    }
    lock_give(&w->lock);
}

static int shoot_all(const TessarinChar* path, const char* folder, struct shot_wait* w) {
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
        int waited = 0;
        int done;
        char file[PATH_CAPACITY];
        lock_take(&w->lock);
        w->wanted = shot; /* before the shot: its event may come while Sony_Shoot runs */
        w->done = 0;
        lock_give(&w->lock);
        if (!Sony_Shoot()) { /* about 1.5 s: half-press, release, half-press off */
            fprintf(stderr, "shot %d: the camera refused (%s)\n", shot, Tessarin_FailureName(Tessarin_GetLastFailure()));
            return 1;
        }
        for (;;) {
            lock_take(&w->lock);
            done = w->done;
            if (done == 1) {
                to_utf8(w->file, file, PATH_CAPACITY);
            }
            lock_give(&w->lock);
            if (done != 0 || waited >= DOWNLOAD_TIMEOUT_MS) {
                break;
            }
            sleep_ms(20);
            waited += 20;
        }
        if (done != 1) {
            fprintf(stderr, done < 0 ? "shot %d: the camera could not transfer the picture\n"
                                     : "shot %d: no download within 15 s\n", shot);
            return 1;
        }
        printf("shot %d: %s\n", shot, file);
    }
    Sony_Disconnect();
    return 0;
}

int main(int argc, char** argv) {
    const char* folder = argc > 1 ? argv[1] : "photos";
    TessarinChar path[PATH_CAPACITY];
    static struct shot_wait wait;
    int rc;
    if (!save_folder(folder, path, PATH_CAPACITY)) {
        fprintf(stderr, "cannot create the save folder %s\n", folder);
        return 2;
    }
    if (!Sony_Initialize()) {
        fputs("the camera SDK could not be initialised\n", stderr);
        return 1;
    }
    lock_init(&wait.lock);
    Tessarin_SetEventListener(on_event, &wait);
    rc = shoot_all(path, folder, &wait);
    Sony_Release(); /* also disconnects when shoot_all stopped early */
    Tessarin_SetEventListener(NULL, NULL); /* once this returns, on_event is not running */
    lock_free(&wait.lock);
    return rc;
}
