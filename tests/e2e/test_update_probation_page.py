"""The probation of an installed update on the real program, by the page's own road: the updater
facility's check and download_and_install, then the page's restart (plugin:process|restart). The
same table of bad 1.0.1 releases and the good one as test_update_probation.py."""

import unittest

from harness.updates import ProbationCase, ProbationTable


class PageRouteTest(ProbationTable, ProbationCase):
    ROUTE = "page"


if __name__ == "__main__":
    unittest.main()
