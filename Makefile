# Thin driver over CMake: `make demo` and `make test` do all the set-up on a fresh Debian machine.
BUILD ?= build
BUILD_SANITIZE ?= build-sanitize
BUILD_RELEASE ?= build-release
BUILD_LINT ?= build-lint
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 300

# Debian packages for building, testing and the tools that read SEG-Y (segyio) and write PNG and JSON; strace
# for the tests of hostile surroundings, which inject read errors and hold writes with it.
PACKAGES := cmake g++ make googletest libgtest-dev libbenchmark-dev libsegyio-dev python3-segyio python3-numpy \
            nlohmann-json3-dev libpng-dev zlib1g-dev strace gdal-bin
# clang++ and its sanitizer runtimes: the sanitizer build and the fuzz targets are built with clang++, so that
# the test runs build with both compilers.
CLANG_PACKAGES := clang libclang-rt-14-dev
LINT_PACKAGES := clang-tidy cppcheck
# The share row of the benchmarks serves its folder through FUSE (libfuse3, fusermount3); without these
# packages it prints that it is skipped, and the other rows run.
BENCH_PACKAGES := pkgconf libfuse3-dev fuse3

# The programs that the demo runs: it builds these, not the tests or the benchmarks.
DEMO_TARGETS := sf11synth sf11segy sf11info sf11look

# No "Entering directory" lines, neither from this make nor from the one that cmake --build runs inside it.
MAKEFLAGS += --no-print-directory

SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
                 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# Windows: static .exe files cross-built with MinGW-w64 (posix threads), tested under Wine. sf11look.exe links
# zlib (Debian's build for MinGW-w64), and libpng and segyio, built from Debian's source packages (dpkg-dev
# unpacks them) into $(BUILD_WINDOWS)/libraries by windows/libraries.sh, once.
BUILD_WINDOWS ?= build-windows
WINDOWS_PACKAGES := cmake make g++-mingw-w64-x86-64-posix googletest nlohmann-json3-dev zip mandoc bsdextrautils \
                    libz-mingw-w64-dev dpkg-dev
WINDOWS_LIBRARIES := $(BUILD_WINDOWS)/libraries
WINDOWS_PROGRAMS := convert/sf11segy tools/sf11info/sf11info tools/sf11synth/sf11synth tools/sf11look/sf11look
# locales: the French locale that the console test makes for Wine's messages in French.
WINE_PACKAGES := wine wine64 locales
VERSION := $(shell sed -n 's/^project.sf11segy VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
WINDOWS_ZIP := $(BUILD_WINDOWS)/sf11segy-$(VERSION)-windows-x86_64

.PHONY: all deps build build-release test test-sanitize lint demo bench fuzz install clean windows windows-zip \
        test-windows

all: build

deps:
	@sh tools/require-packages.sh $(PACKAGES)

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# The Release build (-O3), built and not run: the optimizer inlines more than in RelWithDebInfo (-O2), and so
# warns of other things.
build-release: deps
	cmake -S . -B $(BUILD_RELEASE) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD_RELEASE) -j$(JOBS)

test-sanitize: deps
	@sh tools/require-packages.sh $(CLANG_PACKAGES)
	cmake -S . -B $(BUILD_SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DSF11_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++ \
	    $(CMAKE_FLAGS)
	cmake --build $(BUILD_SANITIZE) -j$(JOBS)
	$(SANITIZER_ENV) ctest --test-dir $(BUILD_SANITIZE) --output-on-failure -j$(JOBS) -LE slow

# Two survey lines: the first runs west down a slope, the second back east up it, 120 m further south.
demo: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS) --target $(DEMO_TARGETS)
	rm -rf demo/sbp demo/segy
	mkdir -p demo/sbp demo/segy
	$(BUILD)/tools/sf11synth/sf11synth --survey --frames 600 --seed 2007 --seafloor 0.150 --seafloor-slope 0.0003 \
	    demo/sbp/PROFIL_001.sbp
	$(BUILD)/tools/sf11synth/sf11synth --survey --frames 400 --seed 2008 --date 2007-03-15 --time 08:35:05.123 \
	    --trame-number 601 --lat 48.2989 --lon -4.6104 --heading 90 --seafloor 0.330 --seafloor-slope -0.0004 \
	    demo/sbp/PROFIL_002.sbp
	$(BUILD)/convert/sf11segy -di demo/sbp -do demo/segy -pad < /dev/null
	for f in demo/segy/*.sgy; do $(BUILD)/tools/sf11look/sf11look "$$f" || exit 1; done
	$(BUILD)/tools/sf11info/sf11info --geojson demo/sbp > demo/segy/track.geojson
	$(BUILD)/tools/sf11info/sf11info --csv demo/sbp > demo/segy/track.csv
	@ls -l demo/segy

bench: deps
	@sh tools/require-packages.sh $(BENCH_PACKAGES) || echo "make bench: the share row is skipped" >&2
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)
	bash bench/run.sh $(BUILD)

# clang-tidy (.clang-tidy) and cppcheck (.cppcheck-suppressions) over every source of the Linux build, from
# the compile commands of a configure of its own; fails on any finding.
lint: deps
	@sh tools/require-packages.sh $(LINT_PACKAGES)
	cmake -S . -B $(BUILD_LINT) -DCMAKE_EXPORT_COMPILE_COMMANDS=ON $(CMAKE_FLAGS)
	bash tools/lint.sh $(BUILD_LINT) $(JOBS)

fuzz: deps
	@sh tools/require-packages.sh $(CLANG_PACKAGES)
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DSF11_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build build-fuzz -j$(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run.sh build-fuzz

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

windows:
	@sh tools/require-packages.sh $(WINDOWS_PACKAGES)
	sh windows/libraries.sh $(WINDOWS_LIBRARIES) $(JOBS)
	cmake -S . -B $(BUILD_WINDOWS) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	    -DSF11_WINDOWS_LIBRARIES=$(abspath $(WINDOWS_LIBRARIES))/prefix $(CMAKE_FLAGS)
	cmake --build $(BUILD_WINDOWS) -j$(JOBS) --target $(notdir $(WINDOWS_PROGRAMS))

# The four programs (without their debugging symbols), the README, the licence, the notices of what the
# programs link statically, and the manual pages as text with Windows examples, all with CR LF line ends.
windows-zip: windows
	rm -rf $(WINDOWS_ZIP) $(WINDOWS_ZIP).zip
	mkdir -p $(WINDOWS_ZIP)
	for exe in $(WINDOWS_PROGRAMS); do \
	    x86_64-w64-mingw32-strip -o $(WINDOWS_ZIP)/$$(basename $$exe).exe $(BUILD_WINDOWS)/$$exe.exe || exit 1; done
	sed 's/$$/\r/' README.md > $(WINDOWS_ZIP)/README.md
	sed 's/$$/\r/' LICENSE > $(WINDOWS_ZIP)/LICENSE.txt
	sh windows/third-party.sh $(WINDOWS_ZIP)/THIRD-PARTY.tmp $(WINDOWS_LIBRARIES)/prefix
	sed 's/$$/\r/' $(WINDOWS_ZIP)/THIRD-PARTY.tmp > $(WINDOWS_ZIP)/THIRD-PARTY.txt && rm $(WINDOWS_ZIP)/THIRD-PARTY.tmp
	for page in $(notdir $(WINDOWS_PROGRAMS)); do \
	    sh windows/man-text.sh $(BUILD_WINDOWS)/man/$$page.1 > $(WINDOWS_ZIP)/$$page.tmp || exit 1; \
	    sed 's/$$/\r/' $(WINDOWS_ZIP)/$$page.tmp > $(WINDOWS_ZIP)/$$page.txt && rm $(WINDOWS_ZIP)/$$page.tmp || exit 1; \
	done
	cd $(BUILD_WINDOWS) && zip -q -r -X $(notdir $(WINDOWS_ZIP)).zip $(notdir $(WINDOWS_ZIP))
	@ls -l $(WINDOWS_ZIP).zip

# After the Linux suite: the Windows build under Wine, against the Linux build's outputs.
test-windows: build windows
	@sh tools/require-packages.sh $(WINE_PACKAGES)
	cmake --build $(BUILD_WINDOWS) -j$(JOBS)
	JOBS=$(JOBS) bash tests/windows/run.sh $(BUILD_WINDOWS) $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_SANITIZE) $(BUILD_RELEASE) $(BUILD_LINT) $(BUILD_WINDOWS) build-fuzz demo/sbp demo/segy
