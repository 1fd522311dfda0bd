# The two commands: `make run` and `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)
BUILD_RUN := build
BUILD_TEST := build-test

.PHONY: run test build setup bench format lint clean

setup:
	bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD_RUN) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_RUN) -j $(JOBS)

run: build
	./$(BUILD_RUN)/Kavelin

test: setup lint
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVELIN_TESTS=ON -DKAVELIN_SANITIZE=ON
	cmake --build $(BUILD_TEST) -j $(JOBS)
	cd $(BUILD_TEST) && ctest -j $(JOBS) --output-on-failure --no-tests=error

lint:
	bash scripts/lint.sh

format:
	clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp')

bench: build
	for b in bench/*; do [ -x "$$b" ] || continue; "$$b" || exit 1; done

clean:
	rm -rf $(BUILD_RUN) $(BUILD_TEST)
