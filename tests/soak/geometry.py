"""Comparisons of joints and poses."""

from __future__ import annotations

import math


def rotation(rx: float, ry: float, rz: float) -> list[list[float]]:
    a, b, c = map(math.radians, (rx, ry, rz))
    ca, sa, cb, sb, cc, sc = math.cos(a), math.sin(a), math.cos(b), math.sin(b), math.cos(c), math.sin(c)
    # Rz(c) Ry(b) Rx(a)
    return [[cc * cb, cc * sb * sa - sc * ca, cc * sb * ca + sc * sa],
            [sc * cb, sc * sb * sa + cc * ca, sc * sb * ca - cc * sa],
            [-sb, cb * sa, cb * ca]]


def same_pose(a: list[float], b: list[float], mm: float = 1e-3, turn: float = 1e-5) -> bool:
    if any(abs(x - y) > mm for x, y in zip(a[:3], b[:3])):
        return False
    ra, rb = rotation(*a[3:]), rotation(*b[3:])
    return all(abs(ra[i][j] - rb[i][j]) <= turn for i in range(3) for j in range(3))


def same_joints(a: list[float], b: list[float], tol: float = 1e-6) -> bool:
    return all(abs(x - y) <= tol for x, y in zip(a, b))


def same(kind: str, a: list[float], b: list[float]) -> bool:
    return same_joints(a, b) if kind == "joint" else same_pose(a, b)
