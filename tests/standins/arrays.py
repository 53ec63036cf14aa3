"""A caller's ndarray subclasses that misreport themselves in Python: native code reads their
buffer by numpy's own record of it, never through these attributes."""
import numpy as np


class AstypeSelf(np.ndarray):
    """astype hands back the array itself, whatever was asked."""
    def astype(self, *args, **kwargs):
        return self


class ShapeLies(np.ndarray):
    """Reports one element along every axis."""
    @property
    def shape(self):
        return (1,) * np.ndarray.__getattribute__(self, "ndim")


class DtypeLies(np.ndarray):
    """Says it holds objects."""
    @property
    def dtype(self):
        return np.dtype(object)
