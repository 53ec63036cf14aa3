MODULE = "kestrom_libs.sklearn.gaugeset"
_ROOT = "(y_true, y_pred, sample_weight=None, multioutput='uniform_average')"
SIGNATURES = {
    "GaugeSet": "()",
    "GaugeSet.__init__": "(self)",
    "GaugeSet.root_mean_squared_log_error": _ROOT,
    "GaugeSet.root_mean_squared_error": _ROOT,
    "GaugeSet.gini": "(actual, pred)",
    "GaugeSet.normalized_gini_coefficient": "(a, p)",
}


def _module_instance():
    from kestrom_libs.sklearn import gaugeset
    return gaugeset.gaugeSet


INSTANCES = {"gaugeSet": _module_instance}
