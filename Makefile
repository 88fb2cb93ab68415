# make run   builds and starts Tarnwick (local profile, its own database)
# make test  builds and runs every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup build run test fuzz bench clean

setup:
	@scripts/setup

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/tarnwick

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The libFuzzer targets (clang); not part of `make test`.
fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -G Ninja -DTARNWICK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)-fuzz -j $(JOBS)
	scripts/fuzz $(BUILD)-fuzz

bench: build
	scripts/bench $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-fuzz
