# make run   installs what is missing, builds and starts the editor
# make test  installs what is missing, builds and runs every test suite
# make bench runs the benchmarks
.PHONY: setup build run test bench clean

setup:
	scripts/setup.sh

build: setup
	scripts/build.sh

run: build
	./build/wugsound

test: setup
	scripts/test.sh

bench: build
	scripts/bench.sh

clean:
	rm -rf build build-asan dist-native test-output
