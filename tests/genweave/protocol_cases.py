MODULE = "kestrom_libs.quarvis.transforms.genweave"
SIGNATURES = {
    "resolve_basic_datatypes": "(datatypes)",
    "DatasetS": "(dataframe)",
    "DatasetS.__init__": "(self, dataframe)",
    "DatasetS.AddNewColumns": "(self, fun)",
    "DatasetS.GetTargetType": "(y)",
    "MakeDFReady": "()",
    "MakeDFReady.__init__": "(self)",
    "MakeDFReady.transform": "(self, X, n_jobs=1)",
    "MakeDFReady.fit": "(self, X, y)",
    "FS1": "(cols_ids_must_keep, additional_col_count_to_keep, ptype)",
    "FS1.__init__": "(self, cols_ids_must_keep, additional_col_count_to_keep, ptype)",
    "FS1.transform": "(self, X, n_jobs=1)",
    "FS1.fit": "(self, X, y)",
    "FS1.find_k_top_indices": "(self, fs_scores)",
    "FS2": "(cols_ids_must_keep, additional_col_count_to_keep, ptype, eval_algo)",
    "FS2.__init__": "(self, cols_ids_must_keep, additional_col_count_to_keep, ptype, eval_algo)",
    "FS2.transform": "(self, X, n_jobs=1)",
    "FS2.fit": "(self, X, y)",
    "FS2.find_k_top_indices": "(self, fs_scores)",
    "FS3": "(colids_to_remove)",
    "FS3.__init__": "(self, colids_to_remove)",
    "FS3.fit": "(self, X, y)",
    "FS3.transform": "(self, X)",
    "Tproxy": "(trobj)",
    "Tproxy.__init__": "(self, trobj)",
    "Tproxy.fit": "(self, X, y, col_names, col_dtypes)",
    "Tproxy.transform": "(self, X, n_jobs=1)",
    "TypeShelf": "()",
    "TypeShelf.NumericDataTypes": "()",
    "TypeShelf.IntDataTypes": "()",
    "TypeShelf.FloatDataTypes": "()",
    "TypeShelf.get_basic_types": "(cat)",
    "TypeShelf.replace_nan_and_inf": "(col)",
    "TypeShelf.all_feats_numeric": "(df)",
    "TypeShelf.get_unique_column_name": "(proposed_name, existing_name_list)",
    "TypeShelf.get_json_for_name": "(name)",
    "TypeShelf.build_json_objects": "(names, name_to_json_map)",
    "TNoOp": "(fun, name, datatypes, feat_constraints, tgraph=None)",
    "TNoOp.__init__": "(self, fun, name, datatypes, feat_constraints, tgraph=None)",
    "TNoOp.transform": "(self, df, n_jobs=1)",
    "TNoOp.fit": "(self, X, y)",
    "DropTransform": "(columnStrCommaSep)",
    "DropTransform.__init__": "(self, columnStrCommaSep)",
    "DropTransform.transform": "(self, df, n_jobs=1)",
    "DropTransform.fit": "(self, X, y)",
    "TransformBase": "()",
    "TransformBase.ValidatedTransformNames": "(list_names)",
    "TransformBase.GetAllTransformNames": "()",
    "TransformBase.GetAllUnaryTransformNames": "()",
    "TransformBase.GetAllBinaryTransformNames": "()",
    "TransformBase.GetTransformObj": "(trName, tgraph=None, apply_all=True)",
    "PreprocessDF": "()",
    "PreprocessDF.__init__": "(self)",
    "PreprocessDF.transform": "(self, df, n_jobs=1)",
    "PreprocessDF.fit": "(self, X, y)",
}


def _g():
    from kestrom_libs.quarvis.transforms import genweave
    return genweave


def _xy():
    import numpy as np
    rng = np.random.default_rng(0)
    X = rng.normal(size=(40, 4))
    return X, X[:, 1] * 2 + rng.normal(scale=0.1, size=40)


def _fs1():
    return _g().FS1([0], 1, "regression").fit(*_xy())


def _fs2():
    from sklearn.tree import DecisionTreeRegressor
    return _g().FS2([], 1, "regression", DecisionTreeRegressor).fit(*_xy())


def _fs3():
    return _g().FS3([1])


def _mdr():
    import pandas as pd
    return _g().MakeDFReady().fit(pd.DataFrame({"a": [1, 2], "b": ["x", "y"]}), None)


def _tnoop():
    import numpy as np
    return _g().TNoOp(np.log, None, ["numeric"], None).fit(None, None)


def _tproxy():
    return _g().Tproxy(_g().TNoOp(len, "n", ["numeric"], None))


def _drop():
    return _g().DropTransform("a")


def _pre():
    return _g().PreprocessDF()


def _dataset():
    return _g().DatasetS({"a": [1, 2]})


INSTANCES = {
    "FS1 fitted": _fs1,
    "FS2 fitted": _fs2,
    "FS3": _fs3,
    "MakeDFReady fitted": _mdr,
    "TNoOp fitted": _tnoop,
    "Tproxy": _tproxy,
    "DropTransform": _drop,
    "PreprocessDF": _pre,
    "DatasetS": _dataset,
}
BOUND = {
    "FS1().transform": (_fs1, "transform"),
    "FS2().find_k_top_indices": (_fs2, "find_k_top_indices"),
    "FS3().transform": (_fs3, "transform"),
    "MakeDFReady().transform": (_mdr, "transform"),
    "TNoOp().fit": (_tnoop, "fit"),
    "PreprocessDF().transform": (_pre, "transform"),
    "DatasetS().AddNewColumns": (_dataset, "AddNewColumns"),
}
