#include "console.h"

#include <cstdio>

std::atomic<char> last_key{'0'};

char read_key() {
    const int c = std::getchar();
    // A closed console can never deliver 'q'; treat its end as one.
    if (c == EOF) {
        return 'q';
    }
    return static_cast<char>(c);
}

char read_key_into_last_key() {
    const char key = read_key();
    // A 'q' ends every loop that polls the key, so it is never replaced: where
    // two threads read the console at once (a worker's fatal prompt beside the
    // main key loop), the line end that follows a 'q' must not undo it.
    char current = last_key.load();
    while (current != 'q' && !last_key.compare_exchange_weak(current, key)) {
    }
    return key;
}

void prepare_console() {
    // Line-buffered even on a pipe: each line is seen as soon as it is complete.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}
