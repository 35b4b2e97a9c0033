"""The probation of an installed update on the real program, by the program's own road (the
update task's pending release and `install_update`, which restarts into it): a table of bad 1.0.1
releases, each put back within 90 s with the reason logged and never offered again, and a good one
kept with the previous version removed once the probation is over. The test bundles keep an
installed version on probation for 30 s and give it 15 s to load its page. The same table by the
page's own road is in test_update_probation_page.py."""

import unittest

from harness.updates import ProbationCase, ProbationTable


class InstallUpdateRouteTest(ProbationTable, ProbationCase):
    ROUTE = "install_update"


if __name__ == "__main__":
    unittest.main()
