# A thin layer over CMake: `make demo` runs the tool on a scratch copy of the
# example simulation directory, `make test` builds and runs every test.
BUILD ?= build
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
# Compilers and tests at once: as many as the machine has cores, unless CI
# shares them out among stages that run side by side.
JOBS := $(shell nproc 2>/dev/null || echo 2)
BUILD_JOBS ?= $(JOBS)
TEST_JOBS ?= $(JOBS)

.PHONY: all build demo test packages sanitize portable fuzz bench clean windows windows-configure windows-test windows-package

all: build

build:
	cmake -S . -B $(BUILD) -G "$(GENERATOR)" $(CMAKE_FLAGS)
	cmake --build $(BUILD) --parallel $(BUILD_JOBS)

# The scratch copy is kept, so every run adds the race's lap again.
demo: build
	@grep -q '^ZH_SERVE:INTERNAL=OFF' $(BUILD)/CMakeCache.txt && \
	  echo "make demo: built without --serve, for lack of Boost (apt-get install libboost-dev)" || true
	@[ -d $(BUILD)/sim ] || cp -r examples/sim $(BUILD)/sim
	cd $(BUILD)/sim && ../zel-hisc

# What the build and the tests need, where this user may install it (root,
# or sudo without a password); what is still missing is said at the end.
packages:
	@tools/install-test-packages

test: packages
	@$(MAKE) --no-print-directory build
	cd $(BUILD) && ctest --output-on-failure --parallel $(TEST_JOBS) --no-tests=error; \
	  status=$$?; cd $(CURDIR) && tools/skipped-tests $(BUILD); exit $$status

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
	cmake --build build-tsan --parallel $(BUILD_JOBS) --target zel_hisc_thread_tests
	cd build-tsan && TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
	  ctest --output-on-failure --parallel $(TEST_JOBS) --no-tests=error \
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
	cmake --build build-fuzz --parallel $(BUILD_JOBS)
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
	cmake --build build-bench --parallel $(BUILD_JOBS)
	build-bench/zel_hisc_bench
	bench/whole_run.sh build-bench/zel-hisc
	bench/corners.sh build-bench/zel-hisc
	bench/show.sh build-bench/zel-hisc
	bench/example_run.sh build-bench/zel-hisc
	python3 bench/serve_load.py build-bench/zel-hisc
	python3 bench/serve_memory.py build-bench/zel-hisc

clean:
	rm -rf $(BUILD)

# The native Windows build, cross-compiled with mingw-w64: `windows` builds
# the release exe alone, `windows-test` the tests too, which run under wine
# in a private prefix with one wineserver kept for the run. tools/wine-run
# starts each program again only where wine failed to start it at all, so a
# test that fails for real fails the first time. The build folder is
# configured once, with the toolchain file, which only the first configure
# takes (CMake warns of it at any later one); the build configures itself
# again when a CMakeLists.txt changes.
WIN_BUILD ?= build-windows
windows-configure:
	@[ -f $(WIN_BUILD)/CMakeCache.txt ] || \
	  cmake -S . -B $(WIN_BUILD) -G "$(GENERATOR)" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake

windows: windows-configure
	cmake --build $(WIN_BUILD) --parallel $(BUILD_JOBS) --target zel-hisc

windows-test: windows-configure
	cmake --build $(WIN_BUILD) --parallel $(BUILD_JOBS)
	tools/wine-prefix $(CURDIR)/$(WIN_BUILD)/wine
	cd $(WIN_BUILD) && ZH_WINEPREFIX=$(CURDIR)/$(WIN_BUILD)/wine \
	  ctest --output-on-failure --parallel $(TEST_JOBS) --no-tests=error; \
	  status=$$?; WINEPREFIX=$(CURDIR)/$(WIN_BUILD)/wine wineserver -k; exit $$status

windows-package: windows
	cd $(WIN_BUILD) && cpack
