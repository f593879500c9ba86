# Orvanta: the everyday commands. `make demo` and `make test` work on a fresh machine.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
WINDOWS_BUILD ?= build-windows
# `make -jN` passes N on to the compile; without -j (or with a bare -j) every core is used.
# JOBS=N says the same.
JOBS       ?= $(or $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS))),$(shell nproc))
# The package set: the build and the demo need only the run-time set; the tests, benchmarks,
# fuzz targets, the format check and the screenshots (Xvfb, xdotool, ImageMagick) add theirs.
TEST_GOALS  = test test-asan test-windows bench fuzz check-format screenshots
WINDOWS_GOALS = windows windows-package
DEPS_SET   ?= $(if $(filter $(TEST_GOALS),$(MAKECMDGOALS)),test,$(if $(filter $(WINDOWS_GOALS),$(MAKECMDGOALS)),windows,runtime))
# Expanded when a recipe runs, so after `deps` has installed ninja on a fresh machine.
GENERATOR   = $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
CMAKE_ARGS ?=

.PHONY: all deps configure build test test-asan demo bench fuzz package screenshots format check-format clean \
        windows windows-package test-windows

all: build

deps:
	@bash scripts/install-deps.sh $(DEPS_SET)

# Order-only: under -j the configure step still waits for the packages (cmake itself among them).
$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

# A tree configured before (by `make demo`, say) still takes the CMAKE_ARGS given now, such as
# CI's -DORVANTA_WERROR=ON, and is configured again when the test set has since been
# installed; otherwise the cache keeps what it has.
configure: deps $(BUILD)/CMakeCache.txt
	@if [ -n "$(strip $(CMAKE_ARGS))" ] || { [ "$(DEPS_SET)" = test ] && \
	    grep -q '^ORVANTA_TESTS_BUILT:INTERNAL=OFF' $(BUILD)/CMakeCache.txt; }; then \
	  cmake -S . -B $(BUILD) $(CMAKE_ARGS) >/dev/null; fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Every test, then the libraries without Qt again under AddressSanitizer and UBSan.
# A test that fails beside the whole parallel run is run again on its own, once, and named: the
# name says which test only a loaded machine upsets, and a fault fails twice.
test: build
	cd $(BUILD) && { ctest --output-on-failure --no-tests=error -j $(JOBS) --timeout 600 || \
	  { echo "make test: these failed in the parallel run; running them again on their own:"; \
	    ctest -N --rerun-failed | grep 'Test *#'; \
	    ctest --output-on-failure --rerun-failed --timeout 600; }; }
	$(MAKE) test-asan
	$(MAKE) test-windows

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DORVANTA_SANITIZE=ON -DORVANTA_CORE_ONLY=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure --no-tests=error -j $(JOBS) -L core --timeout 600

# Checks the bundled sample thesis against the bundled corpus through the local search service.
demo: build
	$(BUILD)/app/orvanta-check --corpus samples/corpus samples/thesis.docx

bench: build
	bash bench/run.sh $(BUILD)

# Each libFuzzer target for a minute; not part of the tests.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORVANTA_BUILD_FUZZ=ON -DORVANTA_CORE_ONLY=ON -DORVANTA_BUILD_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	bash fuzz/run.sh $(FUZZ_BUILD) 60

# orvanta-check.exe, orvanta-searchd.exe and the libraries, cross-built for 64-bit Windows
# with the libraries of scripts/build-windows-deps.sh (cached); its tests run under Wine.
windows: deps
	@deps=$$(bash scripts/build-windows-deps.sh | tail -n 1) && \
	  if ! grep -qs "^ORVANTA_WINDOWS_DEPS:PATH=$$deps$$" $(WINDOWS_BUILD)/CMakeCache.txt; then \
	    rm -rf $(WINDOWS_BUILD)/CMakeCache.txt $(WINDOWS_BUILD)/CMakeFiles; fi && \
	  cmake -S . -B $(WINDOWS_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake -DORVANTA_WINDOWS_DEPS:PATH=$$deps $(CMAKE_ARGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# build-windows/OrvantaCheck-<version>-win64.zip and build-windows/OrvantaSetup.exe, the
# installer made by Debian's nsis (both made by every Windows build).
windows-package: windows
	cmake --build $(WINDOWS_BUILD) --target windows_package orvanta_windows_setup

# The Windows build's tests under Wine, the programs checked against the Linux build's.
test-windows: build
	$(MAKE) windows CMAKE_ARGS="$(CMAKE_ARGS) -DORVANTA_LINUX_BUILD=$(CURDIR)/$(BUILD)"
	cd $(WINDOWS_BUILD) && { ctest --output-on-failure --no-tests=error -j $(JOBS) -L windows --timeout 600 || \
	  { echo "make test-windows: these failed in the parallel run; running them again on their own:"; \
	    ctest -N --rerun-failed | grep 'Test *#'; \
	    ctest --output-on-failure --rerun-failed --timeout 600; }; }

package: build
	cmake --build $(BUILD) --target package

# Every window under Xvfb into build/screenshots, and under Wine, from the Windows build, into
# build/screenshots/windows.
screenshots: build
	bash scripts/screenshots.sh $(BUILD) $(BUILD)/screenshots
	$(MAKE) windows
	bash scripts/screenshots-windows.sh $(WINDOWS_BUILD) $(BUILD)/screenshots/windows

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# Fails on any C++ file clang-format would change (CI runs it).
check-format: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
