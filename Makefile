# `make test` and `make demo` set everything up themselves on a fresh machine.
PYTHON ?= python3
VENV   := .venv
PY     := $(VENV)/bin/python
PIP    := $(PY) -m pip
export PIP_CONSTRAINT := $(CURDIR)/constraints.txt
export CMAKE_BUILD_PARALLEL_LEVEL ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: test demo install deps bench dev clean test-pandas3

DEPS := numpy pandas scikit-learn scipy category_encoders six pytest \
        scikit-build-core pybind11 cmake ninja

$(VENV)/.deps: constraints.txt pyproject.toml
	test -x $(PY) || $(PYTHON) -m venv $(VENV)
	$(PIP) install -q --upgrade pip
	$(PIP) install -q $(DEPS)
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

# The same suite on the pandas 3 line, in a venv of its own pinned by constraints-pandas3.txt.
# The package is installed with its dependencies checked, so a bound that would move pandas
# off 3.x fails here.
VENV3 := .venv-pandas3
PY3   := $(VENV3)/bin/python
$(VENV3)/.deps: export PIP_CONSTRAINT := $(CURDIR)/constraints-pandas3.txt
$(VENV3)/.deps: constraints-pandas3.txt pyproject.toml
	test -x $(PY3) || $(PYTHON) -m venv $(VENV3)
	$(PY3) -m pip install -q --upgrade pip
	$(PY3) -m pip install -q $(DEPS)
	touch $@

test-pandas3: export PIP_CONSTRAINT := $(CURDIR)/constraints-pandas3.txt
test-pandas3: $(VENV3)/.deps
	$(PY3) -m pip install -q --no-build-isolation -C build-dir=build/pandas3-{wheel_tag} .
	$(PY3) -c "import pandas; v = pandas.__version__; print('pandas', v); assert v.startswith('3.'), v"
	$(PY3) -m pytest -q -p no:cacheprovider

clean:
	rm -rf build $(VENV) $(VENV3)
	find python -name '*.so' -delete
