"""Pairs every implementation's parameter-list text with its slot enum, from the sources.

An implementation declares `constexpr char sig[] = "(...)";` (or `constexpr const char* sig =
<shared text>;`) and `enum Slot { ... };` next to it, and reads its arguments by slot name. The
scan checks that the enum names the parameters, in order, one for one: NAME is the parameter's
name in capitals (`*args` and `**kwargs` by their names, camelCase split at its capitals, a
trailing underscore dropped), or one of the short names listed in SHORT_NAMES. Run as a script
it prints every mismatch and exits non-zero.
"""
import pathlib
import re
import sys

SRC = pathlib.Path(__file__).resolve().parents[2] / "src"

# constexpr char name[] = "..." "..." ;   (adjacent literals joined)
TEXT_DEF = re.compile(r'constexpr\s+char\s+(\w+)\[\]\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);')
ALIAS_DEF = re.compile(r'constexpr\s+const\s+char\s*\*\s*(\w+)\s*=\s*([\w:]+)\s*;')
ENUM_DEF = re.compile(r'enum\s+(\w+)\s*\{([^}]*)\}\s*;')
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')


# Short slot names in use for long parameter names: (parameter, slot).
SHORT_NAMES = {
    ("feat_constraints_list", "FC_LIST"),
    ("feat_constraints1", "FC1"),
    ("feat_constraints2", "FC2"),
    ("colids_tuple_list", "TUPLES"),
    ("candidate_cols_ids", "CANDIDATE"),
    ("x", "XS"),
}


def slot_name(parameter):
    """The slot name of a parameter: its words in capitals."""
    words = re.sub(r"(?<=[a-z0-9])([A-Z])", r"_\1", parameter.strip("_"))
    return words.upper()


def names_match(parameter, slot):
    return slot in (slot_name(parameter), parameter.upper()) or (parameter, slot) in SHORT_NAMES


def _join(literals):
    return "".join(bytes(m, "utf-8").decode("unicode_escape") for m in LITERAL.findall(literals))


def parameter_names(text):
    """The parameter names of a Python parameter-list text such as "(self, X, y=None, *, k=1)"."""
    inner = text.strip()
    inner = inner[1:inner.rindex(")")] if inner.startswith("(") else inner
    names, depth, part = [], 0, ""
    for ch in inner + ",":
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        if ch == "," and depth == 0:
            p = part.strip()
            part = ""
            if p in ("", "*", "/"):
                continue
            p = p.lstrip("*").split("=")[0].split(":")[0].strip()
            names.append(p)
        else:
            part += ch
    return names


def enum_names(body):
    return [e.split("=")[0].strip() for e in body.split(",") if e.split("=")[0].strip()]


def scan(root=SRC):
    """[(file, line, signature names, enum names)] for every sig/enum pair of the sources."""
    files = sorted(p for p in root.rglob("*") if p.suffix in (".cpp", ".h"))
    shared = {}
    for path in files:
        for m in TEXT_DEF.finditer(path.read_text()):
            shared.setdefault(m.group(1), _join(m.group(2)))
    pairs = []
    for path in files:
        text = path.read_text()
        sigs = []
        for m in TEXT_DEF.finditer(text):
            if m.group(1).startswith("sig"):
                sigs.append((m.start(), _join(m.group(2))))
        for m in ALIAS_DEF.finditer(text):
            if m.group(1).startswith("sig"):
                target = m.group(2).split("::")[-1]
                if target in shared:
                    sigs.append((m.start(), shared[target]))
        sigs.sort()
        for e in ENUM_DEF.finditer(text):
            if e.group(1) != "Slot":
                continue
            # the parameter-list text just before the enum (a few lines up, as the modules lay
            # them out); an enum elsewhere belongs to a text registered from another place
            before = [s for s in sigs if s[0] < e.start() and text.count("\n", s[0], e.start()) <= 3]
            if not before:
                continue
            sig = before[-1][1]
            line = text.count("\n", 0, e.start()) + 1
            pairs.append((str(path.relative_to(root.parent)), line, parameter_names(sig), enum_names(e.group(2))))
    return pairs


def mismatches(pairs):
    return [(f, line, params, slots) for f, line, params, slots in pairs
            if len(params) != len(slots) or not all(map(names_match, params, slots))]


if __name__ == "__main__":
    found = scan()
    bad = mismatches(found)
    for f, line, params, slots in bad:
        print(f"{f}:{line}: parameters {params} but slots {slots}")
    print(f"{len(found)} pairs, {len(bad)} mismatched")
    sys.exit(1 if bad else 0)
