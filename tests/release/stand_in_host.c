/* A host of the release archive's Tessarin.dll against the MSVC-ABI stand-in
 * Cr_Core.dll beside it: every kind of SDK call and notice once, in the order a
 * host uses them. Prints one line per step; exit status 0 when every step worked. */
#include <tessarin.h>

#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#define WAIT_MS 30000

static int fail(const char* step) {
    printf("stand-in host: FAILED: %s\n", step);
    fflush(stdout);
    return 1;
}

/* Polls a counter until it reaches at least one, for up to WAIT_MS. */
static int wait_for(int32_t (*counter)(void), const char* what) {
    DWORD waited = 0;
    while (counter() < 1) {
        if (waited >= WAIT_MS) {
            printf("stand-in host: no %s notice within %d ms\n", what, WAIT_MS);
            return 0;
        }
        Sleep(20);
        waited += 20;
    }
    return 1;
}

int main(void) {
    wchar_t model[64];
    wchar_t folder[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, folder, MAX_PATH - 16);
    if (n == 0 || n >= MAX_PATH - 16) {
        return fail("the program's folder");
    }
    while (n > 0 && folder[n - 1] != L'\\') {
        --n;
    }
    wcscpy(folder + n, L"photos");
    CreateDirectoryW(folder, NULL);

    if (!Sony_Initialize()) {
        return fail("Sony_Initialize");
    }
    printf("stand-in host: count %d\n", (int)Sony_GetCameraCount());
    if (Sony_GetCameraCount() != 1) {
        return fail("Sony_GetCameraCount");
    }
    if (!Sony_GetCameraModelAt(0, model, 64) || wcscmp(model, L"MSVC-ABI stand-in") != 0) {
        return fail("Sony_GetCameraModelAt");
    }
    printf("stand-in host: model %ls\n", model);
    if (!Sony_ConnectFirstCamera() || !Sony_IsConnected()) {
        return fail("Sony_ConnectFirstCamera and Sony_IsConnected");
    }
    if (!Sony_SetSavePath(folder)) {
        return fail("Sony_SetSavePath");
    }
    printf("stand-in host: aperture %d, ISO %d\n", (int)Sony_GetApertureRaw(), (int)Sony_GetIsoRaw());
    if (Sony_GetApertureRaw() != 280 || Sony_GetIsoRaw() != 100) {
        return fail("Sony_GetApertureRaw and Sony_GetIsoRaw");
    }
    if (!Sony_SetIso(400) || Sony_GetIsoRaw() != 400) {
        return fail("Sony_SetIso");
    }
    if (!Sony_SetFocusMode(0) || Sony_GetFocusMode() != 0) {
        return fail("Sony_SetFocusMode");
    }
    printf("stand-in host: ISO %d, focus mode %d\n", (int)Sony_GetIsoRaw(), (int)Sony_GetFocusMode());
    if (!Sony_ShootMF()) {
        return fail("Sony_ShootMF");
    }
    if (!wait_for(Sony_GetCapturedCount, "capture") || !wait_for(Sony_GetDownloadCount, "download")) {
        return fail("the capture and download notices");
    }
    printf("stand-in host: captured %d, downloaded %d\n", (int)Sony_GetCapturedCount(), (int)Sony_GetDownloadCount());
    Sony_Disconnect();
    if (Sony_IsConnected()) {
        return fail("Sony_Disconnect");
    }
    Sony_Release();
    printf("stand-in host: ok\n");
    return 0;
}
