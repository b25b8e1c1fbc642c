#!/usr/bin/env python3
"""The capture engine beside `ffmpeg -f x11grab` on the same display content.

Run inside the test session (it needs Xvfb and PulseAudio):
    scripts/test-env python3 bench/capture_vs_ffmpeg.py [--rounds 3] [--seconds 20] [--content-rate 60]
        [--build build] [--memory 600]

1. CPU and quality: a loop of pre-rendered 1920x1080 pictures (testsrc2, each
   stamped with its index in a row of blocks at the top left) is shown on the
   display by bench/frame_player at --content-rate distinct pictures per
   second (its measured rate is reported). In interleaved rounds (engine,
   ffmpeg, engine, ffmpeg...) the engine captures at 60 fps into its buffer
   and ffmpeg grabs and encodes with libx264 ultrafast at the engine's
   bitrate and keyframe interval, each on two cores (taskset -c 0,1), the
   player on the others. Reports CPU per second of each and their ratio,
   the frame rate each kept, the libx264 settings each really used (read
   from the options libx264 writes into its stream), and the quality of each
   output: PSNR-Y and SSIM of its frames against the source pictures they
   show (matched by the stamped index, after the warm-up), through ffmpeg's
   psnr and ssim filters, and how many of those frames show a picture the
   frame before did not ("changed": the content rate each really saw).
2. Memory (--memory N): the engine buffering N seconds with system audio
   (a tone plays meanwhile); resident memory beside the encoded and PCM
   bytes the buffer holds. --memory-content static captures a screen where
   nothing changes instead of the player's pictures.
"""
import argparse
import json
import mmap
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICKS = os.sysconf("SC_CLK_TCK")
WIDTH, HEIGHT = 1920, 1080
FRAME_BYTES = WIDTH * HEIGHT * 4
LOOP = 60  # distinct pictures in the source loop
MARK_BITS, MARK_W, MARK_H = 8, 32, 16  # the index, one block per bit, top left


def other_cores():
    cores = sorted(os.sched_getaffinity(0))
    rest = [c for c in cores if c not in (0, 1)]
    return ",".join(map(str, rest or cores))


def process_cpu(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def render_source(directory):
    """LOOP BGRA pictures in one file, each with its index stamped in."""
    path = os.path.join(directory, "source.bgra")
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                    "-i", f"testsrc2=size={WIDTH}x{HEIGHT}:rate=60", "-frames:v", str(LOOP),
                    "-pix_fmt", "bgra", "-f", "rawvideo", "-y", path], check=True)
    with open(path, "r+b") as file, mmap.mmap(file.fileno(), 0) as data:
        for index in range(LOOP):
            row = b"".join((b"\xff\xff\xff\xff" if index >> bit & 1 else b"\x00\x00\x00\xff") * MARK_W
                           for bit in range(MARK_BITS))
            for y in range(MARK_H):
                start = index * FRAME_BYTES + y * WIDTH * 4
                data[start:start + len(row)] = row
    return path


class Player:
    """bench/frame_player showing the source while one run is measured."""

    def __init__(self, build, source, rate):
        # Real-time priority where allowed, so a busy machine changes the
        # content's pace as little as possible.
        priority = ["chrt", "-f", "10"] if shutil.which("chrt") and subprocess.run(
            ["chrt", "-f", "10", "true"], capture_output=True).returncode == 0 else []
        self.command = [*priority, "taskset", "-c", other_cores(), os.path.join(build, "bench", "frame_player"), source, str(rate)]

    def __enter__(self):
        self.process = subprocess.Popen(self.command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(1)
        if self.process.poll() is not None:
            sys.exit(f"frame_player failed: {self.process.stderr.read()}")
        return self

    def __exit__(self, *exc):
        self.process.send_signal(signal.SIGTERM)
        out, _ = self.process.communicate()
        lines = [l for l in out.splitlines() if l.startswith("{")]
        self.result = json.loads(lines[-1]) if lines else {"distinctPerSecond": float("nan"), "late": -1}


def run_engine(build, seconds, warmup, extra=()):
    driver = os.path.join(build, "bench", "capture_engine_run")
    result = subprocess.run(["taskset", "-c", "0,1", driver, "--seconds", str(seconds), "--warmup", str(warmup), *extra],
                            capture_output=True, text=True, check=False)
    lines = [l for l in result.stdout.splitlines() if l.startswith("{")]
    if result.returncode != 0 or not lines:
        sys.exit(f"engine run failed: {result.stderr[-2000:]}")
    run = json.loads(lines[-1])
    # The screen stream's own count, logged when the capture stops.
    stopped = re.findall(r"Screen capture stopped: (\d+) pictures \((\d+) repeated\), (\d+) unchanged frame times skipped, "
                         r"(\d+) dropped, (\d+) missed", result.stderr)
    if stopped:
        run["pictures"], run["repeated"], run["unchanged"], run["dropped"], run["missed"] = map(int, stopped[-1])
    return run


def run_ffmpeg(seconds, warmup, bitrate, output):
    command = ["taskset", "-c", "0,1", "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostats", "-progress", "pipe:1",
               "-f", "x11grab", "-framerate", "60", "-video_size", f"{WIDTH}x{HEIGHT}", "-i", os.environ["DISPLAY"],
               "-fps_mode", "passthrough",  # every grabbed picture encoded once, none repeated
               "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
               "-b:v", str(bitrate), "-maxrate", str(int(bitrate * 1.5)), "-bufsize", str(int(bitrate * 1.5)),
               "-g", "120", "-t", str(warmup + seconds + 1), "-f", "h264", "-y", output]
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


def x264_options(path):
    """The settings libx264 wrote into the stream's first keyframe."""
    with open(path, "rb") as file:
        head = file.read(4 << 20)
    found = re.search(rb"options: ([^\x00\x80]*)", head)
    return found.group(1).decode("ascii", "replace").strip() if found else "(none found)"


def frame_indices(path):
    """The source index stamped in each frame of an encoded stream."""
    strip = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path,
                            "-vf", f"format=gray,crop={MARK_W * MARK_BITS}:2:0:{MARK_H // 2}",
                            "-f", "rawvideo", "-"], capture_output=True, check=True).stdout
    size = MARK_W * MARK_BITS * 2  # two rows; the first is read
    return [sum(1 << bit for bit in range(MARK_BITS) if strip[n * size + bit * MARK_W + MARK_W // 2] >= 128)
            for n in range(len(strip) // size)]


def quality(path, source, skip, count):
    """PSNR-Y and SSIM (Y and all planes) of frames skip..skip+count of
    `path` against the source pictures they show."""
    indices = frame_indices(path)
    # A stamp too damaged to read counts as the picture before it.
    for n in range(len(indices)):
        if indices[n] >= LOOP:
            indices[n] = indices[n - 1] if n else 0
    chosen = indices[skip:skip + count]
    if not chosen:
        return {"frames": 0, "changed": float("nan"), "psnrY": float("nan"), "ssimY": float("nan"), "ssimAll": float("nan")}
    last = skip + len(chosen) - 1
    graph = (f"[0:v]select='between(n\\,{skip}\\,{last})',setpts=N/60/TB,format=yuv420p,split[d0][d1];"
             f"[1:v]scale=out_color_matrix=bt601:out_range=tv:flags=accurate_rnd,format=yuv420p,setpts=N/60/TB,split[r0][r1];"
             f"[d0][r0]psnr;[d1][r1]ssim")
    process = subprocess.Popen(["ffmpeg", "-hide_banner", "-nostats", "-i", path,
                                "-f", "rawvideo", "-pix_fmt", "bgra", "-s", f"{WIDTH}x{HEIGHT}", "-r", "60", "-i", "pipe:0",
                                "-lavfi", graph, "-f", "null", "-"],
                               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = []
    reader = threading.Thread(target=lambda: err.append(process.stderr.read().decode(errors="replace")))
    reader.start()
    with open(source, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as data:
        try:
            for index in chosen:
                process.stdin.write(data[index * FRAME_BYTES:(index + 1) * FRAME_BYTES])
            process.stdin.close()
        except BrokenPipeError:
            pass
    process.wait()
    reader.join()
    text = err[0] if err else ""
    psnr = re.search(r"PSNR y:([\d.inf]+)", text)
    ssim = re.search(r"SSIM Y:([\d.]+).* All:([\d.]+)", text)
    if not psnr or not ssim:
        sys.exit(f"quality measurement failed: {text[-2000:]}")
    changed = sum(1 for a, b in zip(chosen, chosen[1:]) if a != b) / max(1, len(chosen) - 1)
    return {"frames": len(chosen), "changed": changed, "psnrY": float(psnr.group(1)), "ssimY": float(ssim.group(1)),
            "ssimAll": float(ssim.group(2))}


def cpu_comparison(args):
    with tempfile.TemporaryDirectory(prefix="capture-bench-", dir=os.environ.get("TMPDIR")) as directory:
        source = render_source(directory)
        rows = []
        for round_ in range(args.rounds):
            engine_out = os.path.join(directory, f"engine-{round_}.h264")
            ffmpeg_out = os.path.join(directory, f"ffmpeg-{round_}.h264")
            with Player(args.build, source, args.content_rate) as player:
                engine = run_engine(args.build, args.seconds, args.warmup, ["--output", engine_out])
            engine["content"] = player.result
            with Player(args.build, source, args.content_rate) as player:
                ffmpeg = run_ffmpeg(args.seconds, args.warmup, engine["bitrate"], ffmpeg_out)
            ffmpeg["content"] = player.result
            skip = args.warmup * 60
            engine["quality"] = quality(engine_out, source, skip, args.quality_frames)
            ffmpeg["quality"] = quality(ffmpeg_out, source, skip, args.quality_frames)
            if round_ == 0:
                engine_options, ffmpeg_options = x264_options(engine_out), x264_options(ffmpeg_out)
            for out in (engine_out, ffmpeg_out):
                os.remove(out)
            rows.append((engine, ffmpeg))
            print(f"round {round_ + 1}: engine {engine['cpuPerSecond']:.3f} cores, ffmpeg {ffmpeg['cpuPerSecond']:.3f} cores, "
                  f"ratio {engine['cpuPerSecond'] / ffmpeg['cpuPerSecond']:.2f}", flush=True)

    bitrate = rows[0][0]["bitrate"]
    print(f"\n{WIDTH}x{HEIGHT} at 60 fps, H.264 {bitrate} bit/s, keyframe every 120 frames, 2 cores, "
          f"{args.seconds} s measured after {args.warmup} s, {args.rounds} interleaved rounds")
    print(f"content: {LOOP} pre-rendered testsrc2 pictures in a loop at {args.content_rate} per second")
    print(f"libx264 settings, engine: {engine_options}")
    print(f"libx264 settings, ffmpeg: {ffmpeg_options}")
    engine_keys = dict(o.split("=", 1) for o in engine_options.split() if "=" in o)
    ffmpeg_keys = dict(o.split("=", 1) for o in ffmpeg_options.split() if "=" in o)
    differ = [f"{k} {engine_keys.get(k, '-')}/{ffmpeg_keys.get(k, '-')}" for k in sorted(set(engine_keys) | set(ffmpeg_keys))
              if engine_keys.get(k) != ffmpeg_keys.get(k)]
    print(f"differences (engine/ffmpeg): {', '.join(differ) or 'none'}")
    print(f"\n{'round':6}{'':8}{'CPU':>8}{'fps':>8}{'content':>9}{'changed':>9}{'PSNR-Y':>9}{'SSIM-Y':>9}{'SSIM':>9}{'frames':>8}")
    for n, (engine, ffmpeg) in enumerate(rows, 1):
        for name, run in (("engine", engine), ("ffmpeg", ffmpeg)):
            q = run["quality"]
            print(f"{n:<6}{name:8}{run['cpuPerSecond']:8.3f}{run['framesPerSecond']:8.2f}{run['content']['distinctPerSecond']:9.2f}{q['changed']:9.1%}"
                  f"{q['psnrY']:9.2f}{q['ssimY']:9.4f}{q['ssimAll']:9.4f}{q['frames']:8}")
        print(f"{'':6}{'ratio':8}{engine['cpuPerSecond'] / ffmpeg['cpuPerSecond']:8.2f}{'':34}"
              f"{engine['quality']['psnrY'] - ffmpeg['quality']['psnrY']:+9.2f}"
              f"{engine['quality']['ssimY'] - ffmpeg['quality']['ssimY']:+9.4f}"
              f"{engine['quality']['ssimAll'] - ffmpeg['quality']['ssimAll']:+9.4f}")
    ratios = [e["cpuPerSecond"] / f["cpuPerSecond"] for e, f in rows]
    dpsnr = [e["quality"]["psnrY"] - f["quality"]["psnrY"] for e, f in rows]
    dssim = [e["quality"]["ssimAll"] - f["quality"]["ssimAll"] for e, f in rows]
    drops = [f["drop"] for _, f in rows]
    engine_lost = sum(e.get("dropped", 0) + e.get("missed", 0) for e, _ in rows)
    print(f"\nCPU ratio engine/ffmpeg: median {statistics.median(ratios):.2f} (range {min(ratios):.2f}-{max(ratios):.2f}); "
          f"PSNR-Y {statistics.median(dpsnr):+.2f} dB, SSIM {statistics.median(dssim):+.4f} (engine - ffmpeg, median); "
          f"ffmpeg dropped {sum(drops)} frames, the engine dropped or missed {engine_lost} frame times "
          f"(and skipped {sum(e.get('unchanged', 0) for e, _ in rows)} unchanged ones)")


def memory(args):
    seconds = args.memory
    tone = None
    if shutil.which("pacat"):
        tone = subprocess.Popen(["pacat", "--raw", "--rate=48000", "--channels=2", "--format=float32le"],
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        import math, struct
        block = b"".join(struct.pack("<ff", 0.3 * math.sin(i * 0.0575), 0.3 * math.sin(i * 0.0575)) for i in range(4800))

        def feed():
            try:
                while True:
                    tone.stdin.write(block)
            except (BrokenPipeError, ValueError):
                pass
        threading.Thread(target=feed, daemon=True).start()
    try:
        with tempfile.TemporaryDirectory(prefix="capture-bench-", dir=os.environ.get("TMPDIR")) as directory:
            if args.memory_content == "static":
                engine = run_engine(args.build, seconds, 0, ["--audio"])
            else:
                with Player(args.build, render_source(directory), args.content_rate):
                    engine = run_engine(args.build, seconds, 0, ["--audio"])
    finally:
        if tone:
            tone.kill()
    held = engine["encodedBytes"] + engine["pcmBytes"]
    limit = 1.05 * held + 64 * 1024 * 1024
    mib = 1024 * 1024
    print(f"{seconds} s buffered, {engine['bitrate']} bit/s, system audio: {engine['bufferedSeconds']:.1f} s video, "
          f"{engine['audioFrameCount']} audio frames")
    print(f"encoded {engine['encodedBytes'] / mib:.1f} MiB + PCM {engine['pcmBytes'] / mib:.1f} MiB = {held / mib:.1f} MiB held; "
          f"the screen stream dropped {engine.get('dropped', '?')} and missed {engine.get('missed', '?')} frame times")
    print(f"resident {engine['residentBytes'] / mib:.1f} MiB, limit 1.05 x held + 64 MiB = {limit / mib:.1f} MiB "
          f"({'within' if engine['residentBytes'] <= limit else 'OVER'})")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=3, help="CPU rounds; 0 measures memory only")
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--warmup", type=int, default=5)
    parser.add_argument("--content-rate", type=int, default=60, help="distinct pictures per second shown")
    parser.add_argument("--quality-frames", type=int, default=600, help="frames compared per output, after the warm-up")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"), help="build directory holding bench/")
    parser.add_argument("--memory", type=int, default=0, help="also buffer this many seconds and report memory")
    parser.add_argument("--memory-content", choices=["player", "static"], default="player",
                        help="what the memory run captures: the player's pictures, or a screen where nothing changes")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    if "DISPLAY" not in os.environ:
        sys.exit("run it inside scripts/test-env")
    if args.rounds > 0:
        cpu_comparison(args)
    if args.memory:
        print()
        memory(args)


if __name__ == "__main__":
    main()
