"""The tries of the service's root while the window cannot show it, as the cases count them: a
failing load, then a retry after the first wait, doubled for each later one up to the longest,
each wait drawn within a tenth either way. The program's own waits are 1.5 s up to a minute; a
test build takes others from its timings (RETRY_TIMINGS)."""

JITTER = 0.1
FIRST = 1.5
LONGEST = 60.0
# A test build's: a retry every 2 s. Not 1 s: a retry a second after a refused handshake is at
# times cancelled by the web engine (and told as "did not answer in time"), which the program's
# own 1.5 s and more do not meet.
TEST_FIRST = 2
TEST_LONGEST = 2
RETRY_TIMINGS = {"retry-first": TEST_FIRST, "retry-longest": TEST_LONGEST}


def most_tries(seconds, first=FIRST, longest=LONGEST):
    """The most loads of the root that fit in `seconds` from a failing one, that one included:
    every wait drawn a tenth short."""
    tries, elapsed, wait = 1, 0.0, first
    while True:
        elapsed += wait * (1 - JITTER)
        if elapsed > seconds:
            return tries
        tries += 1
        wait = min(wait * 2, longest)
