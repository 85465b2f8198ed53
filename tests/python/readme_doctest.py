"""Runs the README's Python example, its ```pycon block, as a doctest.

usage: python3 readme_doctest.py README.md

Imports velmor as the interpreter finds it (PYTHONPATH, a venv's package).
Prints how many examples ran; exits 1 on a failed one (doctest shows what it
got), or where the README has no such block.
"""

import doctest
import re
import sys


def main(readme):
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    blocks = re.findall(r"^```pycon\n(.*?)^```$", text, re.MULTILINE | re.DOTALL)
    if len(blocks) != 1:
        print(f"{readme}: expected one ```pycon block, found {len(blocks)}", file=sys.stderr)
        return 1
    test = doctest.DocTestParser().get_doctest(blocks[0], {}, "README", readme, 0)
    if not test.examples:
        print(f"{readme}: the ```pycon block has no >>> example", file=sys.stderr)
        return 1
    runner = doctest.DocTestRunner()
    runner.run(test)
    result = runner.summarize(verbose=False)
    if result.failed:
        return 1
    import velmor  # the module the example used

    print(f"{result.attempted} examples of {readme} passed with {velmor.__file__}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: readme_doctest.py README.md")
    sys.exit(main(sys.argv[1]))
