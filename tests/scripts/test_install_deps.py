"""scripts/install-deps.sh with a package manager that is busy: it waits for the lock, for a
bounded time, and says so. apt-get, dpkg-query and sudo are stand-ins in a folder put first on
PATH, so nothing is installed; apt-get counts its calls in a file and reports a held lock for
as many calls as it is told."""
import os
import subprocess
import tempfile
import unittest

SCRIPT = os.path.join(os.environ["VORLANE_SOURCE_DIR"], "scripts", "install-deps.sh")
LOCKED = ("E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 "
          "(apt-get)\nE: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), "
          "is another process using it?\n")


def stand_in(folder, name, body):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)


class InstallDepsWaitsForTheLock(unittest.TestCase):
    def run_script(self, locked_calls, error=LOCKED, wait=30):
        tmp = tempfile.TemporaryDirectory(prefix="vorlane-install-deps-")
        self.addCleanup(tmp.cleanup)
        bin_dir, calls = tmp.name, os.path.join(tmp.name, "calls")
        with open(os.path.join(tmp.name, "error"), "w") as f:
            f.write(error)
        stand_in(bin_dir, "dpkg-query", "exit 1\n")  # every package missing
        stand_in(bin_dir, "sudo", 'exec "$@"\n')
        stand_in(bin_dir, "apt-get",
                 f'echo "$*" >> "{calls}"\n'
                 f'n=$(wc -l < "{calls}")\n'
                 f'if [ "$n" -le {locked_calls} ]; then cat "{tmp.name}/error" >&2; exit 100; fi\n'
                 "exit 0\n")
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"],
                   VORLANE_APT_LOCK_WAIT=str(wait), VORLANE_APT_LOCK_POLL="0.1")
        run = subprocess.run(["bash", SCRIPT], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=60)
        with open(calls) as f:
            made = f.read().splitlines()
        return run.returncode, run.stderr.decode(), made

    def test_a_lock_held_for_a_while_is_waited_for(self):
        status, stderr, calls = self.run_script(locked_calls=3)
        self.assertEqual(status, 0, stderr)
        self.assertEqual(stderr.count("install-deps: the package manager is busy"), 1, stderr)
        # Three refused updates, the update, the install.
        self.assertEqual([c.split()[0] for c in calls], ["update"] * 4 + ["install"])

    def test_a_lock_never_freed_ends_the_wait(self):
        status, stderr, calls = self.run_script(locked_calls=10**6, wait=1)
        self.assertNotEqual(status, 0)
        self.assertIn("install-deps: the package manager stayed busy for 1 s; giving up", stderr)
        self.assertTrue(all(c.startswith("update") for c in calls))

    def test_other_failures_are_not_waited_for(self):
        status, stderr, calls = self.run_script(locked_calls=1, error="E: Unable to locate "
                                                "package nosuch\n")
        self.assertNotEqual(status, 0)
        self.assertNotIn("busy", stderr)
        self.assertEqual(len(calls), 1)


if __name__ == "__main__":
    unittest.main()
