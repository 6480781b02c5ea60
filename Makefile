# The two commands of the README: `make run` and `make test`.
# `make test SANITIZE=address,undefined` (or thread) builds with sanitizers
# in a build folder of its own.

JOBS     ?= $(shell nproc)
SANITIZE ?=
BUILD    ?= build$(if $(SANITIZE),-$(subst $(comma),-,$(SANITIZE)))
comma    := ,
# Warnings are errors in CI (CI=true there) and wherever WERROR=ON is given.
WERROR   ?= $(if $(CI),ON,OFF)

.PHONY: all deps configure build programs run test fuzz clean

# Sanitizer runtime options, also for test discovery during the build.
export LSAN_OPTIONS  ?= suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS  ?= suppressions=$(CURDIR)/scripts/tsan.supp

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DSANITIZE=$(SANITIZE) -DTOLVANE_WERROR=$(WERROR) >/dev/null

# Everything: the programs, the test suite and the benchmarks.
build: configure
	@cmake --build $(BUILD) --parallel $(JOBS)

# Only the shipped programs and their libraries.
programs: configure
	@cmake --build $(BUILD) --parallel $(JOBS) --target programs

run: programs
	@scripts/run-editor $(BUILD)

test: build
	@scripts/prepare-tests $(BUILD)
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel $(JOBS) --timeout 300

# libFuzzer targets (only they and what they link), built with clang in
# build-fuzz/; scripts/run-fuzzers runs them all for a bounded time.
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DSANITIZE=address,undefined \
	  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
	@cmake --build build-fuzz --parallel $(JOBS) --target fuzz_targets

clean:
	rm -rf build build-* 
