/*
 * The application object is a local, built before the benchmark library reads the arguments and
 * destroyed on return, after dropFixture() has run.
 */
#include "bench/support/editor_bench_main.h"

#include "tests/support/editor/offscreen_editor_app.h"

#include <benchmark/benchmark.h>

int runEditorBenchmarks(int argc, char** argv, const std::function<void()>& dropFixture)
{
    OffscreenEditorApp app(argc, argv, QStringLiteral("tolvane-editor-bench"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    dropFixture();
    return 0;
}
