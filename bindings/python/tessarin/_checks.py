"""Argument checks, made before the library is called, so that nothing is passed that C would convert or wrap."""
import math
import operator
import os
from typing import Any, Union

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1
UINT32_MAX = 2**32 - 1

PathArg = Union[str, "os.PathLike[str]"]


def integer(name: str, value: Any, low: int, high: int) -> int:
    """`value` as an int in [low, high]: TypeError for bool, str, float and the like, ValueError outside the range."""
    if isinstance(value, bool):
        raise TypeError("%s must be an int, not bool" % name)
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError("%s must be an int, not %s" % (name, type(value).__name__)) from None
    if not low <= number <= high:
        raise ValueError("%s must be from %d to %d, not %d" % (name, low, high, number))
    return number


def seconds(name: str, value: Any) -> float:
    """A duration: an int or float of 0 or more (inf allowed)."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError("%s must be a number of seconds, not %s" % (name, type(value).__name__))
    if math.isnan(value) or value < 0:
        raise ValueError("%s must be 0 or more seconds, not %r" % (name, value))
    return float(value)


def text(name: str, value: Any, allow_empty: bool = True) -> str:
    """A str the library can take whole: no NUL (C would cut it there), empty only when allowed."""
    if not isinstance(value, str):
        raise TypeError("%s must be a str, not %s" % (name, type(value).__name__))
    if "\0" in value:
        raise ValueError("%s must not contain a NUL character" % name)
    if not allow_empty and not value:
        raise ValueError("%s must not be empty" % name)
    return value


def path(name: str, value: Any, allow_empty: bool = False) -> str:
    """A str or os.PathLike naming a folder, as a str (bytes paths are refused: the library takes UTF-16)."""
    try:
        as_path = os.fspath(value)
    except TypeError:
        raise TypeError("%s must be a str or os.PathLike, not %s" % (name, type(value).__name__)) from None
    return text(name, as_path, allow_empty)

