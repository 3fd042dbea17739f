// Running library calls and waits with the GIL released, and with the
// asynchronous signals held back (signals_held_back.h), so that a thread the
// library starts in the call never takes a Ctrl-C.
//
// The GIL is taken back with a plain call on the normal path, never from a
// destructor: while the interpreter shuts down, taking the GIL ends the thread
// by unwinding its stack, which a noexcept destructor (as in
// py::gil_scoped_release) would turn into std::terminate.
#pragma once

#include "signals_held_back.h"

#include <Python.h>

#include <type_traits>
#include <utility>

namespace tqcamera {

// Calls fn() with the GIL released; any thread that holds the GIL may call it.
template <typename Fn>
auto without_gil(Fn&& fn) -> decltype(fn()) {
    PyThreadState* state = PyEval_SaveThread();
    // A signal arriving now waits until the mask is restored, and is then
    // taken by this thread (or another of the program's) as usual.
    signals_held_back held;
    if constexpr (std::is_void_v<decltype(fn())>) {
        try {
            std::forward<Fn>(fn)();
        } catch (...) {
            PyEval_RestoreThread(state);
            throw;
        }
        PyEval_RestoreThread(state);
    } else {
        decltype(fn()) result;
        try {
            result = std::forward<Fn>(fn)();
        } catch (...) {
            PyEval_RestoreThread(state);
            throw;
        }
        PyEval_RestoreThread(state);
        return result;
    }
}

}  // namespace tqcamera
