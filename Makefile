# `make test` and `make demo` set everything up themselves on a fresh machine.
PYTHON ?= python3
VENV   := .venv
PY     := $(VENV)/bin/python
VENV3  := .venv-pandas3
PY3    := $(VENV3)/bin/python
PIP    := $(PY) -m pip
export PIP_CONSTRAINT := $(CURDIR)/constraints.txt
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(shell nproc 2>/dev/null || echo 2)
# WERROR=ON builds with every compiler warning as an error (CI sets it).
WERROR ?= OFF

.PHONY: test demo install deps bench dev sanitize clean test-pandas3 lint

DEPS := numpy pandas scikit-learn scipy category_encoders six pytest pyflakes \
        scikit-build-core pybind11 cmake ninja

# Both venvs (this one and the pandas 3 one below) are made by this one recipe; each is pinned
# by its own constraints file, which PIP_CONSTRAINT names for that target.
$(VENV)/.deps: constraints.txt
$(VENV3)/.deps: constraints-pandas3.txt
$(VENV3)/.deps: export PIP_CONSTRAINT := $(CURDIR)/constraints-pandas3.txt
$(VENV)/.deps $(VENV3)/.deps: pyproject.toml
	test -x $(@D)/bin/python || $(PYTHON) -m venv $(@D)
	$(@D)/bin/python -m pip install -q --upgrade pip
	$(@D)/bin/python -m pip install -q $(DEPS)
	touch $@

deps: $(VENV)/.deps

install: deps
	@echo "Building the native modules (C++17; the first build compiles every module and takes a few minutes)..."
	$(PIP) install -q --no-build-isolation --no-deps -C cmake.define.KESTROM_WERROR=$(WERROR) .

test: install
	$(PY) -m pytest -q -p no:cacheprovider

# pyflakes over the Python side (unused imports, undefined names, ...): any finding fails.
LINT_DIRS := python tests bench examples
lint: deps
	$(PY) -m pyflakes $(LINT_DIRS)

demo: install
	$(PY) examples/demo.py

bench: install
	for f in bench/bench_*.py; do $(PY) $$f || exit 1; done

# Development build: modules written into python/kestrom_libs, run with PYTHONPATH=python.
# `make dev MODULES="colprobe typeshelf" BUILD=build/dev-colprobe` builds only those.
MODULES ?=
BUILD   ?= build/dev
dev: deps
	$(VENV)/bin/cmake -S . -B $(BUILD) -G Ninja -DKESTROM_INPLACE=ON -DKESTROM_WERROR=$(WERROR) \
	    -DPython_EXECUTABLE=$(abspath $(PY)) -DKESTROM_MODULES="$(subst $() ,;,$(MODULES))" >/dev/null
	$(VENV)/bin/cmake --build $(BUILD)

# The same suite on the pandas 3 line, in a venv of its own pinned by constraints-pandas3.txt.
# The package is installed with its dependencies checked, so a bound that would move pandas
# off 3.x fails here.
test-pandas3: export PIP_CONSTRAINT := $(CURDIR)/constraints-pandas3.txt
test-pandas3: $(VENV3)/.deps
	$(PY3) -m pip install -q --no-build-isolation -C build-dir=build/pandas3-{wheel_tag} \
	    -C cmake.define.KESTROM_WERROR=$(WERROR) .
	$(PY3) -c "import pandas; v = pandas.__version__; print('pandas', v); assert v.startswith('3.'), v"
	$(PY3) -m pytest -q -p no:cacheprovider

# Sanitizer run: all modules built with -fsanitize=address,undefined,float-cast-overflow into a
# copy of the package tree under $(SAN_BUILD), then the test suite on that copy with the ASan
# runtime preloaded (the interpreter itself is not instrumented) and the C++ runtime preloaded
# after it (ASan intercepts C++ throws only when that runtime is there from the start), and
# with PYTHONMALLOC=malloc, so that every Python object comes from malloc and memory that
# Python frees is seen by AddressSanitizer (its own pools would hide a read after free). Leak
# detection is off: the interpreter keeps objects alive until exit by design. pytest captures
# Python's streams only (--capture=sys), so that a report, which ends the process, reaches the
# terminal instead of a capture file that nobody reads.
SAN_BUILD ?= build/sanitize
CXX       ?= g++
SAN_ASAN_OPTIONS  ?= detect_leaks=0
SAN_UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
sanitize: deps
	rm -rf $(SAN_BUILD)/python && mkdir -p $(SAN_BUILD)/python
	cp -r python/kestrom_libs $(SAN_BUILD)/python/
	find $(SAN_BUILD)/python -name '*.so' -delete
	$(VENV)/bin/cmake -S . -B $(SAN_BUILD)/cmake -G Ninja -DKESTROM_INPLACE=ON -DKESTROM_SANITIZE=ON \
	    -DKESTROM_WERROR=$(WERROR) \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(CXX) \
	    -DKESTROM_PYTHON_DIR=$(abspath $(SAN_BUILD)/python) \
	    -DPython_EXECUTABLE=$(abspath $(PY)) -DKESTROM_MODULES="" >/dev/null
	$(VENV)/bin/cmake --build $(SAN_BUILD)/cmake
	LD_PRELOAD="$$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libstdc++.so)" \
	    ASAN_OPTIONS=$(SAN_ASAN_OPTIONS) PYTHONMALLOC=malloc \
	    UBSAN_OPTIONS=$(SAN_UBSAN_OPTIONS) PYTHONPATH=$(SAN_BUILD)/python \
	    $(PY) -m pytest -q --capture=sys -p no:cacheprovider tests

clean:
	rm -rf build $(VENV) $(VENV3)
	find python -name '*.so' -delete
