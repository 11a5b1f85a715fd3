"""The demo's round trip, inside a private network namespace: Quillet builds an update set from a
small game folder, nginx serves it with the update-information script on 127.0.0.1:80, and the
updater installs it into an empty player folder; then one file changes on the server side and
the updater runs again. After each run: what it fetched, what it installed and recorded."""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))

import harness  # noqa: E402

REPLY = ("UPDATE_VERSION={version}\r\nUPDATE_PATH=http://127.0.0.1/updates/files\r\n"
         "UPDATE_INFO=http://127.0.0.1/updates/setfile.lst\r\n"
         "UPDATE_DIRINFO=http://127.0.0.1/updates/setdir.lst\r\n")
GAME = {
    "readme.txt": b"Varnholt sample readme\r\n",
    "data/maps/first.map": b"v" * 20000,
    "data/title.bmp": b"BM" + bytes(52) + bytes(range(256)) * 4,
    "wavs/step.wav": b"RIFF" + bytes(2000),
    "system/options.ini": b"[options]\r\nmusic=on\r\n",
}


def say(text=""):
    print(text, flush=True)


def snapshot(folder):
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*"))
            if p.is_file()}


def run_updater(player, config, web, label):
    say(f"--- {label}: updater in {player}")
    before = snapshot(player)
    seen = len(web.requests())
    env = dict(os.environ, XDG_CONFIG_HOME=str(config))
    # The panel and the message boxes appear on standard error; the archive reader's lines on
    # standard output are left out.
    result = subprocess.run([str(harness.program("updater"))], cwd=player, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    after = snapshot(player)
    meaning = {0: "installed or up to date", 1: "unsuccessful", 3: "cancelled"}
    say(f"exit status {result.returncode} ({meaning.get(result.returncode, 'unexpected')})")
    say("requests it made:")
    for method, uri, status in web.log_entries()[seen:]:
        say(f"  {method} {uri} -> {status}")
    say("files it wrote or changed:")
    for rel, content in after.items():
        if before.get(rel) != content:
            say(f"  {rel:28s} {len(content):6d} bytes"
                f"{'  starts ' + content[:4].hex(' ') if rel.endswith(('.bmp', '.wav')) else ''}")
    version = harness.registry_value("HKEY_LOCAL_MACHINE", "SOFTWARE\\Ostrane\\Varnholt",
                                     "Version", config)
    say(f"registry value Version: {version}")
    settings = player / "system" / "vhreg.bmp"
    if settings.exists():
        text = settings.read_bytes()[246:].split(b"\0", 1)[0].decode("latin-1")
        line = next((l for l in text.split("\r\n") if l.startswith("*Version")), "")
        say(f"settings file {settings.relative_to(player)}: {line.strip()}")
    say()


def main():
    work = Path(tempfile.mkdtemp(prefix="varnholt-demo-"))
    www, player, config = work / "www", work / "player", work / "config"
    game = www / "game"
    player.mkdir(parents=True)
    harness.write_tree(game, GAME)
    harness.write_tree(www, {"Brevik/update/new_update.asp": REPLY.format(version=5)})

    def quillet():
        result = subprocess.run([str(harness.program("Quillet"))], cwd=game,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                encoding="latin-1")
        say(f"Quillet in {game}: exit status {result.returncode}")
        listed = (www / "updates" / "setfile.lst").read_bytes()
        say(f"  setfile.lst lists {int.from_bytes(listed[4:8], 'little')} files; archives:")
        for path in sorted((www / "updates" / "files").rglob("*.upw")):
            say(f"    {path.relative_to(www / 'updates')}")

    try:
        say("Game folder on the server side:")
        for rel in GAME:
            say(f"  {rel}")
        quillet()
        say()
        with harness.Nginx(www) as web:
            say(f"nginx serves {www} on http://127.0.0.1/ (private network namespace)\n")
            run_updater(player, config, web, "first run, empty player folder")

            say("--- the operator changes data/maps/first.map and sets version 6")
            harness.write_tree(game, {"data/maps/first.map": b"w" * 20480})
            harness.write_tree(www, {"Brevik/update/new_update.asp": REPLY.format(version=6)})
            quillet()
            say()
            run_updater(player, config, web, "second run")
    finally:
        subprocess.run(["rm", "-rf", str(work)])


if __name__ == "__main__":
    main()
