"""Where the package velmor goes below PREFIX for the Python that runs this.

usage: python3 cmake/python_dir.py PREFIX

Prints the directory relative to PREFIX: of this interpreter's site
directories (its own and the user's) the one below PREFIX with the shortest
path there (for /usr on Debian lib/python3/dist-packages, not
local/lib/python3.X/dist-packages, which is /usr/local's), else sysconfig's
platlib for PREFIX, with a note on standard error that this interpreter
does not look there without PYTHONPATH. Run by `cmake --install` (the
component python, cmake/python.cmake).
"""

import os
import site
import sys
import sysconfig


def below(path, prefix):
    """path relative to prefix, or None where it is not below it."""
    path, prefix = os.path.abspath(path), os.path.abspath(prefix)
    if os.path.commonpath([path, prefix]) != prefix or path == prefix:
        return None
    return os.path.relpath(path, prefix)


def main(prefix):
    dirs = list(site.getsitepackages()) if hasattr(site, "getsitepackages") else []
    dirs.append(site.getusersitepackages())
    found = [rel for rel in (below(d, prefix) for d in dirs) if rel is not None]
    if found:
        print(min(found, key=len))
        return
    scheme = "posix_prefix" if "posix_prefix" in sysconfig.get_scheme_names() else None
    platlib = sysconfig.get_path("platlib", scheme, vars={"base": prefix, "platbase": prefix})
    print(
        f"note: {sys.executable} does not look in {platlib}: "
        f"PYTHONPATH={platlib} {sys.executable} ... finds the package there",
        file=sys.stderr,
    )
    print(below(platlib, prefix) or os.path.relpath(platlib, prefix))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: python_dir.py PREFIX")
    main(sys.argv[1])
