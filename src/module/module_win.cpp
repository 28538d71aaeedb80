// Loading and unloading the library must not touch the SDK: initialisation and
// release are the host's calls, never implicit.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
