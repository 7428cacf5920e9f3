"""The module installed by `cmake --install` imports from the installed
tree alone and works there."""

import ast
import os
import re
import subprocess
import sys

import pytest


def test_cmake_install_puts_an_importable_module_under_the_prefix(tmp_path):
    build = os.environ.get("BREVLINK_BUILD_DIR")
    if not build:
        pytest.skip("the build tree is not known (BREVLINK_BUILD_DIR)")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--component", "python", "--prefix", str(prefix)],
                   check=True, capture_output=True)
    found = [root for root, _, files in os.walk(prefix) if "__init__.py" in files and root.endswith("brevlink")]
    assert len(found) == 1
    assert any(f.endswith(".pyi") for f in os.listdir(found[0]))
    env = dict(os.environ, PYTHONPATH=os.path.dirname(found[0]))
    code = ("import brevlink, sys\n"
            "assert brevlink.__file__.startswith(sys.argv[1]), brevlink.__file__\n"
            "with brevlink.open(sim=True, baud=921600) as link:\n"
            "    link.write(1, 0, b'installed')\n"
            "    assert link.read(1, 0, 9) == b'installed'\n"
            "print(brevlink.__version__)\n")
    out = subprocess.run([sys.executable, "-c", code, str(prefix)], env=env, capture_output=True, text=True,
                         cwd=str(tmp_path))
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip().count(".") == 2

    # The folder is the one docs/python.md names for a prefix, and its check
    # finds the module from a folder holding a clone named brevlink.
    rel = os.path.relpath(os.path.dirname(found[0]), prefix)
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "docs", "python.md")) as f:
        doc = f.read()
    assert "`DIR/%s`" % rel.replace("python%d.%d" % sys.version_info[:2], "python3.X") in doc, rel
    check = re.search(r"^ +PYTHONPATH=DIR/\S+ python3 -c (\".*\")$", doc, re.M)
    assert check, "no check in docs/python.md"
    (tmp_path / "brevlink" / "python").mkdir(parents=True)
    out = subprocess.run([sys.executable, "-c", ast.literal_eval(check.group(1))], env=env, capture_output=True,
                         text=True, cwd=str(tmp_path))
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == [os.path.join(found[0], "__init__.py"), brevlink_version()]


def brevlink_version():
    import brevlink

    return brevlink.__version__


def test_version_is_the_projects():
    import brevlink

    root = os.path.join(os.path.dirname(__file__), "..", "..")
    with open(os.path.join(root, "CMakeLists.txt")) as f:
        assert "VERSION %s " % brevlink.__version__ in f.read()
    with open(os.path.join(root, "pyproject.toml")) as f:
        assert 'version = "%s"' % brevlink.__version__ in f.read()
