# Front end over CMake. `make test` and `make demo` are all a user needs.
BUILD  ?= build
PREFIX ?= /usr/local
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
DEMO   := $(BUILD)/demo

.PHONY: all build test demo install clean

all: build

build:
	cmake -S . -B $(BUILD) -DADD_ENTRY_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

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
