#pragma once
// main() of the benchmarks that need the editor's application object: it
// runs them offscreen with settings and standard folders in test locations.

#include <functional>

// Runs the benchmarks chosen on the command line; `dropFixture` is called
// after them, while the application object still exists, so that windows
// a fixture holds are closed before it goes.
int runEditorBenchmarks(int argc, char** argv, const std::function<void()>& dropFixture);
