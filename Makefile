# A thin layer over CMake: `make demo` runs the tool on a scratch copy of the
# example simulation directory, `make test` builds and runs every test.
BUILD ?= build
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")

.PHONY: all build demo test sanitize fuzz bench clean

all: build

build:
	cmake -S . -B $(BUILD) -G "$(GENERATOR)" $(CMAKE_FLAGS)
	cmake --build $(BUILD) --parallel

# The scratch copy is kept, so every run adds the race's lap again.
demo: build
	@[ -d $(BUILD)/sim ] || cp -r examples/sim $(BUILD)/sim
	cd $(BUILD)/sim && ../zel-hisc

test: build
	cd $(BUILD) && ctest --output-on-failure --parallel 4 --no-tests=error

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DZH_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++"

# The libFuzzer targets (clang), each run a fixed number of times on its
# seed corpus; new inputs go to a scratch folder, not into the repository.
FUZZ_TARGETS := text_file number race_results top_ten_update whole_run
FUZZ_RUNS ?= 20000
fuzz:
	cmake -S . -B build-fuzz -G "$(GENERATOR)" -DZH_FUZZ=ON -DZH_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++
	cmake --build build-fuzz --parallel
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p build-fuzz/found/$$t && \
	  build-fuzz/fuzz_$$t -runs=$(FUZZ_RUNS) -artifact_prefix=build-fuzz/found/ \
	    build-fuzz/found/$$t fuzz/corpus/$$t 2>&1 | tail -n 1 || exit 1; \
	done

# Microbenchmarks, the whole-run benchmark and the corners (track packs,
# big results files, a tree of 1,000,000 files); not part of the tests.
bench:
	cmake -S . -B build-bench -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DZH_BENCH=ON -DZH_BUILD_TESTS=OFF
	cmake --build build-bench --parallel
	build-bench/zel_hisc_bench
	bench/whole_run.sh build-bench/zel-hisc
	bench/corners.sh build-bench/zel-hisc

clean:
	rm -rf $(BUILD)
