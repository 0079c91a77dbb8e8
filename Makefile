# make run   installs what building and running need, builds, and runs Sorvanta against the stand-in web app.
# make test  installs that and the test tools, builds, and runs every test.
BUILD ?= build
# Two more jobs than cores: a compile waits on the disk now and then, and on a machine that other
# work loads, the build keeps its share.
JOBS ?= $(shell echo $$(( $$(nproc) + 2 )))
CMAKE_FLAGS ?=
# cmake --build runs make below this one: no "Entering directory" lines.
MAKEFLAGS += --no-print-directory
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

.PHONY: all deps build run test clean sanitize fuzz
.PHONY: deps-run build-run deps-fuzz

all: build

deps:
	@INSTALL_DEPS_LOG=$(BUILD)/install-deps.log bash scripts/install-deps

deps-run:
	@INSTALL_DEPS_LOG=$(BUILD)/install-deps.log bash scripts/install-deps --run

deps-fuzz:
	@INSTALL_DEPS_LOG=$(BUILD)/install-deps.log bash scripts/install-deps --fuzz

# The tests need GoogleTest, which make run does not install: a first
# configuration by make run leaves them out, make test turns them on.
build: deps
	@grep -qs '^SORVANTA_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt || $(CONFIGURE) -DSORVANTA_TESTS=ON
	cmake --build $(BUILD) -j$(JOBS)

build-run: deps-run
	@[ -f $(BUILD)/CMakeCache.txt ] || $(CONFIGURE) -DSORVANTA_TESTS=OFF
	cmake --build $(BUILD) -j$(JOBS)

run: build-run
	@bash scripts/demo $(BUILD)

test: build
	@tests/bridge/run --check
	@status=0; ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) --output-junit ctest-results.xml || status=$$?; \
	/usr/bin/python3 scripts/test-summary $(BUILD)/ctest-results.xml; exit $$status

clean:
	rm -rf $(BUILD)

# make bench  builds, then measures Sorvanta against a bare WebKit window (and
# Chromium --app when installed) in the test namespace; needs root.
BENCH_ROUNDS ?= 7
.PHONY: bench
bench: build
	nice -n 0 tests/harness/netns-run -- tests/harness/desktop-run -- \
	  /usr/bin/python3 bench/bench.py --build $(BUILD) --rounds $(BENCH_ROUNDS)

# make sanitize  unit, bridge and start-up/commands/notifications end-to-end tests under ASan + UBSan (build-asan).
sanitize: deps
	bash scripts/sanitize

# make fuzz      builds the libFuzzer targets with clang (build-fuzz) and runs each FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz: deps-fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz
