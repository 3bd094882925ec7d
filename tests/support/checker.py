"""The expectations of the Python checks: each one counted, the failed ones kept, so that one run of a script
reports every mismatch it meets and not only the first.

The scripts import it from this folder: sys.path.insert(0, <the script's folder>/../support).
"""


class Checker:
    def __init__(self):
        self.failures = []
        self.checks = 0

    def expect(self, ok, what):
        """Records one expectation; `what` says what was wrong when `ok` is false. Returns `ok`."""
        self.checks += 1
        if not ok:
            self.failures.append(what)
        return ok

    def print_failures(self, most=40):
        """Prints the first `most` failures, one a line."""
        for failure in self.failures[:most]:
            print(failure)
