// The C++ side of bench/python/run.sh: the unpaced fetch loop that the
// frame-throughput benchmarks share (TQ_CMD_GET_NEW_FRAME, then
// TQ_PTR_FRAME_DATA), on the library as the environment starts it
// (VCAM_REPLAY=<recording> VCAM_REPLAY_RATE=0).
#include "frame_fetch.h"
#include "library.h"

#include <benchmark/benchmark.h>

namespace {

// fetch_frames restarts the library with the default rig when it ends, and
// the benchmark runs it more than once: each run starts from the environment.
void fetch_frames_from_environment(benchmark::State& state) {
    vcam::restart(vcam::environment_options());
    bench::fetch_frames(state);
}

}  // namespace

BENCHMARK(fetch_frames_from_environment)->UseRealTime();

BENCHMARK_MAIN();
