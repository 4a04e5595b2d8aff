# Top-level entry points: `make run`, `make test`, `make bench`, `make fuzz`.
JOBS   ?= $(shell nproc)
PLAIN  := build/plain
ASAN   := build/asan
BENCH  := build/bench
FUZZ   := build/fuzz
FUZZ_SECONDS ?= 30

.PHONY: all setup setup-bench build run test test-plain test-asan bench fuzz clean format

all: build

setup:
	@scripts/setup

setup-bench:
	@scripts/setup bench

$(PLAIN)/build.ninja:
	@cmake -S . -B $(PLAIN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

$(ASAN)/build.ninja:
	@cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORMU_SANITIZE=ON >/dev/null

$(BENCH)/build.ninja:
	@cmake -S . -B $(BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DORMU_BENCH=ON >/dev/null

# libFuzzer needs clang; the library is built with coverage for it, the
# harnesses are linked with the fuzzer's own main.
$(FUZZ)/build.ninja:
	@command -v clang++ >/dev/null || { echo "make fuzz: clang++ missing (packages clang-14, libclang-rt-14-dev)"; exit 1; }
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DORMU_SANITIZE=ON -DORMU_FUZZ=ON \
	  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null

build: setup $(PLAIN)/build.ninja
	@cmake --build $(PLAIN) -j $(JOBS)
	@ln -sf $(PLAIN)/compile_commands.json compile_commands.json

run: build
	@mkdir -p run
	@cp -f $(PLAIN)/OrmuController run/OrmuController
	@cd run && ORMU_WRAP_KEY=wrap.key ORMU_MODBUS_DAEMON_DIR=$(CURDIR)/$(PLAIN) ./OrmuController

# Tests that cannot run here (no root, a peer program missing) are reported by
# ctest as not run; `skipped` is their count in a build's last run.
skipped = $$(sed -n 's/.*skipped="\([0-9]*\)".*/\1/p' $(1)/ctest-junit.xml 2>/dev/null | head -1)

test-plain: setup $(PLAIN)/build.ninja
	@cmake --build $(PLAIN) -j $(JOBS)
	@ctest --test-dir $(PLAIN) -j $(JOBS) --output-on-failure --timeout 300 \
	  --output-junit $(CURDIR)/$(PLAIN)/ctest-junit.xml; \
	  rc=$$?; echo "plain: $(call skipped,$(PLAIN)) tests skipped"; exit $$rc

test-asan: setup $(ASAN)/build.ninja
	@cmake --build $(ASAN) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN) -j $(JOBS) --output-on-failure --timeout 600 \
	  --output-junit $(CURDIR)/$(ASAN)/ctest-junit.xml; \
	  rc=$$?; echo "asan: $(call skipped,$(ASAN)) tests skipped"; exit $$rc

test: test-plain test-asan
	@echo "make test: $(call skipped,$(PLAIN)) tests skipped (plain), $(call skipped,$(ASAN)) (asan)"

bench: setup-bench $(BENCH)/build.ninja
	@cmake --build $(BENCH) -j $(JOBS)
	@for b in $(BENCH)/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done
	@python3 bench/bench_controller.py $(BENCH)

# Each harness FUZZ_SECONDS (default 30) over a copy of its seed corpus;
# FUZZ_TARGETS="wcomframe keys" picks some. Findings land in build/fuzz/artifacts/.
fuzz: setup $(FUZZ)/build.ninja
	@cmake --build $(FUZZ) -j $(JOBS) --target fuzz_all
	@fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
