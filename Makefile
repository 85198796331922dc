# The two entry points of the project; see README.md.
#   make run    install what is missing, build, run the saver
#   make test   install what is missing, build (also with sanitizers), run every test
#               (the Windows .scr too: cross-built and tested under Wine, see test-windows)
#   make test-debian13   make test again in a fresh Debian 13 root (root only; CI runs it)
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build

.PHONY: run test test-debian13 deps-run deps-test build-release build-test build-sanitize clean \
  test-windows deps-windows build-windows readme-images

run: deps-run build-release
	@tools/run-main.sh $(BUILD)/release

# The sanitized run reads LeakSanitizer suppressions (library internals only)
# from tests/support/lsan.supp. `make test SANITIZED=no` leaves the sanitized
# tree out (CI's second release does, to stay within its time).
SANITIZED ?= yes
test: deps-test build-test $(if $(filter no,$(SANITIZED)),,build-sanitize)
	cd $(BUILD)/test && ctest --output-on-failure -j$(JOBS) --timeout 600
ifneq ($(SANITIZED),no)
	cd $(BUILD)/sanitize && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/support/lsan.supp \
	  ctest --output-on-failure -j$(JOBS) --timeout 900
endif
	$(MAKE) test-windows

# The same test command in a fresh Debian 13 root made from the package
# mirror (as root; see tools/test-debian13.sh). DEBIAN13_TEST is the command
# run there.
DEBIAN13_TEST ?= make test
test-debian13:
	tools/test-debian13.sh $(DEBIAN13_TEST)

# The storm and the dialog at the top of README.md, remade with keraunel-capture.
readme-images: deps-run build-release
	@tools/make-readme-images.sh $(BUILD)/release

deps-run:
	@tools/install-deps.sh run

deps-test:
	@tools/install-deps.sh test

build-release:
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DKERAUNEL_TESTS=OFF
	cmake --build $(BUILD)/release -j$(JOBS)

build-test:
	cmake -S . -B $(BUILD)/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)/test -j$(JOBS)

build-sanitize:
	cmake -S . -B $(BUILD)/sanitize -DCMAKE_BUILD_TYPE=Debug -DKERAUNEL_SANITIZE=ON
	cmake --build $(BUILD)/sanitize -j$(JOBS)

# keraunel.scr with MinGW-w64, 32-bit (the `windows` preset; its tests under
# Wine) and 64-bit (`windows-x64`; its build and download tests).
test-windows: deps-windows build-windows
	ctest --test-dir $(BUILD)/windows --output-on-failure -j$(JOBS) --timeout 600
	ctest --test-dir $(BUILD)/windows-x64 --output-on-failure -j$(JOBS) --timeout 600

deps-windows:
	@tools/install-deps.sh windows

# The Windows frame-trace test compares with the Linux build's frame-trace.
build-windows:
	cmake --preset windows -B $(BUILD)/windows \
	  -DKERAUNEL_LINUX_FRAME_TRACE=$(abspath $(BUILD))/test/tools/frame-trace/frame-trace
	cmake --build $(BUILD)/windows -j$(JOBS)
	cmake --preset windows-x64 -B $(BUILD)/windows-x64
	cmake --build $(BUILD)/windows-x64 -j$(JOBS)

clean:
	rm -rf $(BUILD)
