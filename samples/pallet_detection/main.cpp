#include "console.h"
#include "pallet_detection.h"

int main() {
    prepare_console();
    return pallet_detection();
}
