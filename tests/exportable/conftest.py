import pytest


@pytest.fixture
def ex():
    """The module, with its debug flags put back as they were after the test."""
    from kestrom_libs.transformers import exportable
    saved = {n: getattr(exportable, n) for n in ("debug", "debug_timings", "time", "print")
             if n in vars(exportable)}
    yield exportable
    for name in ("time", "print"):
        if name not in saved:
            vars(exportable).pop(name, None)
    for name, value in saved.items():
        setattr(exportable, name, value)


@pytest.fixture
def debug_lines(ex, capsys):
    """Switches `debug` on (timings off) and returns a reader of the lines printed since."""
    ex.debug, ex.debug_timings = True, False
    capsys.readouterr()

    def read():
        return capsys.readouterr().out.split("\n")[:-1]
    return read
