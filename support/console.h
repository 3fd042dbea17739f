// Console input and output shared by every program: the process-wide key, the
// readers of single characters, and whole lines on standard output.
#pragma once

#include <atomic>
#include <ostream>
#include <sstream>

// The last character read from the console ('0' at start). Written by whichever
// thread reads the console and by the fatal branch of check_result; polled by
// main loops, trigger threads and workers. A single atomic byte: readers may see
// a key one pass late, which every loop tolerates.
extern std::atomic<char> last_key;

// Reads one character from standard input, blocking. End of input reads as 'q',
// so every reader ends instead of spinning once the console is gone; so does a
// stop request (SIGINT or SIGTERM, see stop_signals.h), which wakes a reader
// that is waiting for a key.
char read_key();

// read_key() and stores the character in last_key, unless last_key already
// holds 'q', which stays; returns the character read.
char read_key_into_last_key();

// The quit rule of the programs that end on either case: 'q' or 'Q'.
bool is_quit_key(char key);

// The main thread's key loop: unless last_key already holds 'q', reads
// characters into last_key until one is 'q' (end of input counts as 'q'; only
// the lower-case letter ends it). on_key, when given, runs for every character
// read before the test for 'q'.
void read_keys_until_q(void (*on_key)(char key) = nullptr);

// Makes standard output line-buffered even when it is a pipe, so every line
// reaches a log or a test as soon as it is written. Call first thing in main.
void prepare_console();

// A text the library handed out, or "" where it gave none.
const char* text_or_empty(const char* text);

// Stream-style output of one whole line: the parts are formatted as the stream
// would format them, then written with one insertion and a line end that
// flushes. A line written by one thread is never split by another thread's
// output.
template <typename... Parts>
void print_line(std::ostream& out, const Parts&... parts) {
    std::ostringstream line;
    line.imbue(out.getloc());
    if constexpr (sizeof...(Parts) > 0) {
        (line << ... << parts);
    }
    line << '\n';
    out << line.str() << std::flush;
}

// print_line(std::cout, label, text) when the library gave a text; nothing for
// a null one.
void print_text_if_given(const char* label, const char* text);
