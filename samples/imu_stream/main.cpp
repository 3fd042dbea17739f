/*
 * Prepares the console before imu_stream() runs, whose result becomes the exit code.
 */
#include "console.h"
#include "imu_stream.h"

int main() {
    prepare_console();
    return imu_stream();
}
