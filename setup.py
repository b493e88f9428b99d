"""Builds pdmdec._pdmdec with CMake for pip; everything else is in pyproject.toml.

The version is CMakeLists.txt's, the one place it is written.

Only the libraries and the module are configured (no program, tests or
benchmarks), for the interpreter that runs pip.
"""

import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
VERSION = re.search(r"project\(pdmdec VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        # Its own build tree, kept between installs: a second install rebuilds
        # only what changed.
        build_dir = ROOT / "build-python"
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(build_dir), *generator, "-DCMAKE_BUILD_TYPE=Release",
             "-DPDMDEC_BUILD_PYTHON=ON", "-DPDMDEC_BUILD_PROGRAMS=OFF", "-DPDMDEC_BUILD_TESTS=OFF",
             "-DPDMDEC_BUILD_BENCH=OFF", "-DPDMDEC_BUILD_EXAMPLES=OFF", "-DPDMDEC_BUILD_SHARED=OFF",
             "-DPDMDEC_INSTALL=OFF", f"-DPython_EXECUTABLE={sys.executable}"],
            check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "pdmdec_python"], check=True)
        built = next((build_dir / "python" / "pdmdec").glob("_pdmdec*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(version=VERSION, ext_modules=[CMakeExtension("pdmdec._pdmdec")], cmdclass={"build_ext": CMakeBuild})
