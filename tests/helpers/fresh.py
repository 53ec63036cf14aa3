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


def run_fresh(code, *args, path=(), flags=(), env=None, input=None, text=True, timeout=300,
              memory_cap=None):
    """Runs `code` (dedented) with `args` as sys.argv[1:] in a new interpreter that finds
    modules where this one does: its sys.path, after the folders in `path`. `env` replaces
    the inherited environment (the sanitizer variables are kept); `memory_cap` bounds the
    child's address space in bytes (not under AddressSanitizer). Returns the finished
    process with its output captured; the caller checks the return code."""
    code = textwrap.dedent(code)
    if memory_cap is not None:
        # set by the child itself: a preexec hook is unsafe while this process has threads
        code = ("import os as _os, resource as _resource\n"
                "if 'libasan' not in _os.environ.get('LD_PRELOAD', ''):\n"
                f"    _resource.setrlimit(_resource.RLIMIT_AS, ({memory_cap}, {memory_cap}))\n"
                "del _os, _resource\n") + code
    child_env = dict(os.environ if env is None else env)
    child_env.update({k: v for k, v in os.environ.items() if k in SANITIZER_VARIABLES})
    child_env["PYTHONPATH"] = os.pathsep.join([str(p) for p in path] + [p for p in sys.path if p])
    return subprocess.run([sys.executable, *flags, "-c", code, *map(str, args)],
                          input=input, capture_output=True, text=text, env=child_env, timeout=timeout)


def answers_by_key(done, keys):
    """For a child that tried several cases and printed a line "<key> <answer>" for each: checks
    that it ran to its end and answered for every key, in order, and returns {key: answer}."""
    assert done.returncode == 0, done.stderr[-2000:]
    answers = dict(line.split(" ", 1) for line in done.stdout.splitlines())
    assert list(answers) == [str(key) for key in keys]
    return answers
