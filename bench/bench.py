"""Measures players on generated files: CPU seconds per minute played and peak memory.

Each player plays each file in real time on the PulseAudio null sink; runs of the players
alternate so that drifts of the machine touch them alike. Medians, and each peer's ratio to
Vorlane (peer / Vorlane: above 1 means Vorlane costs less).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

FORMATS = {
    # name: (file name, ffmpeg output options)
    "wav": ("music.wav", ["-c:a", "pcm_s16le"]),
    "aiff": ("music.aiff", ["-c:a", "pcm_s16be"]),
    "flac": ("music.flac", ["-c:a", "flac"]),
    "mp3": ("music.mp3", ["-c:a", "libmp3lame", "-b:a", "192k"]),
    "m4a": ("music.m4a", ["-c:a", "aac", "-b:a", "160k"]),
    "ogg": ("music.ogg", ["-c:a", "libvorbis", "-q:a", "5"]),
    "opus": ("music.opus", ["-c:a", "libopus", "-b:a", "128k"]),
    "ima4": ("music.mov", ["-c:a", "adpcm_ima_qt"]),
}

# Which player can play which format at all.
PLAYERS = {
    "vorlane": lambda build, f: [os.path.join(build, "app", "vorlane"), f],
    "paplay": lambda build, f: ["paplay", f],
    "sox": lambda build, f: ["play", "-q", f],
    "ffplay": lambda build, f: ["ffplay", "-nodisp", "-autoexit", "-loglevel", "quiet", f],
    "mpv": lambda build, f: ["mpv", "--no-video", "--really-quiet", "--ao=pulse", f],
}
UNSUPPORTED = {
    "paplay": {"mp3", "m4a", "opus", "ima4"},
    "sox": {"m4a", "opus", "ima4"},
}


def make_files(work, seconds, formats):
    os.makedirs(work, exist_ok=True)
    # A music-like signal: two detuned tones with a slow tremolo and a little noise, stereo.
    source = ("aevalsrc=0.3*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*0.5*t))+0.2*sin(2*PI*331*t)"
              "+0.05*(random(0)-0.5)|0.3*sin(2*PI*277*t)+0.2*sin(2*PI*440*t)*(0.5+0.5*sin(t))"
              f":s=44100:d={seconds}")
    paths = {}
    for name in formats:
        file_name, options = FORMATS[name]
        path = os.path.join(work, f"{seconds}s-{file_name}")
        if not os.path.exists(path):
            subprocess.run(["ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i", source,
                            *options, path], check=True)
        paths[name] = path
    return paths


def measure(cmd, env):
    """CPU seconds (user + sys) and peak resident memory in KiB of one whole process."""
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", out.name, *cmd], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        user, system, rss = out.read().split()[-3:]
    return float(user) + float(system), int(rss)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--formats", default="wav,flac,mp3,m4a")
    parser.add_argument("--players", default="vorlane,paplay,sox,ffplay,mpv")
    args = parser.parse_args()

    formats = args.formats.split(",")
    players = [p for p in args.players.split(",") if p == "vorlane" or shutil.which(
        PLAYERS[p]("", "")[0])]
    files = make_files(args.work, args.seconds, formats)
    env = dict(os.environ, VORLANE_UI="headless", SDL_AUDIODRIVER="pulseaudio")

    cpu = {}
    rss = {}
    for run in range(args.runs):
        for fmt in formats:
            for player in players:
                if fmt in UNSUPPORTED.get(player, set()):
                    continue
                c, m = measure(PLAYERS[player](args.build, files[fmt]), env)
                cpu.setdefault((player, fmt), []).append(c * 60.0 / args.seconds)
                rss.setdefault((player, fmt), []).append(m)
        print(f"run {run + 1}/{args.runs} done", file=sys.stderr)

    def cell(table, player, fmt, scale, unit):
        if (player, fmt) not in table:
            return "-"
        value = statistics.median(table[(player, fmt)]) * scale
        base = statistics.median(table.get(("vorlane", fmt), [0])) * scale
        if player == "vorlane" or base == 0:
            return f"{value:.3g} {unit}"
        return f"{value:.3g} {unit} ({value / base:.1f}x)"

    header = "| figure | " + " | ".join(players) + " |"
    print(header)
    print("|" + "---|" * (len(players) + 1))
    for fmt in formats:
        print(f"| CPU s per minute played, {fmt} | " +
              " | ".join(cell(cpu, p, fmt, 1, "s") for p in players) + " |")
    for fmt in formats:
        print(f"| peak memory, {fmt} | " +
              " | ".join(cell(rss, p, fmt, 1 / 1024, "MB") for p in players) + " |")
    print(f"\n{args.runs} runs of {args.seconds} s stereo 44.1 kHz files on a PulseAudio null "
          "sink; medians; (Nx) is the peer's figure over Vorlane's.")


if __name__ == "__main__":
    main()
