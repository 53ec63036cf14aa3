"""float32_transform casts float64 only; boolean2float casts bool only; every other input,
and every input of an inactive transformer, comes back as the same object."""
import numpy as np
import pytest

from kestrom_libs.transformers import exportable as ex

BOOLS = np.array([[True, False], [False, True]])

# (class, input, expected dtype of a new array, or None for "the input itself")
CASES = [
    (ex.float32_transform, np.array([[1.5, 2.25], [1e-50, np.nan]]), np.float32),
    (ex.float32_transform, np.array([0.1, 2.0]), np.float32),
    (ex.float32_transform, np.zeros((2, 3, 4)), np.float32),
    (ex.float32_transform, np.array([1.5], np.float32), None),
    (ex.float32_transform, np.array([1.5], np.float16), None),
    (ex.float32_transform, np.array([[1, 2]], np.int64), None),
    (ex.float32_transform, np.array([1, 2], np.int32), None),
    (ex.float32_transform, BOOLS, None),
    (ex.float32_transform, np.array([1.5, "a"], object), None),
    (ex.boolean2float, BOOLS, np.float64),
    (ex.boolean2float, np.array([True, False]), np.float64),
    (ex.boolean2float, np.array([[True, False]], object), None),
    (ex.boolean2float, np.array([np.nan, 1.0]), None),
    (ex.boolean2float, np.array([0, 1]), None),
]


@pytest.mark.parametrize("cls,X,dtype", CASES,
                         ids=[f"{c.__name__}-{X.dtype}{X.shape}" for c, X, _ in CASES])
def test_cast_or_same_object(cls, X, dtype):
    before = X.copy()
    Y = cls().fit(X).transform(X)
    np.testing.assert_array_equal(X, before)
    assert X.dtype == before.dtype
    if dtype is None:
        assert Y is X
        return
    assert Y is not X and Y.dtype == dtype and Y.shape == X.shape
    np.testing.assert_array_equal(Y, X.astype(dtype))
    assert not np.shares_memory(X, Y)


@pytest.mark.parametrize("cls,X", [(ex.float32_transform, np.ones(3)), (ex.boolean2float, BOOLS),
                                   (ex.float32_transform, [1.5]), (ex.boolean2float, None)])
def test_inactive_returns_input_itself(cls, X):
    obj = cls(activate_flag=0)
    assert obj.fit(X, y=[1]) is obj and obj.transform(X) is X
    assert vars(obj) == {"activate_flag": 0}


def test_flag_is_read_at_every_call():
    X = np.ones(2)
    obj = ex.float32_transform()
    assert obj.transform(X).dtype == np.float32
    obj.set_params(activate_flag=False)
    assert obj.transform(X) is X
    obj.activate_flag = "yes"
    assert obj.transform(X).dtype == np.float32


@pytest.mark.parametrize("cls", [ex.float32_transform, ex.boolean2float])
def test_errors_pass_through(cls):
    with pytest.raises(AttributeError):
        cls().transform([True, 1.5])  # no dtype
    obj = cls()
    del obj.activate_flag
    for call in (obj.fit, obj.transform):
        with pytest.raises(AttributeError):
            call(np.ones(2))
    with pytest.raises(TypeError):
        cls().transform(np.ones(2), np.ones(2))
    with pytest.raises(TypeError):
        cls().fit(np.ones(2), z=1)


def test_transform_takes_x_by_keyword():
    assert ex.boolean2float().transform(X=BOOLS).dtype == np.float64
