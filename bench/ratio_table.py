"""The one output format of the benchmarks: a title, then one row per operation with our time,
the reference time (numpy, pandas or scikit-learn on the same data) and the ratio
reference / ours (above 1: ours is faster). Times in seconds."""


def header(title):
    print(title)
    print(f"{'operation':60s} {'ours (s)':>10s} {'reference (s)':>14s} {'ratio':>7s}")


def row(operation, ours, reference):
    print(f"{operation:60s} {ours:10.4f} {reference:14.4f} {reference / ours:7.2f}")
