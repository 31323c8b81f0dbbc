# Front end over CMake. `make`, `make demo` and `make install` need only a
# C++17 compiler, CMake and make, and `make package` dpkg-buildflags too;
# `make test` installs what else its tests need (tests/setup.sh, from the
# list in tests/packages) and ends with a summary of its steps, the count
# of its tests and the tests that skipped. Each step's output goes to
# build/logs/STEP.log, shown when the step fails; `make test V=1` shows it
# all as it comes.
BUILD        ?= build
PREFIX       ?= /usr/local
# The build's jobs: make's own -jN (make -j4 demo), else one a processor;
# JOBS=N sets them too.
JOBS         ?= $(or $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS))), \
                     $(shell nproc 2>/dev/null || echo 2))
# The build options handed on to CMake where they are given, on make's
# command line or in the environment: make demo ADD_ENTRY_PROFILE=OFF. What
# CMake was given once it keeps for that build folder.
CMAKE_OPTIONS := ADD_ENTRY_PROFILE ADD_ENTRY_STATIC_RUNTIME ADD_ENTRY_TESTS \
                 ADD_ENTRY_WERROR ADD_ENTRY_MAINTAINER CMAKE_BUILD_TYPE \
                 CMAKE_CXX_COMPILER
CONFIGURE    = $(strip $(foreach option,$(CMAKE_OPTIONS),$(if $(filter-out \
                 undefined default,$(origin $(option))), \
                 '-D$(option)=$($(option))')))
FUZZ_SECONDS ?= 30
# The interpreter for the whole-program tests, which need pexpect and json5:
# the python3 on PATH if it has both, else the system's.
PYTHON       ?= $(shell p=$$(command -v python3); \
                  "$$p" -c 'import pexpect, json5' 2>/dev/null && echo "$$p" || \
                  echo /usr/bin/python3)
DEMO         := $(BUILD)/demo
ASAN         := $(BUILD)/asan
FUZZ         := $(BUILD)/fuzz
TSAN         := $(BUILD)/tsan
# npm json5, the reference JSON5 reader, for the line check's test.
NODE_MODULES ?= $(abspath $(BUILD))/node/node_modules
TESTING      := -DADD_ENTRY_TESTS=ON -DADD_ENTRY_WERROR=ON \
                -DPython3_EXECUTABLE=$(PYTHON) \
                -DADD_ENTRY_NODE_MODULES=$(NODE_MODULES)
SOURCES      := $(wildcard src/*/*.cc src/*/*.h fuzz/*.cc tests/*.cc tools/*.cc)
# One step of make test, its output kept in build/logs.
STEP         := tests/step.sh $(BUILD)
# More for ctest in test-plain: -R REGEX runs only the tests it matches.
CTEST_ARGS   ?=
# The steps of make test, in order.
TEST_STEPS   := test-tools test-plain lint test-man test-format test-package \
                fuzz test-sanitize test-thread test-without-tools \
                test-as-user
# What the programs need to run and to be installed.
PROGRAMS     := add-entry entry-lines man_pages compressed_changelog

.PHONY: all build build-tools programs test test-steps $(TEST_STEPS) \
        lint fuzz bench demo install package format clean

.NOTPARALLEL:

all: build

# What building needs, and nothing more.
build-tools:
	@for tool in c++ cmake make; do \
	  command -v $$tool >/dev/null || \
	    { echo "building add-entry needs $$tool: apt-get install g++ cmake make"; \
	      exit 1; }; \
	done

build: build-tools
	cmake -S . -B $(BUILD) $(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

# Only the programs and what is installed with them.
programs: build-tools
	cmake -S . -B $(BUILD) $(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

# Every test: the tools first, then the plain build, clang-tidy, the man
# pages, the formatting, the package, a bounded run of each fuzzer, the whole
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer, the
# threaded code under ThreadSanitizer, a build without the test tools, and
# make test again as an ordinary user. The summary comes last, whatever
# failed.
test:
	@rm -f $(BUILD)/steps.log $(BUILD)/logs/*.xml; \
	  find $(BUILD) \( -name skipped.log -o -name counted.log \) \
	    -delete 2>/dev/null; \
	  $(MAKE) --no-print-directory test-steps; status=$$?; \
	  $(PYTHON) tests/summary.py $(BUILD) $(TEST_STEPS) || \
	    cat $(BUILD)/steps.log; \
	  exit $$status

test-steps: $(TEST_STEPS)

# Installs what the tests need and the machine lacks, saying what.
test-tools:
	@$(STEP) $@ tests/setup.sh $(BUILD) $(PYTHON)

test-plain: test-tools
	@$(STEP) $@ sh -c 'cmake -S . -B $(BUILD) $(CONFIGURE) $(TESTING) && \
	  cmake --build $(BUILD) -j $(JOBS) && \
	  rm -f $(BUILD)/skipped.log $(BUILD)/counted.log && \
	  ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(CTEST_ARGS) \
	    --output-junit $(abspath $(BUILD))/logs/test-plain.xml'

test-sanitize: test-tools
	@$(STEP) $@ sh -c 'cmake -S . -B $(ASAN) $(CONFIGURE) $(TESTING) \
	    -DADD_ENTRY_SANITIZE=ON && \
	  cmake --build $(ASAN) -j $(JOBS) && \
	  rm -f $(ASAN)/skipped.log $(ASAN)/counted.log && \
	  ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS) \
	    --output-junit $(abspath $(BUILD))/logs/test-sanitize.xml'

# The tests of the code with threads under ThreadSanitizer: add-entry reads
# the table for its line check in one while the head is copied, and keeps
# the disk's writeback going in another.
test-thread: test-tools
	@$(STEP) $@ sh -c 'cmake -S . -B $(TSAN) $(CONFIGURE) $(TESTING) \
	    -DCMAKE_CXX_COMPILER=clang++ -DADD_ENTRY_THREAD_SANITIZE=ON && \
	  cmake --build $(TSAN) -j $(JOBS) --target unit_tests && \
	  $(TSAN)/unit_tests \
	    --gtest_filter="TableReader.*:InsertionCheck.*:RunDialogue.*:TableSplice.*:Writeback.*:SignalBlockedTask.*" \
	    --gtest_output=xml:$(abspath $(BUILD))/logs/test-thread.xml'

# The man pages: no warning from groff or man, and NAME lines lexgrog reads.
test-man: test-tools
	@$(STEP) $@ sh -c 'for page in man/*.1; do \
	  warnings=$$( { groff -man -ww -z $$page && \
	                 man --warnings -l $$page >/dev/null; } 2>&1 ); \
	  [ -z "$$warnings" ] || { echo "$$page: $$warnings"; exit 1; }; \
	  lexgrog $$page || exit 1; \
	done'

# clang-tidy with the checks in .clang-tidy, on every source file, by the
# compile commands of the plain build (whose link-time optimisation flags
# and profile warning are g++'s own, which clang passes over), with clang's
# thread safety analysis of the state that threads share (GUARDED_BY).
lint: test-plain
	@$(STEP) $@ sh -c 'ls src/*/*.cc | \
	  xargs -P $(JOBS) -n 1 clang-tidy -p $(BUILD) --quiet \
	    --extra-arg=-Wno-ignored-optimization-argument \
	    --extra-arg=-Wno-unknown-warning-option --extra-arg=-Wthread-safety'

test-format: test-tools
	@$(STEP) $@ sh -c 'clang-format --dry-run --Werror $(SOURCES) || \
	  { echo "Some sources are not formatted: run make format"; exit 1; }'

test-package: test-tools
	@$(STEP) $@ env DEBFULLNAME="Test Packager" \
	  DEBEMAIL=packager@example.org sh -c \
	  '$(MAKE) --no-print-directory package && tests/package_test.sh $(BUILD)'

# Runs each fuzzer for FUZZ_SECONDS: the dialogue's and the table reader's.
# What they find new goes to build/fuzz/*_corpus; the seeds in fuzz/ are only
# read.
fuzz: test-tools
	@$(STEP) $@ sh -c 'cmake -S . -B $(FUZZ) $(CONFIGURE) -DCMAKE_CXX_COMPILER=clang++ \
	    -DADD_ENTRY_FUZZ=ON -DBUILD_TESTING=OFF -DADD_ENTRY_WERROR=ON && \
	  cmake --build $(FUZZ) -j $(JOBS) \
	    --target dialogue_fuzzer table_reader_fuzzer && \
	  for name in dialogue table_reader; do \
	    mkdir -p $(FUZZ)/$${name}_corpus && \
	    $(FUZZ)/$${name}_fuzzer -max_total_time=$(FUZZ_SECONDS) \
	      -print_final_stats=1 -artifact_prefix=$(FUZZ)/$${name}- \
	      $(FUZZ)/$${name}_corpus fuzz/$${name}_corpus || exit 1; \
	  done'

# The programs build, and say which tests they leave out, where no test
# tool can be found.
test-without-tools: test-tools
	@$(STEP) $@ tests/without_tools_test.sh $(BUILD)/without-tools

# make test again as a new user, in a copy of the tree, where one can be
# made: the steps and tests whose outcome differs for a user who is not
# root, some of which then skip.
test-as-user: test-tools
	@$(STEP) $@ tests/as_user_test.sh $(BUILD)/as-user

# Times add-entry, entry-lines, cp + sync and sed side by side on generated
# tables of 2 MB, BENCH_MB (400) megabytes and 2 MB with three 16 MB lines,
# in build/bench, in BENCH_ROUNDS shuffled rounds; a few minutes.
BENCH_MB     ?= 400
BENCH_ROUNDS ?= 11
bench: programs
	@for pair in /usr/bin/time:time $(PYTHON):python3; do \
	  test -x $${pair%%:*} || \
	    { echo "make bench needs $${pair%%:*}: apt-get install $${pair#*:}"; \
	      exit 1; }; \
	done
	$(PYTHON) bench/bench.py $(BUILD)/add-entry $(BUILD)/entry-lines \
	  $(BUILD)/bench --big-mb $(BENCH_MB) --rounds $(BENCH_ROUNDS)

# Runs add-entry on the sample table in a scratch folder, with entry-lines
# before it (the answers to the line question) and after it (the check of
# the new table), then shows what the run changed. Answers come from the
# terminal or from a pipe.
demo: programs
	rm -rf $(DEMO)
	mkdir -p $(DEMO)/out
	cp examples/poke_resource_table.json $(DEMO)/
	cd $(DEMO) && ../entry-lines
	cd $(DEMO) && ../add-entry
	cd $(DEMO) && ../entry-lines out/poke_resource_table.json
	diff -u $(DEMO)/poke_resource_table.json $(DEMO)/out/poke_resource_table.json || true

# Optimized, stripped programs, their man pages and the README under PREFIX.
install: build-tools
	@dir=$(PREFIX); while [ ! -e "$$dir" ]; do dir=$$(dirname "$$dir"); done; \
	  [ -w "$$dir" ] || { \
	    hint="make install PREFIX=$$HOME/.local"; \
	    command -v sudo >/dev/null && hint="$$hint (or sudo make install)"; \
	    echo "make install cannot write to $(PREFIX): use $$hint"; \
	    exit 1; }
	@$(MAKE) --no-print-directory programs
	cmake --install $(BUILD) --prefix $(PREFIX) --strip
	@bin=$$(cd $(PREFIX)/bin && pwd); \
	  case ":$$PATH:" in *":$$bin:"*) ;; \
	    *) if tools/profile_adds.sh "$$bin"; then \
	         echo "$$bin is not on your PATH yet: your ~/.profile adds it" \
	              "at your next login; log in again, or run" \
	              "export PATH=\"$$bin:\$$PATH\" in this shell"; \
	       else \
	         echo "$$bin is not on your PATH: add it, for example with" \
	              "export PATH=\"$$bin:\$$PATH\" in ~/.profile"; \
	       fi;; \
	  esac

# A Debian package of both programs in build/, built with Debian's hardening
# flags and linked as Debian's own packages are, from a build of its own with
# no tests.
DEBIAN_FLAGS  = $(shell export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
                  echo "'-DCMAKE_CXX_FLAGS=$$(dpkg-buildflags --get CPPFLAGS)" \
                       "$$(dpkg-buildflags --get CXXFLAGS)'" \
                       "'-DCMAKE_EXE_LINKER_FLAGS=$$(dpkg-buildflags \
                         --get LDFLAGS)'")
package: build-tools
	@command -v dpkg-buildflags >/dev/null || \
	  { echo "make package needs dpkg-buildflags: apt-get install dpkg-dev"; \
	    exit 1; }
	cmake -S . -B $(BUILD)/package $(CONFIGURE) -DBUILD_TESTING=OFF \
	  -DADD_ENTRY_STATIC_RUNTIME=OFF -DADD_ENTRY_DEBIAN_PACKAGE=ON \
	  $(DEBIAN_FLAGS)
	cmake --build $(BUILD)/package -j $(JOBS) --target $(PROGRAMS)
	rm -f $(BUILD)/add-entry_*.deb $(BUILD)/package/add-entry_*.deb
	cd $(BUILD)/package && cpack
	mv $(BUILD)/package/add-entry_*.deb $(BUILD)/

format:
	clang-format -i $(SOURCES)

clean:
	rm -rf $(BUILD)
