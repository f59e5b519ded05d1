# make run   installs what is missing, builds the module and the two tools,
#            runs the main example
# make test  installs what is missing, builds everything, runs every test
# make release  builds the module and the two tools as a release (-O3, in
#            build-release/), runs the main example on them
PYTHON    ?= /usr/bin/python3
BUILD     ?= build
BUILDTYPE ?= RelWithDebInfo
JOBS      ?= $(shell nproc)
CMAKEFLAGS ?=

.PHONY: all deps configure build build-run test run release asan tsan bench clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILDTYPE) -DOSTRIX_PYTHON=$(PYTHON) -DOSTRIX_WERROR=ON $(CMAKEFLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

# What the main example runs: the extension module and the tools of tools/.
build-run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target ostrix_extension jetdump jetsql -- --no-print-directory

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) scripts/run-pytest.sh $(PYTHON) $(BUILD)

run: build-run
	@scripts/run-example.sh $(BUILD)

# The build type a packager chooses: the optimiser at -O3 reads the code
# further than RelWithDebInfo's -O2 and warns of other things. CI runs it
# after make test.
release:
	@$(MAKE) run BUILD=build-release BUILDTYPE=Release CMAKEFLAGS="$(CMAKEFLAGS) -DOSTRIX_TESTS=OFF -DOSTRIX_BENCH=OFF"

# Every test under AddressSanitizer and UndefinedBehaviorSanitizer; pytest
# runs with libasan preloaded and PYTHONMALLOC=malloc (scripts/run-pytest.sh
# reads the build folder's settings).
asan:
	@$(MAKE) test BUILD=build-asan BUILDTYPE=Debug CMAKEFLAGS="-DOSTRIX_SANITIZE=ON -DOSTRIX_BENCH=OFF"

# Every test under ThreadSanitizer.
tsan:
	@$(MAKE) test BUILD=build-tsan BUILDTYPE=Debug CMAKEFLAGS="-DOSTRIX_TSAN=ON -DOSTRIX_BENCH=OFF"

bench: build
	@for b in $(BUILD)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD) build-release build-asan build-tsan
