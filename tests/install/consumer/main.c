/* Prints the camera library's version: proves that the installed header,
 * library and package configuration work for a plain C program. */
#include <TqCameraApi.h>

#include <stdio.h>

int main(void) {
    const char* version = DcGetApiVersion();
    if (version == NULL || version[0] == '\0') {
        return 1;
    }
    printf("%s\n", version);
    return 0;
}
