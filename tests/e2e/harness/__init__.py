"""End-to-end harness: runs the real program in a private namespace, desktop and HTTPS service.

Run test files through tests/e2e/run.py, which gives every test case its own namespace.
"""

from . import names
from .case import E2ETestCase
from .desktop import Display, Home, SessionBus, base_environment
from .program import Program, Streams
from .service import ANY_HOST, REPORT_SCRIPT, Request, Response, TestService
from .waiting import WaitTimeout, wait_for
from .x11 import Geometry, Screen, WindowInfo

__all__ = ["names", "E2ETestCase", "Display", "Home", "SessionBus", "base_environment",
           "Program", "Streams", "ANY_HOST", "REPORT_SCRIPT", "Request", "Response",
           "TestService", "WaitTimeout", "wait_for", "Geometry", "Screen", "WindowInfo"]
