/* A C host on Windows that reads the trace through Tessarin_SetDebugListener:
 * connect, shoot, wait for the download line, detach. Exit status 0 when the
 * lines came through the listener and none came after it was detached. */
#define WIN32_LEAN_AND_MEAN
#include <tessarin.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <windows.h>

#define TEXT_CAPACITY 65536
/* WaitForLine uses this up in sleeps of 20 ms, so it allows 1500 of them; a Sleep may last longer
   than asked, and the real wait with it. */
#define WAIT_MS 30000

/* Guards g_text, g_length and g_pieces. Its address doubles as the listener's context, so
   CollectPiece can check that it gets back the pointer main registered. */
static CRITICAL_SECTION g_lock;
static char g_text[TEXT_CAPACITY];
static size_t g_length;
static long g_pieces;

static void CollectPiece(const TessarinChar* piece, void* context) {
    char utf8[1024];
    /* A source length of -1 makes n count the closing NUL. A piece that needs more than 1024 bytes
       gives 0 and is neither stored nor counted. */
    int n = WideCharToMultiByte(CP_UTF8, 0, piece, -1, utf8, (int)sizeof utf8, NULL, NULL);
    if (context != &g_lock || n <= 0) {
        return;
    }
    EnterCriticalSection(&g_lock);
    /* As n includes the NUL, this leaves room for the text and its terminator. A piece that does
       not fit is dropped whole but still counted below. */
    if (g_length + (size_t)n < TEXT_CAPACITY) {
        memcpy(g_text + g_length, utf8, (size_t)n - 1);
        g_length += (size_t)n - 1;
        g_text[g_length] = '\0';
    }
    ++g_pieces;
    LeaveCriticalSection(&g_lock);
}

static int Seen(const char* needle) {
    int found;
    EnterCriticalSection(&g_lock);
    found = strstr(g_text, needle) != NULL;
    LeaveCriticalSection(&g_lock);
    return found;
}

/* Waits for a complete line that starts with `start`, at most WAIT_MS. */
static int WaitForLine(const char* start) {
    DWORD waited = 0;
    for (;;) {
        const char* at;
        int complete = 0;
        EnterCriticalSection(&g_lock);
        at = strstr(g_text, start);
        /* A line can arrive in several pieces, so its start may be in the buffer before its
           newline. */
        complete = at != NULL && strchr(at, '\n') != NULL;
        LeaveCriticalSection(&g_lock);
        if (complete) {
            return 1;
        }
        if (waited >= WAIT_MS) {
            fprintf(stderr, "no line \"%s...\" through the listener within %d ms\n", start, WAIT_MS);
            return 0;
        }
        Sleep(20);
        waited += 20;
    }
}

int main(int argc, char** argv) {
    wchar_t given[MAX_PATH];
    wchar_t folder[MAX_PATH];
    long after;
    int ok = 1;
    if (argc != 2 || MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, given, MAX_PATH) == 0 ||
        GetFullPathNameW(given, MAX_PATH, folder, NULL) == 0) {
        fprintf(stderr, "usage: listener_host <save folder>\n");
        return 2;
    }
    InitializeCriticalSection(&g_lock);
    CreateDirectoryW(folder, NULL);
    Tessarin_SetDebugListener(&CollectPiece, &g_lock);
    if (!Sony_Initialize() || !Sony_ConnectFirstCamera() || !Sony_SetSavePath(folder)) {
        fprintf(stderr, "could not connect to the simulated camera\n");
        return 1;
    }
    /* Checked without waiting: the line must have come by the time the connect returned. */
    ok = Seen("SONY: camera connected\n");
    if (!ok) {
        fprintf(stderr, "the connect line did not come through the listener\n");
    }
    ok = ok && Sony_Shoot();
    ok = ok && WaitForLine("SONY DOWNLOAD COMPLETE: ");
    Tessarin_SetDebugListener(NULL, NULL);
    EnterCriticalSection(&g_lock);
    /* Taken after the detach and compared once Disconnect and Release have run, so a piece from
       either of them fails the run. */
    after = g_pieces;
    LeaveCriticalSection(&g_lock);
    Sony_Disconnect();
    Sony_Release();
    EnterCriticalSection(&g_lock);
    printf("%s", g_text);
    if (g_pieces != after) {
        fprintf(stderr, "%ld pieces came after the listener was detached\n", g_pieces - after);
        ok = 0;
    }
    LeaveCriticalSection(&g_lock);
    return ok ? 0 : 1;
}
