// What the fuzz targets share: a hard check that libFuzzer reports as a crash,
// and standard output redirected into memory so a target can look at what a
// printer wrote (and the fuzzer's console stays readable).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace fuzz {

// Stops the run with the input that broke `condition`.
inline void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// check() with the condition's own text as the message.
#define FUZZ_CHECK(condition) ::fuzz::check((condition), #condition)

// Standard output goes to an in-memory file for the whole process; take()
// returns what was written since the last take().
class captured_stdout {
  public:
    captured_stdout() {
        fd_ = memfd_create("fuzz-stdout", 0);
        check(fd_ >= 0, "memfd_create");
        std::fflush(stdout);
        check(dup2(fd_, STDOUT_FILENO) >= 0, "dup2");
    }

    std::string take() {
        std::cout.flush();
        std::fflush(stdout);
        const off_t end = lseek(STDOUT_FILENO, 0, SEEK_CUR);
        std::string text(static_cast<size_t>(end), '\0');
        if (end > 0) {
            check(pread(fd_, text.data(), text.size(), 0) == end, "pread");
        }
        check(ftruncate(fd_, 0) == 0, "ftruncate");
        lseek(STDOUT_FILENO, 0, SEEK_SET);
        return text;
    }

  private:
    int fd_ = -1;
};

// One per target: created on first use, lives for the process.
inline captured_stdout& output() {
    static captured_stdout capture;
    return capture;
}

}  // namespace fuzz
