"""Stand-in for the outside package `quarvis` (only its `eda` part is used)."""
