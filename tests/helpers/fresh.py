"""Running code in a fresh interpreter. Tests go there when a crash must fail one test rather
than end the run, when import-time state must start clean (sys.modules, registrations, the
first native error of a process), or when a process-wide setting (a memory cap, -O, another
hash seed) must not touch the suite's own process. A child starts in about a second (numpy,
pandas and scikit-learn load again), so a test file with several checks that need only a
process apart runs them in one child."""
import os
import subprocess
import sys
import textwrap

# a sanitizer build's runtime must reach the child too (`make sanitize`)
SANITIZER_VARIABLES = ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")


def under_asan():
    """True when the process runs under AddressSanitizer, which reserves more address space
    than any memory cap allows."""
    return "libasan" in os.environ.get("LD_PRELOAD", "")


def run_fresh(code, *args, path=(), flags=(), env=None, input=None, text=True, timeout=300):
    """Runs `code` (dedented) with `args` as sys.argv[1:] in a new interpreter that finds
    modules where this one does: its sys.path, after the folders in `path`. `env` replaces
    the inherited environment (the sanitizer variables are kept). Returns the finished
    process with its output captured; the caller checks the return code."""
    child_env = dict(os.environ if env is None else env)
    child_env.update({k: v for k, v in os.environ.items() if k in SANITIZER_VARIABLES})
    child_env["PYTHONPATH"] = os.pathsep.join([str(p) for p in path] + [p for p in sys.path if p])
    return subprocess.run([sys.executable, *flags, "-c", textwrap.dedent(code), *map(str, args)],
                          input=input, capture_output=True, text=text, env=child_env, timeout=timeout)
