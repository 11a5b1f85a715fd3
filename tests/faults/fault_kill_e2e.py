"""The updater killed during an update from version 1 to version 2, at the moment each file it
writes first changes on disk and at seeded random moments. Whatever the moment, every file of the
game is its old or its new version in full, the settings are one of their two states, nothing
stray is left, the kept list is never ahead of the files, and the next run completes.

The watched kills run the updater under strace, which delays every file-writing call by a few
milliseconds: a watcher polling the target's identity, size and time then kills at once, so a
file written in place (or given its header after the rename) is caught midway rather than after
the fact. The random kills run the updater as it is.

VARNHOLT_FAULTS_KILLS sets the number of random kills (default 8; the matrix is meant to be run
with 40 or more before a release), VARNHOLT_FAULTS_SEED replays a printed seed."""

import os
import random
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness
from fault_set import PART_SUFFIX, SETTINGS, FaultSet

# Every file the updater writes into the game folder, by what writes it.
WATCHED = {
    "archive": "data/a.txt",
    "archive, bitmap header": "image/title.bmp",
    "archive, targa header": "image/logo.tga",
    "archive, JODO tag": "wav/voice.wav",
    "JPEG to bitmap": "art/splash.bmp",
    "MP3 to WAV": "sound/theme.wav",
    "settings": SETTINGS,
    "kept list": "setfile.lst",
    # Written last and in one write, the log changes only by its rename: the kill comes while
    # its part is there, whatever the part is called.
    "run log": "update.log?*",
}
# The calls that create, change or rename a file, and how long each waits before it runs.
SLOWED_CALLS = "openat,creat,write,writev,pwrite64,ftruncate,rename,renameat,renameat2"
DELAY_US = 4000


def identity(path):
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return None
    return st.st_ino, st.st_size, st.st_mtime_ns


def state(folder, rel):
    """The identity of the file rel, or the names that the pattern rel matches."""
    if "*" in rel:
        return sorted(path.name for path in folder.glob(rel))
    return identity(folder / rel)


class KilledUpdates(FaultSet):
    def start(self, traced):
        env = dict(os.environ, XDG_CONFIG_HOME=str(harness.config_home()))
        command = [str(harness.program("updater"))]
        if traced:
            command = ["strace", "-f", "-qq", "-o", "/dev/null", "-e",
                       f"inject={SLOWED_CALLS}:delay_enter={DELAY_US}"] + command
        return subprocess.Popen(command, cwd=self.player, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)

    @staticmethod
    def kill_traced(process):
        """Kills the traced updater, strace's child (strace's first children are its own short
        probes, so the child is looked up at the moment of the kill)."""
        children = Path(f"/proc/{process.pid}/task/{process.pid}/children").read_text().split()
        for pid in children:
            os.kill(int(pid), signal.SIGKILL)
        process.wait(20)
        return bool(children)

    def after_kill(self, what):
        with self.subTest(after=what):
            self.check_installation(killed=True)
            self.assert_completes()

    def test_killed_when_each_target_first_changes(self):
        if not shutil.which("strace"):
            self.skipTest("strace is not installed")
        for what, rel in WATCHED.items():
            with self.subTest(target=what):
                self.reset_player()
                before = state(self.player, rel)
                process = self.start(traced=True)
                deadline = time.monotonic() + 60
                while state(self.player, rel) == before:
                    if process.poll() is not None or time.monotonic() > deadline:
                        process.kill()
                        process.wait()
                        self.fail(f"{rel} did not change during the update")
                self.assertTrue(self.kill_traced(process), "no updater to kill")
                self.after_kill(what)

    def test_killed_at_random_moments(self):
        kills = int(os.environ.get("VARNHOLT_FAULTS_KILLS", "8"))
        seed = int(os.environ.get("VARNHOLT_FAULTS_SEED", str(random.randrange(1 << 32))))
        print(f"\nrandom kills: {kills}, seed {seed} (VARNHOLT_FAULTS_SEED={seed} replays them)",
              file=sys.stderr, flush=True)
        moments = random.Random(seed)
        # Over the whole length of an update without faults, and a little beyond.
        span = self.run_seconds * 1.2
        landed = {"while a file was written": 0, "after the new list was kept": 0,
                  "at other moments": 0}
        for kill in range(kills):
            moment = moments.uniform(0, span)
            with self.subTest(kill=kill, moment=f"{moment:.3f} s"):
                self.reset_player()
                process = self.start(traced=False)
                time.sleep(moment)
                process.kill()
                process.wait(20)
                if any(self.player.rglob("*" + PART_SUFFIX)):
                    landed["while a file was written"] += 1
                elif self.kept_list_is_version_2():
                    landed["after the new list was kept"] += 1
                else:
                    landed["at other moments"] += 1
                self.after_kill(f"{moment:.3f} s")
        print(f"random kills over {span:.2f} s: " +
              ", ".join(f"{n} {where}" for where, n in landed.items()), file=sys.stderr)


if __name__ == "__main__":
    harness.main()
