# The two commands: `make run` and `make test`. Both install what is missing first.
# `make windows` cross-builds build-win/Kavelin.exe; `make test-windows` runs its tests under Wine.
JOBS ?= $(shell nproc)
BUILD_RUN := build
BUILD_TEST := build-test
BUILD_WIN := build-win

.PHONY: run test build setup bench format lint clean windows test-windows setup-windows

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

# The program as it ships (no test hooks), in the same tree as its tests, so that the tests run
# the very file that `make windows` checks.
windows: setup-windows
	cmake -S . -B $(BUILD_WIN) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DKAVELIN_TESTS=ON -DKAVELIN_TEST_HOOKS=OFF
	cmake --build $(BUILD_WIN) -j $(JOBS) --target Kavelin
	scripts/check-exe.py $(BUILD_WIN)/Kavelin.exe

test-windows: setup-windows lint windows
	cmake --build $(BUILD_WIN) -j $(JOBS)
	bash scripts/test-windows.sh $(BUILD_WIN) $(JOBS)

setup-windows:
	bash scripts/setup.sh windows

lint:
	bash scripts/lint.sh

format:
	clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp')

bench: build
	for b in bench/*; do [ -x "$$b" ] || continue; "$$b" || exit 1; done

clean:
	rm -rf $(BUILD_RUN) $(BUILD_TEST) $(BUILD_WIN)
