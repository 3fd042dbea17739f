// signals_held_back: while one lives, the calling thread takes no
// asynchronous signal (SIGINT, SIGTERM, ...). Threads started meanwhile, by
// the camera library in any of its calls or by this package, inherit that
// mask and never take one: a Ctrl-C then always reaches a thread of the
// program. Python acts on a signal only in its main thread; a signal the
// kernel hands to a library thread would leave the main thread blocked in a
// read (a sample's key wait) until something else woke it.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace tqcamera {

class signals_held_back {
  public:
    signals_held_back() {
        sigset_t asynchronous;
        sigfillset(&asynchronous);
        // Signals a fault raises in the thread itself stay deliverable.
        for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) {
            sigdelset(&asynchronous, fault);
        }
        pthread_sigmask(SIG_BLOCK, &asynchronous, &before_);
    }
    ~signals_held_back() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    signals_held_back(const signals_held_back&) = delete;
    signals_held_back& operator=(const signals_held_back&) = delete;

  private:
    sigset_t before_;
};

}  // namespace tqcamera
