"""A transformation-graph object as the engine hands it to the appliers: the two switches
they read and the three feature-constraint cache methods, over a dict, with a call log.
Defined at module level so that pool mode can pickle an applier that holds one. The tests,
the examples and the benchmarks all use this one."""


class TGraph:
    def __init__(self, multiprocessing=False, max_feature_generate_one_node=None, cache=None):
        self.multiprocessing = multiprocessing
        self.max_feature_generate_one_node = max_feature_generate_one_node
        self.cache = {} if cache is None else dict(cache)
        self.calls = []  # (method name, fcname, colname[, res]) in call order

    def fcache_contains_key(self, fcname, colname):
        self.calls.append(("fcache_contains_key", fcname, colname))
        return (fcname, colname) in self.cache

    def does_col_satisfy_fc(self, fcname, colname):
        self.calls.append(("does_col_satisfy_fc", fcname, colname))
        return self.cache[(fcname, colname)]

    def add_to_fc_cache(self, fcname, colname, res):
        self.calls.append(("add_to_fc_cache", fcname, colname, res))
        self.cache[(fcname, colname)] = res

    def methods_called(self):
        return [call[0] for call in self.calls]
