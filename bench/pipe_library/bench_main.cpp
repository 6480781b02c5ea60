/*
 * Runs a counting scenario if the command line requests one and exits before any benchmark starts;
 * otherwise runs the registered benchmarks.
 */
#include "pipe_library/midi_pipe_impl.h"

#include "bench/support/instruction_count.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    midilib::midilib_init();
    if (benchcount::runRequestedCount(argc, argv))
        return 0;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
