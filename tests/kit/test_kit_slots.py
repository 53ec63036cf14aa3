"""Each implementation's slot enum names its parameter-list text: same count, same order, so a
signature edit can never make an implementation read the wrong argument silently."""
import textwrap

import pytest

import slot_scan


def test_every_slot_enum_matches_its_parameter_list():
    pairs = slot_scan.scan()
    assert len(pairs) > 200                      # the scan does find the implementations
    bad = slot_scan.mismatches(pairs)
    assert bad == [], "\n".join(f"{f}:{line}: {p} vs {s}" for f, line, p, s in bad)


GOOD = '''
    namespace fit {
    constexpr char sig[] = "(self, X, y=None, "
                           "*, col_names: list = None, **kwargs)";
    enum Slot { SELF, X, Y, COL_NAMES, KWARGS };
    }
    constexpr char fit_sig[] = "(self, X, y=None)";
    namespace other {
    constexpr const char* sig = fit_sig;
    enum Slot { SELF = 0, X = 1, Y = 2 };
    }
'''


@pytest.mark.parametrize("source,expected_bad", [
    (GOOD, 0),
    (GOOD.replace("COL_NAMES, KWARGS", "KWARGS, COL_NAMES"), 1),          # order swapped
    (GOOD.replace("COL_NAMES, KWARGS", "COL_NAMES"), 1),                  # one slot short
    (GOOD.replace("enum Slot { SELF = 0, X = 1, Y = 2 }", "enum Slot { SELF, X }"), 1),
    (GOOD.replace("COL_NAMES, KWARGS", "COL_JSON, KWARGS"), 1),            # a name that drifted
], ids=["good", "swapped", "short", "shared-text", "renamed"])
def test_the_scan_catches_drift(tmp_path, source, expected_bad):
    src = tmp_path / "src" / "mod"
    src.mkdir(parents=True)
    (src / "impl.cpp").write_text(textwrap.dedent(source))
    pairs = slot_scan.scan(tmp_path / "src")
    assert len(pairs) == 2
    assert len(slot_scan.mismatches(pairs)) == expected_bad
