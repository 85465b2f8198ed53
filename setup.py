"""The Python package velmor for setuptools (pyproject.toml says the rest).

The module velmor._velmor is built by the project's own CMake build, its
target velmor_python alone (the engine, position-independent, inside the
module; oneTBB's runtime taken from the system), for the Python that runs
this, into the build's python/velmor, and copied from there into the
wheel. The version is the one CMakeLists.txt gives the project.

CMAKE (the cmake program, default: cmake on PATH) and
CMAKE_BUILD_PARALLEL_LEVEL (compile jobs, default: one per processor) are
read from the environment.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    """The version of CMakeLists.txt's project(), the one place it is set."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^project\(velmor\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)", text, re.MULTILINE)
    if not found:
        sys.exit("setup.py: no 'project(velmor VERSION X.Y.Z' in CMakeLists.txt")
    return found.group(1)


class cmake_build_ext(build_ext):
    """build_ext that builds the module with CMake instead of compiling it."""

    def build_extension(self, ext):
        cmake = os.environ.get("CMAKE", "cmake")
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            cmake, "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DVELMOR_TESTS=OFF",
            "-DVELMOR_BENCH=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
            # numpy is the package's dependency, not needed to build it.
            "-DVELMOR_PYTHON_CHECK_NUMPY=OFF",
            # velmor-mpi is no part of the package: MPI is not looked for
            # (the search was half of the configure step's 1.6 s).
            "-DCMAKE_DISABLE_FIND_PACKAGE_MPI=ON",
            # Fail, saying why, where the module cannot be built.
            "-DVELMOR_PYTHON_REQUIRED=ON",
        ]  # fmt: skip
        try:
            import pybind11  # a build environment's own, where pip put one
        except ImportError:
            pass  # CMake finds the system's (Debian: pybind11-dev)
        else:
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        compile_ = [cmake, "--build", str(build), "--target", "velmor_python"]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            compile_ += ["-j", str(os.cpu_count() or 1)]
        subprocess.run(configure, check=True)
        subprocess.run(compile_, check=True)
        built = sorted((build / "python" / "velmor").glob("_velmor.*"))
        if len(built) != 1:
            sys.exit(f"setup.py: expected one module in {build / 'python' / 'velmor'}, found {built}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    ext_modules=[Extension("velmor._velmor", sources=[])],
    cmdclass={"build_ext": cmake_build_ext},
)
