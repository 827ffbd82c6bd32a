# Entry points: `make run` builds and starts the program (on the test card unless ARGS says
# otherwise), `make test` builds and runs every test
# (a normal build, then the same tests under AddressSanitizer and UndefinedBehaviorSanitizer).
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: run test build build-asan bench clean

run:
	scripts/install-deps.sh run
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVM_TESTS=OFF -DVM_BENCH=OFF
	cmake --build build -j $(JOBS) --target vmorph
	./build/vmorph $(if $(strip $(ARGS)),$(ARGS),build/testcard.tif)

build:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVM_TESTS=ON -DVM_BENCH=ON
	cmake --build build -j $(JOBS)

build-asan:
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVM_SANITIZE=ON -DVM_TESTS=ON -DVM_BENCH=OFF
	cmake --build build-asan -j $(JOBS)

test:
	scripts/install-deps.sh test
	$(MAKE) build
	ctest --test-dir build --output-on-failure -j $(JOBS)
	$(MAKE) build-asan
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)
	scripts/run-fuzzers.sh

bench: build
	scripts/run-benchmarks.sh build

clean:
	rm -rf build build-asan
