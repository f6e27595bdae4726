# MERIDOX: `make` builds everything, `make run` boots an image on the
# emulated board with UART1 on this terminal, `make debug` boots it halted
# for GDB, `make test` runs every test.
BUILD    ?= build
JOBS     ?= $(shell nproc)
IMAGE    ?= $(BUILD)/firmware/meridox.elf
GDB_PORT ?= 1234

# An image of this build (the demonstration, an example, a test image) is
# built by its own target; any other IMAGE is taken as it is.
FIRMWARE_DIR  := $(abspath $(BUILD))/firmware/
IMAGE_TARGET  := $(if $(filter $(FIRMWARE_DIR)%.elf,$(abspath $(IMAGE))),$(basename $(notdir $(IMAGE))))

.PHONY: all deps configure build emulator image run debug test bench soak coverage clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) -G Ninja

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only what `run` and `debug` need: the emulator and the one image.
emulator: configure
	cmake --build $(BUILD) -j $(JOBS) --target ep7312-emu firmware-configure

image: emulator
ifneq ($(IMAGE_TARGET),)
	cmake --build $(BUILD)/firmware -j $(JOBS) --target $(IMAGE_TARGET)
endif

# The Python module ep7312 in $(BUILD)/python (for pytest; see the README).
python: configure
	cmake --build $(BUILD) -j $(JOBS) --target _board ep7312_python

run: image
	$(BUILD)/bin/ep7312-emu $(IMAGE)

debug: image
	@echo "The board waits for the debugger; in another terminal:"
	@echo "  gdb-multiarch -x $(abspath scripts/meridox.gdb) -ex 'target remote :$(GDB_PORT)' $(abspath $(IMAGE))"
	$(BUILD)/bin/ep7312-emu --gdb $(GDB_PORT) --gdb-wait $(IMAGE)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

# The kernel's, the console's and the examples' tests with coverage:
# build/coverage/index.html (see the README's "Coverage of your tests").
coverage: build
	scripts/coverage.sh $(BUILD)

bench: build
	@scripts/install-deps.sh bench
	@for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b; done

# The kernel against its reference model over many more seeds than
# `make test` runs.
MODEL_SEEDS ?= 200000
soak: build
	MERIDOX_MODEL_SEEDS=$(MODEL_SEEDS) $(BUILD)/bin/test_kernel --gtest_filter='KernelModel.*'

clean:
	rm -rf $(BUILD)
