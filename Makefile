# Brevlink: the two commands of a fresh machine are `make demo` and `make test`.
# Everything else here is what they need: packages, configure, build.

BUILD ?= build
SAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
WIN_BUILD ?= build-windows
JOBS ?= $(shell nproc)
# Most tests wait on a paced line rather than compute: twice as many at once
# as there are cores halves the suite's time on a small machine.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
CMAKE_FLAGS ?= -DBREVLINK_WERROR=ON
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build test test-sanitize test-tsan demo fuzz bench clean errors-doc format format-check typecheck \
  windows test-windows windows-package test-automation

all: build

# Debian packages the project needs; installs only what is missing.
deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Builds and runs every test, then says why any was skipped.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(TEST_JOBS); status=$$?; scripts/skip-reasons.py $(BUILD); exit $$status

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE= -DBREVLINK_BENCH=OFF -DBREVLINK_SANITIZE="address;undefined" $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(TEST_JOBS); status=$$?; scripts/skip-reasons.py $(SAN_BUILD); exit $$status

# The same suite under ThreadSanitizer.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE= -DBREVLINK_BENCH=OFF -DBREVLINK_SANITIZE=thread $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(TEST_JOBS); status=$$?; scripts/skip-reasons.py $(TSAN_BUILD); exit $$status

# Runs the demo against the built-in simulator.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target brevlink_tool
	$(BUILD)/cli/brevlink --sim demo

# Each fuzz target for FUZZ_SECONDS (clang, libFuzzer, ASan and UBSan).
fuzz: deps
	scripts/run-fuzz.sh $(FUZZ_SECONDS)

# Writes the table of failures into docs/errors.md again, from the library.
errors-doc: build
	$(BUILD)/cli/brevlink explain --markdown >$(BUILD)/failure_table.md
	sed -i -e '/^<!-- failure table: begin -->$$/,/^<!-- failure table: end -->$$/{//!d}' \
	  -e '/^<!-- failure table: begin -->$$/r $(BUILD)/failure_table.md' docs/errors.md

# C++ sources in the style of .clang-format: `make format` rewrites them,
# `make format-check` fails naming each file that differs. FORMAT_FILES
# narrows either to some files.
FORMAT_FILES ?= $(shell git ls-files '*.cpp' '*.h' '*.hpp')
format: | deps
	clang-format -i $(FORMAT_FILES)
format-check: | deps
	clang-format --dry-run --Werror $(FORMAT_FILES)

# The Python package's types, stubs included.
typecheck: | deps
	mypy python/brevlink

# The Windows build (mingw-w64): the library (static, and DLL with import
# library), brevlink.exe and the portable test suites, in $(WIN_BUILD).
$(WIN_BUILD)/build.ninja: | deps
	cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DBREVLINK_BENCH=OFF -DBREVLINK_PYTHON=OFF $(CMAKE_FLAGS)

windows: $(WIN_BUILD)/build.ninja
	cmake --build $(WIN_BUILD) -j $(JOBS)

# A zip of the Windows build: the tool, the library (static and DLL) with
# the DLLs it needs, headers, CMake package files and the documents.
windows-package: windows
	scripts/windows-package.sh $(WIN_BUILD)

# The Windows build's tests under Wine, against the Linux simulator
# (scripts/test-windows.sh): a Wine prefix of its own, removed afterwards.
test-windows: windows-package configure
	cmake --build $(BUILD) -j $(JOBS) --target brevlink-sim
	scripts/test-windows.sh $(WIN_BUILD) $(BUILD)

# The automation server under Wine, registered from the Windows package:
# scripts and the Invoke test against the Linux simulator
# (tests/automation/run.sh), in a Wine prefix of its own.
test-automation: windows-package configure
	cmake --build $(BUILD) -j $(JOBS) --target brevlink-sim
	tests/automation/run.sh $(WIN_BUILD) $(BUILD)

bench: build
	$(BUILD)/bench/brevlink-bench

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(WIN_BUILD) build-fuzz
