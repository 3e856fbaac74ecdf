# A thin layer over CMake: `make demo` runs the tool on a scratch copy of the
# example simulation directory, `make test` builds and runs every test.
BUILD ?= build
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")

.PHONY: all build demo test sanitize clean

all: build

build:
	cmake -S . -B $(BUILD) -G "$(GENERATOR)" $(CMAKE_FLAGS)
	cmake --build $(BUILD) --parallel

# The scratch copy is kept, so every run adds the race's lap again.
demo: build
	@[ -d $(BUILD)/sim ] || cp -r examples/sim $(BUILD)/sim
	cd $(BUILD)/sim && ../zel-hisc

test: build
	cd $(BUILD) && ctest --output-on-failure --parallel 4

clean:
	rm -rf $(BUILD)
