# make run   builds and starts Tarnwick (local profile, its own database)
# make test  builds and runs every test
# make service  builds and starts the reference online service on 127.0.0.1 (SERVICE_PORT)
# make check-sanitized  builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
#                       (GCC) in build-sanitized and runs every test under them
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup build run test service check-sanitized fuzz bench clean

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

# The reference online service over plain HTTP on loopback, its database and mail outbox in
# $(BUILD)/service-data. Point the app at it: TARNWICK_SERVICE_URL=http://127.0.0.1:8780 make run
# SERVICE_MAIL="--mail smtp://HOST:PORT --mail-from ADDRESS …" sends its mail over SMTP instead.
SERVICE_PORT ?= 8780
SERVICE_MAIL ?= --mail outbox:$(BUILD)/service-data/outbox.jsonl
service: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target tarnwick-service
	$(BUILD)/bin/tarnwick-service --listen 127.0.0.1:$(SERVICE_PORT) --data $(BUILD)/service-data \
		$(SERVICE_MAIL)

# The app, the backend, the test stand-ins and every test built with -fsanitize=address,undefined
# (-O1, debug information) and run under the sanitizers; the first report fails its test. Not part
# of `make test`: a full build of its own and tests several times slower.
check-sanitized: setup
	cmake -S . -B $(BUILD)-sanitized -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_SANITIZE=ON
	cmake --build $(BUILD)-sanitized -j $(JOBS)
	JOBS=$(JOBS) scripts/check-sanitized $(BUILD)-sanitized

# The libFuzzer targets (clang); not part of `make test`.
fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -G Ninja -DTARNWICK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)-fuzz -j $(JOBS)
	scripts/fuzz $(BUILD)-fuzz

bench: build
	scripts/bench $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-fuzz $(BUILD)-sanitized
