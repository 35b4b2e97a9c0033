"""The page's first load on the real program: the page's first script and its load event see
the view at the size the window is shown at, with no saved state and with one. It runs alone
(see tests/e2e/CMakeLists.txt): the case needs the page to start before the delayed first show,
and beside the whole suite on two cores it did not in three starts of one run."""

import json
import unittest

from harness import REPORT_SCRIPT, names
from harness.window_state import WindowStateCase, record

# Reports the view's size as the page's first script and its load event see it, and whether the
# window had been shown when the page started.
SIZE_PAGE = f"""<!doctype html><html><head><meta charset="utf-8"><title>{names.PRODUCT_NAME}</title>
{REPORT_SCRIPT}<script>
const first = [innerWidth, innerHeight];
const shown = document.visibilityState;
addEventListener("load", () => report("sizes", {{first, load: [innerWidth, innerHeight], shown}}));
</script></head><body></body></html>"""


class FirstLoadSizeTest(WindowStateCase):
    def test_the_page_loads_at_the_size_the_window_is_shown_at(self):
        self.service.route("/", body=SIZE_PAGE)
        runs = 0
        for state in [None, record(1000, 650, 200, 150)]:
            with self.subTest(state=state):
                if state is not None:
                    self.write_state(json.dumps({"main": state}))
                # The page must start before the delayed first show for the case to say
                # anything; on a busy machine it may start later, and the program is started
                # again (each run's sizes are checked all the same).
                started_hidden = False
                for _ in range(3):
                    runs += 1
                    program, window = self.start_program()
                    sizes = self.service.wait_for_report("sizes", timeout=30, count=runs)
                    expected = [window.geometry.width, window.geometry.height]
                    self.assertEqual(sizes["first"], expected, sizes)
                    self.assertEqual(sizes["load"], expected, sizes)
                    self.quit_with_keys(program, window)
                    started_hidden = sizes["shown"] == "hidden"
                    if started_hidden:
                        break
                self.assertTrue(started_hidden, "the page never started before the first show")


if __name__ == "__main__":
    unittest.main()
