# `make test` and `make demo` set everything up themselves on a fresh machine.
PYTHON ?= python3
VENV   := .venv
PY     := $(VENV)/bin/python
PIP    := $(PY) -m pip
export PIP_CONSTRAINT := $(CURDIR)/constraints.txt
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: test demo install deps bench dev clean

$(VENV)/.deps: constraints.txt pyproject.toml
	test -x $(PY) || $(PYTHON) -m venv $(VENV)
	$(PIP) install -q --upgrade pip
	$(PIP) install -q numpy pandas scikit-learn scipy category_encoders six pytest \
	    scikit-build-core pybind11 cmake ninja
	touch $@

deps: $(VENV)/.deps

install: deps
	$(PIP) install -q --no-build-isolation --no-deps .

test: install
	$(PY) -m pytest -q -p no:cacheprovider

demo: install
	$(PY) examples/demo.py

bench: install
	for f in bench/bench_*.py; do $(PY) $$f || exit 1; done

# Development build: modules written into python/kestrom_libs, run with PYTHONPATH=python.
# `make dev MODULES="colprobe typeshelf" BUILD=build/dev-colprobe` builds only those.
MODULES ?=
BUILD   ?= build/dev
dev: deps
	$(VENV)/bin/cmake -S . -B $(BUILD) -G Ninja -DKESTROM_INPLACE=ON \
	    -DPython_EXECUTABLE=$(abspath $(PY)) -DKESTROM_MODULES="$(subst $() ,;,$(MODULES))" >/dev/null
	$(VENV)/bin/cmake --build $(BUILD)

clean:
	rm -rf build $(VENV)
	find python -name '*.so' -delete
