// What the fuzz targets share: a hard check that libFuzzer reports as a crash,
// standard output redirected into memory so a target can look at what a
// printer wrote (and the fuzzer's console stays readable), and an in-memory
// file for targets whose code under test opens a file by its path.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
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

// A file in memory (a memfd) that code under test opens by path() like any
// file; put() replaces its content with the fuzzer's input.
class memory_file {
  public:
    explicit memory_file(const char* name) {
        fd_ = memfd_create(name, MFD_CLOEXEC);
        check(fd_ >= 0, "memfd_create");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    void put(const uint8_t* data, size_t size) {
        check(ftruncate(fd_, 0) == 0, "ftruncate");
        check(pwrite(fd_, data, size, 0) == static_cast<ssize_t>(size), "pwrite");
    }
    const std::string& path() const { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace fuzz
