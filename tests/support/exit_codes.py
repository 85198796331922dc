"""Reads exit_codes.txt, the command-line table shared by the end-to-end
and Windows tests: one Row(tail, code, tags) per line."""
import ast
import os
from collections import namedtuple

Row = namedtuple("Row", "tail code tags")

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "exit_codes.txt")


def load(path=TABLE):
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            quoted, sep, rest = line.rpartition('" -> ')
            if not sep or not quoted.startswith('"'):
                raise ValueError(f"{path}:{number}: expected \"TAIL\" -> CODE [TAGS]: {line}")
            fields = rest.split()
            tail = ast.literal_eval(quoted + '"')
            rows.append(Row(tail, int(fields[0]), frozenset(fields[1:])))
    return rows


def with_host(tail, handle):
    return tail.replace("{host}", str(handle))
