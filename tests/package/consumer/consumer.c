/* A program built against an installed Tessarin: it must compile as C99, link,
 * and find Cr_Core at run time through the installed library. */
#include <tessarin.h>

#include <stdio.h>

int main(void) {
    const int32_t before = Sony_GetCapturedCount();
    if (!Sony_Initialize()) {
        fprintf(stderr, "consumer: Sony_Initialize failed\n");
        return 1;
    }
    const int32_t cameras = Sony_GetCameraCount();
    Sony_Release();
    printf("captured %d, cameras %d\n", (int)before, (int)cameras);
    return before == 0 && cameras >= 1 ? 0 : 1;
}
