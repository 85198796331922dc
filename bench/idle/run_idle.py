"""Runs bench_idle on a private Xvfb and prints its figure."""
import sys

from xsession import XServer


def main():
    binary = sys.argv[1]
    seconds = sys.argv[2] if len(sys.argv) > 2 else "5"
    with XServer() as x:
        r = x.run([binary, seconds], timeout=120)
        sys.stdout.write(r.stdout)
        sys.stderr.write(r.stderr)
        return r.returncode


if __name__ == "__main__":
    sys.exit(main())
