// Standard input and output of the process under a test's control: a fed
// standard input, and standard output captured as text.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

// Replaces standard input with a pipe holding `bytes` (then end of input) for
// the lifetime of the object.
class stdin_feed {
  public:
    explicit stdin_feed(std::string_view bytes) {
        saved_ = dup(STDIN_FILENO);
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        EXPECT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(ends[1]);
        dup2(ends[0], STDIN_FILENO);
        close(ends[0]);
        clearerr(stdin);
    }
    ~stdin_feed() {
        unread();
        dup2(saved_, STDIN_FILENO);
        close(saved_);
        clearerr(stdin);
    }
    stdin_feed(const stdin_feed&) = delete;
    stdin_feed& operator=(const stdin_feed&) = delete;

    // What the code under test left unread.
    std::string unread() {
        std::string rest;
        for (int c = std::getchar(); c != EOF; c = std::getchar()) {
            rest.push_back(static_cast<char>(c));
        }
        return rest;
    }

  private:
    int saved_ = -1;
};

// Captures standard output (printf and std::cout alike) until text() is called.
class stdout_capture {
  public:
    stdout_capture() { testing::internal::CaptureStdout(); }
    ~stdout_capture() {
        if (!taken_) {
            testing::internal::GetCapturedStdout();
        }
    }
    stdout_capture(const stdout_capture&) = delete;
    stdout_capture& operator=(const stdout_capture&) = delete;

    std::string text() {
        taken_ = true;
        return testing::internal::GetCapturedStdout();
    }

  private:
    bool taken_ = false;
};
