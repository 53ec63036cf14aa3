"""The engine's transformation-graph object, reduced to what the appliers use: the pool switch, a
per-node candidate limit and a cache of feature-constraint results keyed by (constraint, column)."""


class TransformationGraph:
    def __init__(self, limit=None):
        self.multiprocessing = False
        self.max_feature_generate_one_node = limit
        self.cache = {}

    def fcache_contains_key(self, fcname, colname):
        return (fcname, colname) in self.cache

    def does_col_satisfy_fc(self, fcname, colname):
        return self.cache[(fcname, colname)]

    def add_to_fc_cache(self, fcname, colname, res):
        self.cache[(fcname, colname)] = res
