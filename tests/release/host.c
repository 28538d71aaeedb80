/* A host program built against an unpacked Tessarin package, as a host
 * developer would: initialise, list, connect, point the downloads at a folder
 * beside the program, shoot, wait for the download, find the JPEG, release.
 * Prints one line per step; exit status 0 when every step worked.
 *
 * On Windows it calls kernel32 alone, declared here, so that it builds in the
 * MSVC ABI with nothing but the compiler's own headers and no C runtime:
 * define HOST_NO_CRT and make host_start the entry point. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include <tessarin.h>

/* Counts characters including the terminating zero, so a path can have at most 1023. */
#define PATH_CAPACITY 1024
#define DOWNLOAD_WAIT_MS 30000

#if defined(_WIN32)
/* unsigned long is 32 bits wide on 32-bit and 64-bit Windows alike, as kernel32 expects. */
typedef unsigned long host_dword;
/* Must keep the layout of WIN32_FIND_DATAW, because FindFirstFileW fills the whole structure. The
   three file times are written as six 32-bit halves, which gives the same offsets. */
typedef struct {
    host_dword attributes;
    host_dword times[6];
    host_dword size_high, size_low, reserved0, reserved1;
    wchar_t name[260];
    wchar_t short_name[14];
} host_find_data;
#define HOST_IMPORT __declspec(dllimport)
HOST_IMPORT void* __stdcall GetStdHandle(host_dword which);
HOST_IMPORT int __stdcall WriteFile(void* file, const void* data, host_dword size, host_dword* written,
                                    void* overlapped);
HOST_IMPORT host_dword __stdcall GetModuleFileNameW(void* module, wchar_t* name, host_dword capacity);
HOST_IMPORT int __stdcall CreateDirectoryW(const wchar_t* path, void* security);
HOST_IMPORT void* __stdcall FindFirstFileW(const wchar_t* pattern, host_find_data* data);
HOST_IMPORT int __stdcall FindClose(void* find);
HOST_IMPORT void* __stdcall CreateFileW(const wchar_t* path, host_dword access, host_dword share, void* security,
                                        host_dword disposition, host_dword flags, void* template_file);
HOST_IMPORT int __stdcall ReadFile(void* file, void* data, host_dword size, host_dword* read, void* overlapped);
HOST_IMPORT int __stdcall CloseHandle(void* handle);
HOST_IMPORT void __stdcall Sleep(host_dword ms);
HOST_IMPORT void __stdcall ExitProcess(unsigned int code);
/* FindFirstFileW and CreateFileW report failure with this value, not with null. The cast through
   long long widens -1 to pointer size first. */
#define HOST_INVALID_HANDLE ((void*)(long long)-1)
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#endif

static void say(const char* text) {
    /* The length is counted by hand because strlen would need the C runtime. */
    unsigned long n = 0;
    while (text[n] != '\0') {
        ++n;
    }
#if defined(_WIN32)
    {
        /* -11 is the number kernel32 uses for standard output. */
        host_dword written = 0;
        WriteFile(GetStdHandle((host_dword)-11), text, (host_dword)n, &written, 0);
    }
#else
    if (write(1, text, n) < 0) {
        return;
    }
#endif
}

static void say_number(long value) {
    /* Filled from the end, as the digits come out lowest first. For -42 the 2 goes to index 22,
       the 4 to 21 and the sign to 20, where printing starts. The do loop runs at least once, so
       zero prints as 0. */
    char digits[24];
    int at = 23;
    int negative = value < 0;
    unsigned long rest = negative ? (unsigned long)-value : (unsigned long)value;
    digits[at] = '\0';
    do {
        digits[--at] = (char)('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (negative) {
        digits[--at] = '-';
    }
    say(digits + at);
}

/* Plain ASCII of the library's UTF-16 text: enough for the simulated cameras' names. */
static void say_wide(const TessarinChar* text) {
    char one[2] = {0, 0};
    for (; *text != 0; ++text) {
        one[0] = *text < 0x80 ? (char)*text : '?';
        say(one);
    }
}

/* Returns 1 in every case, so a caller can report and leave in one statement; the value ends up as
   the exit status. */
static int fail(const char* step) {
    say("host: FAILED: ");
    say(step);
    say("\n");
    return 1;
}

static void sleep_ms(unsigned ms) {
#if defined(_WIN32)
    Sleep(ms);
#else
    struct timespec t;
    t.tv_sec = (time_t)(ms / 1000);
    /* The remainder stays below one second, as nanosleep demands: 20 ms gives 0 seconds and
       20000000 nanoseconds. */
    t.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&t, 0);
#endif
}

/* Filled by make_folder and read by find_jpeg and shoot, so make_folder has to succeed before
   either uses it. */
static TessarinChar g_folder[PATH_CAPACITY];
static TessarinChar g_found[PATH_CAPACITY];

/* Adds both tails in turn, and either may be null. The target must be terminated already and hold
   PATH_CAPACITY characters. On 0 it may have lost its terminator, so it must not be used after a
   failure. */
static int append(TessarinChar* to, const TessarinChar* tail_wide, const char* tail_ascii) {
    int n = 0;
    int i = 0;
    while (to[n] != 0) {
        ++n;
    }
    for (; tail_wide != 0 && tail_wide[i] != 0; ++i, ++n) {
        if (n + 1 >= PATH_CAPACITY) {
            return 0;
        }
        to[n] = tail_wide[i];
    }
    for (i = 0; tail_ascii != 0 && tail_ascii[i] != '\0'; ++i, ++n) {
        if (n + 1 >= PATH_CAPACITY) {
            return 0;
        }
        to[n] = (TessarinChar)tail_ascii[i];
    }
    to[n] = 0;
    return 1;
}

/* g_folder := the program's folder + "photos", created when missing. */
static int make_folder(void) {
#if defined(_WIN32)
    host_dword n = GetModuleFileNameW(0, g_folder, PATH_CAPACITY);
    /* Zero means failure, and a result equal to the capacity means the path was cut short. */
    if (n == 0 || n >= PATH_CAPACITY) {
        return 0;
    }
    while (n > 0 && g_folder[n - 1] != L'\\' && g_folder[n - 1] != L'/') {
        --n;
    }
    g_folder[n] = 0;
    if (!append(g_folder, 0, "photos")) {
        return 0;
    }
    /* This call also fails when the folder already exists, so its result is not taken as an error. */
    CreateDirectoryW(g_folder, 0);
    return 1;
#else
    static char exe[PATH_CAPACITY];
    /* readlink writes no terminator; the spare byte leaves room for the one set below. */
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ssize_t i;
    if (n <= 0) {
        return 0;
    }
    while (n > 0 && exe[n - 1] != '/') {
        --n;
    }
    exe[n] = '\0';
    for (i = 0; i < n; ++i) {
        if ((unsigned char)exe[i] > 0x7F) {
            return 0; /* ASCII only here */
        }
        g_folder[i] = (TessarinChar)exe[i];
    }
    g_folder[n] = 0;
    if (!append(g_folder, 0, "photos")) {
        return 0;
    }
    for (i = 0; g_folder[i] != 0; ++i) {
        exe[i] = (char)g_folder[i];
    }
    exe[i] = '\0';
    /* mkdir fails for a folder left by an earlier run, which is then accepted if it is writable. */
    return mkdir(exe, 0777) == 0 || access(exe, W_OK) == 0;
#endif
}

/* g_found := the first *.JPG in g_folder whose first bytes are a JPEG's. */
static int find_jpeg(void) {
    /* Starts as zeros so that a failed or short read cannot pass the signature test at the end. */
    unsigned char head[3] = {0, 0, 0};
#if defined(_WIN32)
    static host_find_data data;
    static TessarinChar pattern[PATH_CAPACITY];
    void* find;
    void* file;
    host_dword got = 0;
    pattern[0] = 0;
    if (!append(pattern, g_folder, "\\*.JPG")) {
        return 0;
    }
    find = FindFirstFileW(pattern, &data);
    if (find == HOST_INVALID_HANDLE) {
        return 0;
    }
    FindClose(find);
    g_found[0] = 0;
    if (!append(g_found, g_folder, "\\") || !append(g_found, data.name, 0)) {
        return 0;
    }
    /* GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING */
    file = CreateFileW(g_found, 0x80000000UL, 1, 0, 3, 0, 0);
    if (file == HOST_INVALID_HANDLE) {
        return 0;
    }
    ReadFile(file, head, 3, &got, 0);
    CloseHandle(file);
#else
    static char folder[PATH_CAPACITY];
    static char path[PATH_CAPACITY];
    DIR* dir;
    struct dirent* entry;
    int i;
    int fd;
    int named = 0;
    for (i = 0; g_folder[i] != 0; ++i) {
        folder[i] = (char)g_folder[i];
    }
    folder[i] = '\0';
    dir = opendir(folder);
    if (dir == 0) {
        return 0;
    }
    while (!named && (entry = readdir(dir)) != 0) {
        int n = 0;
        while (entry->d_name[n] != '\0') {
            ++n;
        }
        /* Setting bit 0x20 lowers an ASCII letter, so .JPG and .jpg both match. The length test
           requires at least one character before the dot. */
        if (n > 4 && entry->d_name[n - 4] == '.' && (entry->d_name[n - 3] | 0x20) == 'j' &&
            (entry->d_name[n - 2] | 0x20) == 'p' && (entry->d_name[n - 1] | 0x20) == 'g') {
            /* The name is copied before closedir, because the entry belongs to the directory
               stream. */
            g_found[0] = 0;
            named = append(g_found, g_folder, "/") && append(g_found, 0, entry->d_name);
        }
    }
    closedir(dir);
    if (!named) {
        return 0;
    }
    for (i = 0; g_found[i] != 0; ++i) {
        path[i] = (char)g_found[i];
    }
    path[i] = '\0';
    fd = open(path, O_RDONLY);
    if (fd < 0) {
        return 0;
    }
    if (read(fd, head, 3) != 3) {
        head[0] = 0;
    }
    close(fd);
#endif
    return head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

/* Needs an initialised library and leaves the release to run, which is why the early returns here
   need no clean-up. */
static int shoot(void) {
    static TessarinChar model[64];
    int32_t cameras;
    int waited = 0;
    cameras = Sony_GetCameraCount();
    say("host: cameras ");
    say_number(cameras);
    say("\n");
    if (cameras < 1) {
        return fail("Sony_GetCameraCount");
    }
    if (!Sony_GetCameraModelAt(0, model, 64)) {
        return fail("Sony_GetCameraModelAt");
    }
    say("host: camera 0 is ");
    say_wide(model);
    say("\n");
    if (!Sony_ConnectFirstCamera()) {
        return fail("Sony_ConnectFirstCamera");
    }
    if (!make_folder()) {
        return fail("making the save folder");
    }
    if (!Sony_SetSavePath(g_folder)) {
        return fail("Sony_SetSavePath");
    }
    if (!Sony_Shoot()) {
        return fail("Sony_Shoot");
    }
    /* A successful Sony_Shoot does not mean the file has arrived, so the counter is polled every
       20 ms, at most 1500 times. The check after the loop still accepts a download that came
       during the last sleep. */
    while (Sony_GetDownloadCount() < 1 && waited < DOWNLOAD_WAIT_MS) {
        sleep_ms(20);
        waited += 20;
    }
    if (Sony_GetDownloadCount() < 1) {
        return fail("no download counted");
    }
    if (!find_jpeg()) {
        return fail("no JPEG file in the save folder");
    }
    say("host: downloaded ");
    say_wide(g_found);
    say("\n");
    return 0;
}

static int run(void) {
    int rc;
    say("host: Tessarin ");
    say_number(TESSARIN_VERSION_MAJOR);
    say(".");
    say_number(TESSARIN_VERSION_MINOR);
    say(".");
    say_number(TESSARIN_VERSION_PATCH);
    say("\n");
    if (!Sony_Initialize()) {
        return fail("Sony_Initialize");
    }
    rc = shoot();
    /* Reached whether or not shoot succeeded, so a failure after initialising still releases the
       library. */
    Sony_Release();
    if (rc == 0) {
        say("host: ok\n");
    }
    return rc;
}

#if defined(HOST_NO_CRT)
void __stdcall host_start(void) {
    /* Without the C runtime nothing turns a return value into the exit status, so the process is
       ended here explicitly. */
    ExitProcess((unsigned int)run());
}
#else
int main(void) {
    return run();
}
#endif
