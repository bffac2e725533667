# Entry points for people: `make run` and `make test`.
JOBS ?= $(shell nproc)
GEN  := -G Ninja
CCACHE := $(shell command -v ccache 2>/dev/null)
LAUNCH := $(if $(CCACHE),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache,)

.PHONY: deps test tsan run bench clean release testbuild fuzz

deps:
	@scripts/deps.sh

build/test/build.ninja:
	cmake -S . -B build/test $(GEN) $(LAUNCH) -DCMAKE_BUILD_TYPE=Debug -DJVO_SANITIZE=ON

build/tsan/build.ninja:
	cmake -S . -B build/tsan $(GEN) $(LAUNCH) -DCMAKE_BUILD_TYPE=Debug -DJVO_TSAN=ON

build/release/build.ninja:
	cmake -S . -B build/release $(GEN) $(LAUNCH) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF

testbuild: deps build/test/build.ninja
	cmake --build build/test -j $(JOBS)

# The libraries and programs only; tests and benchmarks have their own targets.
release: deps build/release/build.ninja
	cmake -S . -B build/release -DBUILD_TESTING=OFF > /dev/null
	cmake --build build/release -j $(JOBS)

test: testbuild
	ctest --test-dir build/test -j $(JOBS) --output-on-failure

# The same tests under ThreadSanitizer (not part of CI).
tsan: deps build/tsan/build.ninja
	cmake --build build/tsan -j $(JOBS)
	ctest --test-dir build/tsan -j $(JOBS) --output-on-failure

run: release
	scripts/run.sh build/release

bench: release
	cmake --build build/release -j $(JOBS) --target benchmarks
	scripts/bench.sh build/release

# The fuzz targets (clang, with ASan and UBSan), each run for FUZZ_SECONDS
# on the corpus it kept from earlier runs. Not part of `make test`.
FUZZ_SECONDS ?= 60
build/fuzz/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B build/fuzz $(GEN) $(LAUNCH) -DCMAKE_BUILD_TYPE=Debug -DJVO_FUZZ=ON -DBUILD_TESTING=OFF

fuzz: deps build/fuzz/build.ninja
	cmake --build build/fuzz -j $(JOBS) --target fuzzers
	scripts/fuzz.sh build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
