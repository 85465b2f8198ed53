from typing import Literal, SupportsIndex, overload

import numpy as np
import numpy.typing as npt

__version__: str

_Ints = int | npt.ArrayLike

class Index:
    def __init__(self, intercepts: npt.ArrayLike, slopes: npt.ArrayLike, *, threads: SupportsIndex = 1) -> None: ...
    def __len__(self) -> int: ...
    @property
    def threads(self) -> int: ...
    @overload
    def minimum(self, start: int, stop: int, x: int, *, exact: Literal[False] = False, out: None = None) -> int: ...
    @overload
    def minimum(self, start: int, stop: int, x: int, *, exact: Literal[True], out: None = None) -> int: ...
    @overload
    def minimum(
        self, start: _Ints, stop: _Ints, x: _Ints, *, exact: Literal[False] = False,
        out: npt.NDArray[np.int64] | None = None
    ) -> npt.NDArray[np.int64] | int: ...
    @overload
    def minimum(
        self, start: _Ints, stop: _Ints, x: _Ints, *, exact: Literal[True], out: npt.NDArray[np.object_] | None = None
    ) -> npt.NDArray[np.object_] | int: ...
    @overload
    def argmin(self, start: int, stop: int, x: int, *, out: None = None) -> int: ...
    @overload
    def argmin(
        self, start: _Ints, stop: _Ints, x: _Ints, *, out: npt.NDArray[np.int64] | None = None
    ) -> npt.NDArray[np.int64] | int: ...
