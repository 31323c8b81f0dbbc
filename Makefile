# Front end over CMake. `make test` and `make demo` are all a user needs.
BUILD        ?= build
PREFIX       ?= /usr/local
JOBS         ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60
# The interpreter for the whole-program tests; it needs pexpect.
PYTHON       ?= $(shell command -v python3)
DEMO         := $(BUILD)/demo
ASAN         := $(BUILD)/asan
FUZZ         := $(BUILD)/fuzz
CONFIGURE    := -DADD_ENTRY_WERROR=ON -DPython3_EXECUTABLE=$(PYTHON)

.PHONY: all build test test-plain test-sanitize fuzz bench demo install clean

all: build

build:
	cmake -S . -B $(BUILD) $(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

# Every test: the plain build, a bounded fuzzer run, and the whole suite again
# under AddressSanitizer and UndefinedBehaviorSanitizer.
test: test-plain fuzz test-sanitize

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B $(ASAN) $(CONFIGURE) -DADD_ENTRY_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS)
	ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS)

# Runs the fuzzer for FUZZ_SECONDS. What it finds new goes to build/fuzz/corpus;
# the seeds in fuzz/corpus are only read.
fuzz:
	cmake -S . -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DADD_ENTRY_FUZZ=ON \
	  -DBUILD_TESTING=OFF -DADD_ENTRY_WERROR=ON
	cmake --build $(FUZZ) -j $(JOBS) --target dialogue_fuzzer
	mkdir -p $(FUZZ)/corpus
	$(FUZZ)/dialogue_fuzzer -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ)/ \
	  $(FUZZ)/corpus fuzz/corpus

# Times whole runs beside cp + sync and sed on generated tables of 2 MB and
# BENCH_MB (400) megabytes, in build/bench, and prints ratios and peak memory.
BENCH_MB   ?= 400
BENCH_RUNS ?= 9
bench: build
	@command -v hyperfine >/dev/null && test -x /usr/bin/time || \
	  { apt-get update && apt-get install -y --no-install-recommends hyperfine time; }
	$(PYTHON) bench/bench.py $(BUILD)/add-entry $(BUILD)/bench --big-mb $(BENCH_MB) --runs $(BENCH_RUNS)

# Runs add-entry on the sample table in a scratch folder, then shows what the
# run changed. Answers come from the terminal or from a pipe.
demo: build
	rm -rf $(DEMO)
	mkdir -p $(DEMO)/out
	cp examples/poke_resource_table.json $(DEMO)/
	cd $(DEMO) && ../add-entry
	diff -u $(DEMO)/poke_resource_table.json $(DEMO)/out/poke_resource_table.json || true

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
