"""Times Python's own json.load of a path file, for comparison with the C++ loader.

Usage: python3 path_file_vs_json.py FILE [REPEATS]
Prints the best wall time and the best CPU time of one json.load in seconds, then
the number of targets.
"""

import json
import sys
import time


def main() -> None:
    path = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    best_wall = best_cpu = float("inf")
    count = 0
    for _ in range(repeats):
        wall, cpu = time.perf_counter(), time.process_time()
        with open(path, "rb") as file:
            targets = json.load(file)
        best_wall = min(best_wall, time.perf_counter() - wall)
        best_cpu = min(best_cpu, time.process_time() - cpu)
        count = len(targets)
        del targets
    print(f"{best_wall:.6f} {best_cpu:.6f} {count}")


if __name__ == "__main__":
    main()
