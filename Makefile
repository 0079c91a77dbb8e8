# make run   installs what is missing, builds, and runs Sorvanta against the stand-in web app.
# make test  installs what is missing, builds, and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build run test clean

all: build

deps:
	@bash scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

run: build
	bash scripts/demo $(BUILD)

test: build
	cd tests/bridge && npm ci --no-audit --no-fund --silent
	ctest --test-dir $(BUILD) --output-on-failure -j4

clean:
	rm -rf $(BUILD)

# make bench  builds, then measures Sorvanta against a bare WebKit window (and
# Chromium --app when installed) in the test namespace; needs root.
BENCH_ROUNDS ?= 7
.PHONY: bench
bench: build
	nice -n 0 tests/harness/netns-run -- tests/harness/desktop-run -- \
	  /usr/bin/python3 bench/bench.py --build $(BUILD) --rounds $(BENCH_ROUNDS)
