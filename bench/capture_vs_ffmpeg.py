#!/usr/bin/env python3
"""The capture engine beside `ffmpeg -f x11grab` on the same moving display.

Run inside the test session (it needs Xvfb and PulseAudio):
    scripts/test-env python3 bench/capture_vs_ffmpeg.py [--seconds 30] [--memory 600]

1. CPU: the engine capturing the 1920x1080 display at 60 fps into its
   buffer (software H.264) and ffmpeg grabbing and encoding the same display
   with libx264 ultrafast at the same bitrate and keyframe interval, each on
   two cores (taskset -c 0,1), one after the other while ffplay draws a
   moving test picture on the other cores. Reports CPU per second of each,
   the ratio, and the frame rate each kept.
2. Memory (--memory N): the engine buffering N seconds with system audio
   (a tone plays meanwhile); resident memory beside the encoded and PCM
   bytes the buffer holds.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DRIVER = os.path.join(ROOT, "build", "bench", "capture_engine_run")
TICKS = os.sysconf("SC_CLK_TCK")


def other_cores():
    cores = sorted(os.sched_getaffinity(0))
    rest = [c for c in cores if c not in (0, 1)]
    return ",".join(map(str, rest or cores))


def process_cpu(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def start_content():
    if not shutil.which("ffplay"):
        sys.exit("ffplay is needed to draw the moving picture")
    env = dict(os.environ, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy")
    content = subprocess.Popen(
        ["taskset", "-c", other_cores(), "ffplay", "-loglevel", "quiet", "-fs", "-noborder", "-an",
         "-f", "lavfi", "testsrc2=size=1920x1080:rate=60"],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(2)
    return content


def run_engine(seconds, warmup, extra=()):
    result = subprocess.run(["taskset", "-c", "0,1", DRIVER, "--seconds", str(seconds), "--warmup", str(warmup), *extra],
                            capture_output=True, text=True, check=False)
    lines = [l for l in result.stdout.splitlines() if l.startswith("{")]
    if result.returncode != 0 or not lines:
        sys.exit(f"engine run failed: {result.stderr[-2000:]}")
    return json.loads(lines[-1])


def run_ffmpeg(seconds, warmup, bitrate):
    command = ["taskset", "-c", "0,1", "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostats", "-progress", "pipe:1",
               "-f", "x11grab", "-framerate", "60", "-video_size", "1920x1080", "-i", os.environ["DISPLAY"],
               "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
               "-b:v", str(bitrate), "-maxrate", str(int(bitrate * 1.5)), "-bufsize", str(int(bitrate * 1.5)),
               "-g", "120", "-t", str(warmup + seconds + 1), "-f", "null", "-"]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    progress = {}
    samples = {}
    began = time.monotonic()
    for line in process.stdout:
        key, _, value = line.strip().partition("=")
        progress[key] = value
        elapsed = time.monotonic() - began
        if key == "progress":
            if "start" not in samples and elapsed >= warmup:
                samples["start"] = (time.monotonic(), process_cpu(process.pid), int(progress.get("frame", 0)))
            if "start" in samples and "end" not in samples and elapsed >= warmup + seconds:
                samples["end"] = (time.monotonic(), process_cpu(process.pid), int(progress.get("frame", 0)),
                                  int(progress.get("drop_frames", 0)), int(progress.get("dup_frames", 0)))
    process.wait()
    if "end" not in samples:
        sys.exit(f"ffmpeg run failed: {process.stderr.read()[-2000:]}")
    (t0, c0, f0), (t1, c1, f1, drop, dup) = samples["start"], samples["end"]
    return {"cpuPerSecond": (c1 - c0) / (t1 - t0), "framesPerSecond": (f1 - f0) / (t1 - t0), "drop": drop, "dup": dup}


def cpu_comparison(seconds, warmup):
    content = start_content()
    try:
        engine = run_engine(seconds, warmup)
        ffmpeg = run_ffmpeg(seconds, warmup, engine["bitrate"])
    finally:
        content.terminate()
        content.wait()
    print(f"1920x1080 at 60 fps, H.264 {engine['bitrate']} bit/s, keyframe every 120 frames, 2 cores, {seconds} s measured")
    print(f"{'':22}{'engine':>12}{'ffmpeg':>12}")
    print(f"{'CPU (cores)':22}{engine['cpuPerSecond']:>12.3f}{ffmpeg['cpuPerSecond']:>12.3f}")
    print(f"{'frames per second':22}{engine['framesPerSecond']:>12.2f}{ffmpeg['framesPerSecond']:>12.2f}")
    print(f"{'ffmpeg drop/dup':22}{'':>12}{ffmpeg['drop']:>6}/{ffmpeg['dup']:<5}")
    ratio = engine["cpuPerSecond"] / ffmpeg["cpuPerSecond"]
    print(f"CPU ratio engine/ffmpeg: {ratio:.2f} (target <= 0.70)")


def memory(seconds):
    tone = None
    if shutil.which("pacat"):
        tone = subprocess.Popen(["pacat", "--raw", "--rate=48000", "--channels=2", "--format=float32le"],
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        import math, struct, threading
        block = b"".join(struct.pack("<ff", 0.3 * math.sin(i * 0.0575), 0.3 * math.sin(i * 0.0575)) for i in range(4800))

        def feed():
            try:
                while True:
                    tone.stdin.write(block)
            except (BrokenPipeError, ValueError):
                pass
        threading.Thread(target=feed, daemon=True).start()
    content = start_content()
    try:
        engine = run_engine(seconds, 0, ["--audio"])
    finally:
        content.terminate()
        content.wait()
        if tone:
            tone.kill()
    held = engine["encodedBytes"] + engine["pcmBytes"]
    limit = 1.05 * held + 64 * 1024 * 1024
    mib = 1024 * 1024
    print(f"{seconds} s buffered, {engine['bitrate']} bit/s, system audio: {engine['bufferedSeconds']:.1f} s video, "
          f"{engine['audioFrameCount']} audio frames")
    print(f"encoded {engine['encodedBytes'] / mib:.1f} MiB + PCM {engine['pcmBytes'] / mib:.1f} MiB = {held / mib:.1f} MiB held")
    print(f"resident {engine['residentBytes'] / mib:.1f} MiB, limit 1.05 x held + 64 MiB = {limit / mib:.1f} MiB "
          f"({'within' if engine['residentBytes'] <= limit else 'OVER'})")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--warmup", type=int, default=5)
    parser.add_argument("--memory", type=int, default=0, help="also buffer this many seconds and report memory")
    args = parser.parse_args()
    if "DISPLAY" not in os.environ:
        sys.exit("run it inside scripts/test-env")
    cpu_comparison(args.seconds, args.warmup)
    if args.memory:
        print()
        memory(args.memory)


if __name__ == "__main__":
    main()
