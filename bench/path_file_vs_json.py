"""Times Python's own json.load of a path file, for comparison with the C++ loader.

Usage: python3 path_file_vs_json.py FILE [REPEATS]
Prints the best wall time of one json.load in seconds, then the number of targets.
"""

import json
import sys
import time


def main() -> None:
    path = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    best = float("inf")
    count = 0
    for _ in range(repeats):
        start = time.perf_counter()
        with open(path, "rb") as file:
            targets = json.load(file)
        best = min(best, time.perf_counter() - start)
        count = len(targets)
        del targets
    print(f"{best:.6f} {count}")


if __name__ == "__main__":
    main()
