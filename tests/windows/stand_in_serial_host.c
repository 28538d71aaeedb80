/* Tessarin.dll against the MSVC-ABI stand-in Cr_Core.dll beside it: the serial
 * as the stand-in hands it (bytes with trailing NULs), the connect by serial,
 * the failure reasons and a camera event from the stand-in's own thread.
 * Prints one line per step; exit status 0 when every step worked. */
#include <tessarin.h>

#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#define WAIT_MS 30000

static volatile LONG g_connectedEvents = 0;

static void on_event(const TessarinEvent* event, void* context) {
    (void)context;
    if (event->size == sizeof(TessarinEvent) && event->kind == TESSARIN_EVENT_CONNECTED) {
        InterlockedIncrement(&g_connectedEvents);
    }
}

static int fail(const char* step) {
    printf("stand-in serial: FAILED: %s (reason %s, SDK code 0x%X)\n", step,
           Tessarin_FailureName(Tessarin_GetLastFailure()), (unsigned)Tessarin_GetLastSdkError());
    fflush(stdout);
    return 1;
}

int main(void) {
    wchar_t serial[16];
    DWORD waited = 0;

    if (!Sony_Initialize()) {
        return fail("Sony_Initialize");
    }
    if (!Tessarin_GetCameraSerialAt(0, serial, 16) || wcscmp(serial, L"SI0001") != 0) {
        return fail("Tessarin_GetCameraSerialAt");
    }
    printf("stand-in serial: %ls\n", serial);
    if (!Tessarin_GetCameraSerialAt(0, serial, 4) || wcscmp(serial, L"SI0") != 0) {
        return fail("Tessarin_GetCameraSerialAt, cut to the buffer");
    }
    if (Tessarin_GetCameraSerialAt(1, serial, 16) || Tessarin_GetLastFailure() != TESSARIN_FAILURE_NO_SUCH_CAMERA) {
        return fail("Tessarin_GetCameraSerialAt past the last camera");
    }
    if (Tessarin_ConnectCameraBySerial(L"SI0002") || Tessarin_GetLastFailure() != TESSARIN_FAILURE_NO_SUCH_CAMERA) {
        return fail("Tessarin_ConnectCameraBySerial, unknown serial");
    }
    Tessarin_SetEventListener(on_event, NULL);
    if (!Tessarin_ConnectCameraBySerial(L"SI0001") || Tessarin_GetLastFailure() != TESSARIN_FAILURE_NONE ||
        !Sony_IsConnected()) {
        return fail("Tessarin_ConnectCameraBySerial");
    }
    while (g_connectedEvents < 1) {
        if (waited >= WAIT_MS) {
            return fail("no connected event within 30 s");
        }
        Sleep(20);
        waited += 20;
    }
    Tessarin_SetEventListener(NULL, NULL);
    Sony_Release();
    if (Sony_GetCameraCount() != -1 || Tessarin_GetLastFailure() != TESSARIN_FAILURE_NOT_INITIALISED) {
        return fail("Sony_GetCameraCount after Sony_Release");
    }
    printf("stand-in serial: ok\n");
    return 0;
}
