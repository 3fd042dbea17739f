#include "console.h"
#include "obstacle_avoidance.h"

int main() {
    prepare_console();
    return obstacle_avoidance();
}
