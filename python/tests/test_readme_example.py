"""The example of the README's "Testing your application", as it stands
there: it must run, and the README must show it unchanged."""
import inspect
import os

import pytest


@pytest.mark.image("meridox.elf")
def test_esc_ends_the_demonstration(board):
    board.run_until_text(" 13 0 5\r\n", timeout_ms=3000)  # the first statistics line
    board.type("\x1b")                                     # ESC
    board.run_until_text("\r\n", timeout_ms=1100)          # read right after the next line
    printed = len(board.output())
    board.run_ms(3000)
    assert board.output()[printed:] == ""


def test_readme_shows_the_example():
    readme = open(os.path.join(os.path.dirname(__file__), "..", "..", "README.md")).read()
    section = readme[readme.index("## Testing your application"):]
    code = section[section.index("```python\n") + 10:section.index("```\n", section.index("```python"))]
    example = "import pytest\n\n\n" + inspect.getsource(test_esc_ends_the_demonstration)
    assert code == example
