# The two commands of the README.
.PHONY: run test build bench clean

run:
	@scripts/run.sh

test:
	@scripts/test.sh

build:
	@cmake -S . -B build/dev -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELORIN_TESTS=ON >/dev/null
	@cmake --build build/dev

bench:
	@scripts/bench.sh

clean:
	rm -rf build
