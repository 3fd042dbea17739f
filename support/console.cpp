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
    last_key.store(key);
    return key;
}

void prepare_console() {
    // Line-buffered even on a pipe: each line is seen as soon as it is complete.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}
