# Front end over CMake. `make test` and `make demo` are all a user needs.
BUILD        ?= build
PREFIX       ?= /usr/local
JOBS         ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 30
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

# Runs each fuzzer for FUZZ_SECONDS: the dialogue's and the table reader's.
# What they find new goes to build/fuzz/*_corpus; the seeds in fuzz/ are only
# read.
fuzz:
	cmake -S . -B $(FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DADD_ENTRY_FUZZ=ON \
	  -DBUILD_TESTING=OFF -DADD_ENTRY_WERROR=ON
	cmake --build $(FUZZ) -j $(JOBS) --target dialogue_fuzzer table_reader_fuzzer
	for name in dialogue table_reader; do \
	  mkdir -p $(FUZZ)/$${name}_corpus && \
	  $(FUZZ)/$${name}_fuzzer -max_total_time=$(FUZZ_SECONDS) \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ)/$${name}- \
	    $(FUZZ)/$${name}_corpus fuzz/$${name}_corpus || exit 1; \
	done

# Times whole runs beside cp + sync and sed on generated tables of 2 MB and
# BENCH_MB (400) megabytes, in build/bench, and prints ratios and peak memory.
BENCH_MB   ?= 400
BENCH_RUNS ?= 9
bench: build
	@command -v hyperfine >/dev/null && test -x /usr/bin/time || \
	  { apt-get update && apt-get install -y --no-install-recommends hyperfine time; }
	$(PYTHON) bench/bench.py $(BUILD)/add-entry $(BUILD)/bench --big-mb $(BENCH_MB) --runs $(BENCH_RUNS)

# Runs add-entry on the sample table in a scratch folder, with entry-lines
# before it (the answers to the line question) and after it (the check of
# the new table), then shows what the run changed. Answers come from the
# terminal or from a pipe.
demo: build
	rm -rf $(DEMO)
	mkdir -p $(DEMO)/out
	cp examples/poke_resource_table.json $(DEMO)/
	cd $(DEMO) && ../entry-lines
	cd $(DEMO) && ../add-entry
	cd $(DEMO) && ../entry-lines out/poke_resource_table.json
	diff -u $(DEMO)/poke_resource_table.json $(DEMO)/out/poke_resource_table.json || true

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
