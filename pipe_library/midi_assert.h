#pragma once

namespace midilib {

// Reports a broken invariant (component, operation, expression) on stderr
// and ends the program.
[[noreturn]] void assertionFailed(const char* component, const char* operation,
                                  const char* expression);

} // namespace midilib

// MIDILIB_ASSERT("midi_pipeline", expr): the component names the module
// whose invariant broke; the message carries the function and expression.
#define MIDILIB_ASSERT(component, expr)                                                            \
    ((expr) ? (void)0 : ::midilib::assertionFailed(component, __func__, #expr))
