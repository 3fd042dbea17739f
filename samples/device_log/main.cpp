#include "console.h"
#include "device_log.h"

int main(int argc, char** argv) {
    prepare_console();
    return device_log(argc, argv);
}
