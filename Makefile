# make run   installs what is missing, builds, and runs Sorvanta against the stand-in web app.
# make test  installs what is missing, builds, and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build run test clean sanitize fuzz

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

# make sanitize  unit, bridge and start-up/commands/notifications end-to-end tests under ASan + UBSan (build-asan).
sanitize: deps
	bash scripts/sanitize

# make fuzz      builds the libFuzzer targets with clang (build-fuzz) and runs each FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz
