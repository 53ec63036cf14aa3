MODULE = "kestrom_libs.quarvis.transforms.genweave"
_TA1_INIT = ("(fun, name=None, datatypes=None, feat_constraints=None, tgraph=None, apply_all=True, "
             "col_names=None, col_dtypes=None, col_as_json_objects=None)")
_TA2_INIT = ("(fun, name, datatypes1, feat_constraints1, datatypes2, feat_constraints2, tgraph=None, "
             "apply_all=True, col_names=None, col_dtypes=None, col_as_json_objects=None)")
SIGNATURES = {
    "resolve_basic_datatypes": "(datatypes)",
    "AbstractCandidatesSpaceDescriptor": "()",
    "AbstractCandidatesSpaceDescriptor.get_size": "(self)",
    "AbstractCandidatesSpaceDescriptor.get_candidate": "(self, index)",
    "SingletonCandidateSpaceDescriptor": "(candidate)",
    "SingletonCandidateSpaceDescriptor.__init__": "(self, candidate)",
    "SingletonCandidateSpaceDescriptor.get_size": "(self)",
    "SingletonCandidateSpaceDescriptor.get_candidate": "(self, index)",
    "CandidatesSpaceDescriptor": "()",
    "CandidatesSpaceDescriptor.__init__": "(self)",
    "CandidatesSpaceDescriptor.get_size": "(self)",
    "CandidatesSpaceDescriptor._get_size": "(self)",
    "CandidatesSpaceDescriptor.add_dimension_spec": "(self, matching_colids)",
    "CandidatesSpaceDescriptor.get_tree_desc": "(self)",
    "CandidatesSpaceDescriptor._build_tree_desc":
        "(self, arg_index, colids_on_path, current_tree, current_node_id)",
    "CandidatesSpaceDescriptor.compute_cumul_left_tree_size": "(self, tree)",
    "CandidatesSpaceDescriptor._compute_cumul_left_tree_size":
        "(self, tree_desc, current_node_id, current_cumul_tree, current_cumul)",
    "CandidatesSpaceDescriptor._get_node_id": "(self, cumul_tree, current_node_id, index)",
    "CandidatesSpaceDescriptor.get_candidate": "(self, index)",
    "CandidatesSpaceDescriptor._get_candidate": "(self, cumul_tree, desc_tree, index)",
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
    "TA1": _TA1_INIT,
    "TA1.__init__": "(self, " + _TA1_INIT[1:],
    "TA1.transform": "(self, X, n_jobs=1, return_new_cols_only=False)",
    "TA1.get_candidates_space_descriptor": "(self, df, col_names, col_dtypes)",
    "TA1.get_candidates": "(self, df, col_names, col_dtypes)",
    "TA1.namestr": "(self, obj, namespace)",
    "TA1.fit": "(self, X, y, col_names=None, col_dtypes=None, col_as_json_objects=None)",
    "TA1.all_fc_satisifed": "(self, dfc, col_name)",
    "TA1.exec_tr": "(self, colid, df_)",
    "TA2": _TA2_INIT,
    "TA2.__init__": "(self, " + _TA2_INIT[1:],
    "TA2.transform": "(self, X, n_jobs=1, return_new_cols_only=False)",
    "TA2.get_candidates_space_descriptor": "(self, df, col_names, col_dtypes)",
    "TA2.get_candidates": "(self, df, col_names, col_dtypes)",
    "TA2.exec_tr": "(self, i, df_)",
    "TA2.namestr": "(self, obj, namespace)",
    "TA2.fit": "(self, X, y, col_names=None, col_dtypes=None, col_as_json_objects=None)",
    "TA2.all_fc1_satisifed": "(self, dfc, dfcname)",
    "TA2.all_fc2_satisifed": "(self, dfc, dfcname)",
    "_pool_worker_start": "(fn, X)",
    "_pool_worker_run": "(task)",
    "_memory_room": "(root=None)",
    "TGen": "(fun, name, arg_count, datatypes_list, feat_constraints_list, tgraph=None, apply_all=True, col_names=None, col_dtypes=None, col_as_json_objects=None)",
    "TGen.__init__": "(self, fun, name, arg_count, datatypes_list, feat_constraints_list, tgraph=None, apply_all=True, col_names=None, col_dtypes=None, col_as_json_objects=None)",
    "TGen.transform": "(self, X, n_jobs=1, return_new_cols_only=False)",
    "TGen.get_candidates_space_descriptor": "(self, df, col_names, col_dtypes)",
    "TGen.get_candidates": "(self, df, col_names, col_dtypes)",
    "TGen.get_candidates_sub": "(self, df, current_arg, colids_tuple_list, col_names, col_dtypes)",
    "TGen.combined_param_name": "(self, candidate_cols_ids, col_names)",
    "TGen.namestr": "(self, obj, namespace)",
    "TGen.get_df_from_tuple_of_series": "(tofseries)",
    "TGen.fit": "(self, X, y, col_names=None, col_dtypes=None, col_as_json_objects=None)",
    "TGen.all_fc_satisifed": "(self, fcs, dfc, dfcname)",
    "TB1": "(tans_class, name, datatypes, feat_constraints, tgraph=None, apply_all=True, col_names=None, col_dtypes=None, col_as_json_objects=None)",
    "TB1.__init__": "(self, tans_class, name, datatypes, feat_constraints, tgraph=None, apply_all=True, col_names=None, col_dtypes=None, col_as_json_objects=None)",
    "TB1.transform": "(self, X, n_jobs=1, return_new_cols_only=False)",
    "TB1.get_candidates_space_descriptor": "(self, df, col_names, col_dtypes)",
    "TB1.get_candidates": "(self, df, col_names, col_dtypes)",
    "TB1.namestr": "(self, obj, namespace)",
    "TB1.fit": "(self, X, y, col_names=None, col_dtypes=None, col_as_json_objects=None)",
    "TB1.all_fc_satisifed": "(self, dfc, dfcname)",
    "TB1.exec_tr": "(self, i, df_)",
    "TB2": "(tans_class, name, datatypes1, feat_constraints1, datatypes2, feat_constraints2, tgraph=None, apply_all=True)",
    "TB2.__init__": "(self, tans_class, name, datatypes1, feat_constraints1, datatypes2, feat_constraints2, tgraph=None, apply_all=True)",
    "TB2.tansform": "(self, X, n_jobs=1, return_new_cols_only=False)",
    "TB2.get_candidates_space_descriptor": "(self, df, col_names, col_dtypes)",
    "TB2.get_candidates": "(self, df)",
    "TB2.namestr": "(self, obj, namespace)",
    "TB2.fit": "(self, X, y)",
    "TB2.all_fc1_satisifed": "(self, dfc)",
    "TB2.all_fc2_satisifed": "(self, dfc)",
    "TB2.exec_tr": "(self, i, df_)",
    "TAM": "(tans_class, name, tgraph=None, apply_all=True, col_names=None, col_dtypes=None, col_as_json_objects=None)",
    "TAM.__init__": "(self, tans_class, name, tgraph=None, apply_all=True, col_names=None, col_dtypes=None, col_as_json_objects=None)",
    "TAM.get_candidates_space_descriptor": "(self, df, col_names, col_dtypes)",
    "TAM.get_candidates": "(self, df, col_names, col_dtypes)",
    "TAM.fit": "(self, X, y, col_names=None, col_dtypes=None, col_as_json_objects=None)",
    "TAM.transform": "(self, X, n_jobs=1, return_new_cols_only=False)",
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


def _space():
    d = _g().CandidatesSpaceDescriptor()
    d.add_dimension_spec([0, 1, 2])
    d.add_dimension_spec([1, 2])
    return d


def _ta1():
    import numpy as np
    X = np.array([[1.0, -2.0], [2.0, 3.0]])
    return _g().TA1(np.log, "log", ["numeric"], None).fit(X, None, ["a", "b"], ["float64"] * 2)


def _ta2():
    import numpy as np
    X = np.array([[1.0, -2.0], [2.0, 3.0]])
    return _g().TA2(np.subtract, "diff", ["numeric"], None, ["numeric"], None).fit(
        X, None, ["a", "b"], ["float64"] * 2)


def _dataset():
    return _g().DatasetS({"a": [1, 2]})


def _iris():
    from sklearn.datasets import load_iris
    return load_iris().data[::10], ["sl", "sw", "pl", "pw"], ["float64"] * 4


def _tgen():
    from kestrom_libs.quarvis.transforms import elemcalc
    X, names, dtypes = _iris()
    return _g().TGen(elemcalc.distance, None, 4, [["float"]] * 4, [[], [], [], []]).fit(X, None, names, dtypes)


def _tb1():
    from sklearn.preprocessing import StandardScaler
    X, names, dtypes = _iris()
    return _g().TB1(StandardScaler, "stdscaler", ["numeric"], None).fit(X, None, names, dtypes)


def _tb2():
    from sklearn.preprocessing import StandardScaler
    return _g().TB2(StandardScaler, "s", ["float"], None, ["float"], None).fit(_iris()[0], None)


def _tam():
    from sklearn.decomposition import PCA
    X, names, dtypes = _iris()
    return _g().TAM(PCA(n_components=2), "pca").fit(X, None, names, dtypes)


INSTANCES = {
    "TGen fitted": _tgen,
    "TB1 fitted": _tb1,
    "TB2 fitted": _tb2,
    "TAM fitted": _tam,
    "FS1 fitted": _fs1,
    "FS2 fitted": _fs2,
    "FS3": _fs3,
    "MakeDFReady fitted": _mdr,
    "TNoOp fitted": _tnoop,
    "Tproxy": _tproxy,
    "DropTransform": _drop,
    "PreprocessDF": _pre,
    "DatasetS": _dataset,
    "CandidatesSpaceDescriptor": _space,
    "SingletonCandidateSpaceDescriptor": lambda: _g().SingletonCandidateSpaceDescriptor((0, 1)),
    "TA1 fitted": _ta1,
    "TA2 fitted": _ta2,
}
BOUND = {
    "TB1().exec_tr": (_tb1, "exec_tr"),
    "TGen().transform": (_tgen, "transform"),
    "TB2().tansform": (_tb2, "tansform"),
    "FS1().transform": (_fs1, "transform"),
    "FS2().find_k_top_indices": (_fs2, "find_k_top_indices"),
    "FS3().transform": (_fs3, "transform"),
    "MakeDFReady().transform": (_mdr, "transform"),
    "TNoOp().fit": (_tnoop, "fit"),
    "PreprocessDF().transform": (_pre, "transform"),
    "DatasetS().AddNewColumns": (_dataset, "AddNewColumns"),
    "CandidatesSpaceDescriptor().get_candidate": (_space, "get_candidate"),
    "TA1().exec_tr": (_ta1, "exec_tr"),
    "TA2().exec_tr": (_ta2, "exec_tr"),
}
