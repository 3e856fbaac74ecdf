# A thin layer over CMake: `make demo` runs the tool on a scratch copy of the
# example simulation directory, `make test` builds and runs every test.
BUILD ?= build
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")

.PHONY: all build demo test sanitize portable fuzz bench clean windows windows-test windows-package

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

# What runs on threads, under ThreadSanitizer (clang), from a test binary
# of their own: the walk reading ahead, the HTTP server, the watch's and
# the serve's policies. A race reported fails the stage; a suite missing
# from the binary fails it too.
TSAN_SUITES := TreeListingTest HttpServerTest WatchPolicyTest ServePolicyTest
.PHONY: tsan
tsan:
	cmake -S . -B build-tsan -G "$(GENERATOR)" -DZH_TSAN=ON -DCMAKE_CXX_COMPILER=clang++
	cmake --build build-tsan --parallel --target zel_hisc_thread_tests
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
	  ctest --output-on-failure --parallel 4 --no-tests=error \
	    -R "^threads:($$(echo $(TSAN_SUITES) | tr ' ' '|'))\."
	@for s in $(TSAN_SUITES); do build-tsan/zel_hisc_thread_tests --gtest_list_tests | \
	  grep -q "^$$s\." || { echo "tsan: no $$s in zel_hisc_thread_tests (CMakeLists.txt)"; exit 1; }; done

# The whole suite on the portable POSIX path, the code a macOS or BSD build
# compiles instead of Linux's own calls.
portable:
	$(MAKE) test BUILD=build-portable CMAKE_FLAGS="-DZH_PORTABLE_POSIX=ON"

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

# Microbenchmarks, the whole-run benchmark, the corners (track packs, big
# results files, trees of up to 1,000,000 files, read ahead on threads), the
# view of many tables, the example beside its floor and the live leaderboard
# under load; not part of the tests.
bench:
	cmake -S . -B build-bench -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DZH_BENCH=ON -DZH_BUILD_TESTS=OFF
	cmake --build build-bench --parallel
	build-bench/zel_hisc_bench
	bench/whole_run.sh build-bench/zel-hisc
	bench/corners.sh build-bench/zel-hisc
	bench/show.sh build-bench/zel-hisc
	bench/example_run.sh build-bench/zel-hisc
	python3 bench/serve_load.py build-bench/zel-hisc

clean:
	rm -rf $(BUILD)

# The native Windows build, cross-compiled with mingw-w64; its tests run
# under wine in a private prefix with one wineserver kept for the run. Under
# load wine now and then fails to start a program at all (no output, at
# once), so a failed test is run again, up to three times in all: a test
# that fails for real fails every time.
WIN_BUILD ?= build-windows
windows:
	cmake -S . -B $(WIN_BUILD) -G "$(GENERATOR)" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
	cmake --build $(WIN_BUILD) --parallel

windows-test: windows
	tools/wine-prefix $(CURDIR)/$(WIN_BUILD)/wine
	cd $(WIN_BUILD) && ZH_WINEPREFIX=$(CURDIR)/$(WIN_BUILD)/wine \
	  ctest --output-on-failure --parallel 4 --no-tests=error --repeat until-pass:3; \
	  status=$$?; WINEPREFIX=$(CURDIR)/$(WIN_BUILD)/wine wineserver -k; exit $$status

windows-package: windows
	cd $(WIN_BUILD) && cpack
