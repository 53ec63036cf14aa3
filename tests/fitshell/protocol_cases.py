MODULE = "kestrom_libs.quarvis.transforms.fitshell"
SIGNATURES = {
    "QuarvisTransformer": "()",
    "QuarvisTransformer.__init__": "(self)",
    "QuarvisTransformer.get_params": "(self, deep=True)",
    "QuarvisTransformer.set_params": "(self, **params)",
    "QuarvisTransformer._get_repr": "(instance)",
    "QuarvisTransformer.reduce_count_of_candidates": "(self, candidates, max_feature_generate_one_node)",
    "QuarvisTransformer.reduce_count_of_candidates_from_search_space_descriptor":
        "(self, tree_desc, max_feature_generate_one_node)",
    "QuarvisTransformer.get_obj_clone_or_new_class_obj": "(self, class_or_obj)",
}


def _plain():
    from kestrom_libs.quarvis.transforms.fitshell import QuarvisTransformer
    return QuarvisTransformer()


INSTANCES = {"QuarvisTransformer()": _plain}
BOUND = {
    "QuarvisTransformer().get_params": (_plain, "get_params"),
    "QuarvisTransformer().reduce_count_of_candidates": (_plain, "reduce_count_of_candidates"),
}
