# make run   installs what is missing, builds a release build, grants capabilities, starts Quorvane
# make test  installs what is missing, builds with sanitizers, runs every test
SHELL := /bin/bash
JOBS ?= $(shell nproc)
RELEASE_DIR ?= build/release
TEST_DIR ?= build/test
FUZZ_DIR ?= build/fuzz

DEB_PACKAGES := cmake make g++ pkg-config qtbase5-dev qtbase5-dev-tools libqt5svg5 libpcap-dev libcap2-bin \
	iproute2 python3 busybox udhcpc arp-scan fping tcpdump tshark xvfb xauth fonts-wqy-microhei \
	clang libclang-rt-14-dev

.PHONY: all deps build run test bench load fuzz demo clean

all: build

deps:
	@bash tools/install-deps.sh $(DEB_PACKAGES)

build: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DQUORVANE_TESTS=OFF -DQUORVANE_BENCH=OFF >/dev/null
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# Capture, raw ICMP, port 67 and SO_BINDTODEVICE need these three capabilities.
caps: build
	@if [ "$$(id -u)" = 0 ]; then setcap cap_net_raw,cap_net_admin,cap_net_bind_service+eip $(RELEASE_DIR)/quorvane; \
	else sudo setcap cap_net_raw,cap_net_admin,cap_net_bind_service+eip $(RELEASE_DIR)/quorvane || \
	echo "Could not grant capabilities; run: sudo setcap cap_net_raw,cap_net_admin,cap_net_bind_service+eip $(RELEASE_DIR)/quorvane"; fi

run: caps
	@cp -f $(RELEASE_DIR)/Quorvane_ZH.pdf . 2>/dev/null || true
	./$(RELEASE_DIR)/quorvane

# The sanitizer build's tests, then every fuzz target for a few seconds.
test: deps
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON >/dev/null
	cmake --build $(TEST_DIR) -j $(JOBS)
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_FUZZ=ON -DFUZZ_SECONDS=5 >/dev/null
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	cd $(FUZZ_DIR) && ctest --output-on-failure
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

FUZZ_SECONDS ?= 300
# Builds the libFuzzer targets with clang and runs each one for FUZZ_SECONDS,
# printing the executions per target.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR)-long -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_FUZZ=ON -DFUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	cmake --build $(FUZZ_DIR)-long -j $(JOBS)
	cd $(FUZZ_DIR)-long && ctest --output-on-failure -V | grep -E 'stat::number_of_executed_units|Test +#|tests passed'

# Benchmarks in simulated segments (root); prints figures.
bench: deps
	bash bench/run-bench.sh

# A simulated segment with devices, and Quorvane on your display inside it (root).
demo: caps
	bash tools/demo.sh $(RELEASE_DIR)/quorvane

# Load on the main window (responder flood, 500 maker devices, noisy sweep, a
# compressed day of online checks); prints figures, takes about 4 minutes.
load: deps
	bash bench/run-load.sh

clean:
	rm -rf build
