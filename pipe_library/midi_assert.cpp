/*
 * Prints the failed check to stderr, flushes it so the text is out, then aborts without unwinding.
 */
#include "pipe_library/midi_assert.h"

#include <cstdio>
#include <cstdlib>

namespace midilib {

void assertionFailed(const char* component, const char* operation, const char* expression)
{
    std::fprintf(stderr, "%s: %s: Assertion `%s' failed.\n", component, operation, expression);
    std::fflush(stderr);
    std::abort();
}

} // namespace midilib
