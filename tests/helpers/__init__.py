"""What several test folders share: starting a fresh interpreter (fresh.py) and comparing
results in which NaN stands for a missing value (equal.py)."""
