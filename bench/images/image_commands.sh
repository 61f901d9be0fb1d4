#!/usr/bin/env bash
# The picture metadata commands on a 12-megapixel camera JPEG (4000 x 3000, Display P3 profile,
# EXIF with GPS and orientation 6, IPTC, XMP), each beside its peer in the same run:
#   1. image-info, the whole process (goal: at most 20 ms wall), against `exiftool -j`;
#   2. image-save JPEG to JPEG with the metadata (goal: at most 1.3 x the peer), against
#      `vips copy in.jpg out.jpg[Q=92]`, which decodes and encodes the same pixels: first the
#      camera JPEG saved from itself (its pixels stored sideways, so the helper also turns them
#      upright, which the peer does not), then an upright edit of it without metadata saved with
#      the camera JPEG's metadata, as the file manager saves an edit (the peer copies the edit);
#   3. image-save's peak memory (goal: at most 3 x one decoded copy, 36 MB), with the same
#      process's peak on a 1 x 1 picture beside it: what the libraries take before any pixel.
# Usage: bash bench/images/image_commands.sh [BUILD_DIR]   (default: build)
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
helper="${1:-$(dirname "${BASH_SOURCE[0]}")/../../build}/tamberwick-helper"

# A photograph-like picture: gradients with noise, so that the encoders have real work to do.
vips gaussnoise "$work/noise.v" 4000 3000 --sigma 40 --mean 128
vips xyz "$work/xyz.v" 4000 3000
vips bandjoin "$work/xyz.v $work/noise.v" "$work/bands.v"
vips linear "$work/bands.v" "$work/rgb.v" "0.06 0.08 1" "0 0 0" --uchar
vips copy "$work/rgb.v" "$work/srgb.v" --interpretation srgb
vips icc_export "$work/srgb.v" "$work/photo.jpg[Q=92]" --output-profile p3
exiftool -q -overwrite_original -GPSLatitude=48.8566 -GPSLatitudeRef=N -GPSLongitude=2.3522 \
    -GPSLongitudeRef=E -Make=Canon "-Model=Canon EOS 5D" "-Artist=Jane Doe" -ExposureTime=1/250 \
    -FNumber=2.8 -ISO=200 "-IPTC:Caption-Abstract=Lunch by the river" "-IPTC:Keywords=river" \
    "-XMP-dc:Creator=Jane Doe" -Orientation#=6 "$work/photo.jpg"
vips rot "$work/photo.jpg" "$work/edit.jpg[Q=92,strip]" d90
vips black "$work/dot.png" 1 1
printf '{"path":"%s/photo.jpg"}' "$work" >"$work/info.json"
printf '{"from":"%s/photo.jpg","like":"%s/photo.jpg","to":"%s/out.jpg"}' \
    "$work" "$work" "$work" >"$work/save.json"
printf '{"from":"%s/edit.jpg","like":"%s/photo.jpg","to":"%s/edit-out.jpg"}' \
    "$work" "$work" "$work" >"$work/edit.json"
printf '{"from":"%s/dot.png","like":"%s/dot.png","to":"%s/dot-out.png"}' \
    "$work" "$work" "$work" >"$work/dot.json"
"$helper" image-save <"$work/save.json" | grep -q '"ok":true'
"$helper" image-save <"$work/edit.json" | grep -q '"ok":true'

# Median wall seconds and mean processor seconds (user + system) of each command, from hyperfine's
# runs; a busy machine stretches wall time, processor time shows the work itself.
timings() {  # runs, warm-up runs, commands...
    local runs=$1 warmup=$2
    shift 2
    hyperfine --style none --runs "$runs" --warmup "$warmup" --export-json "$work/t.json" "$@" \
        >/dev/null
    python3 - "$work/t.json" <<'PY'
import json, statistics, sys
for result in json.load(open(sys.argv[1]))["results"]:
    wall = statistics.median(result["times"])
    cpu = result["user"] + result["system"]
    print(f"{wall} {cpu}")
PY
}

peak_kb() {  # the largest resident size of one run, in kilobytes
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
}

info=$(timings 40 5 "'$helper' image-info < '$work/info.json'" "exiftool -j '$work/photo.jpg'")
save=$(timings 8 1 "'$helper' image-save < '$work/save.json'" \
    "vips copy '$work/photo.jpg' '$work/peer.jpg[Q=92]'")
edit=$(timings 8 1 "'$helper' image-save < '$work/edit.json'" \
    "vips copy '$work/edit.jpg' '$work/peer.jpg[Q=92]'")
save_peak=$(peak_kb "$helper" image-save <"$work/save.json")
dot_peak=$(peak_kb "$helper" image-save <"$work/dot.json")

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
python3 - "$info" "$save" "$edit" "$save_peak" "$dot_peak" <<'PY'
import sys
info, save, edit = ([[float(v) for v in line.split()] for line in arg.splitlines()]
                    for arg in sys.argv[1:4])
peak, dot = int(sys.argv[4]) / 1024, int(sys.argv[5]) / 1024
decoded = 4000 * 3000 * 3 / 2**20

def verdict(ok):
    return "within" if ok else "OVER"

(ours, peer) = info
print(f"image-info, 12 MP JPEG: {ours[0]*1000:.1f} ms wall ({ours[1]*1000:.1f} ms cpu); "
      f"exiftool -j {peer[0]*1000:.1f} ms wall ({peer[1]*1000:.1f} ms cpu); "
      f"goal 20 ms wall: {verdict(ours[0] <= 0.020)}")
for (label, ((ours, peer))) in (("the camera JPEG from itself, turned upright", save),
                                  ("an upright edit with the camera JPEG's metadata", edit)):
    ratio = ours[0] / peer[0]
    print(f"image-save, 12 MP JPEG to JPEG, {label}: {ours[0]*1000:.0f} ms wall "
          f"({ours[1]*1000:.0f} ms cpu); vips copy Q=92 {peer[0]*1000:.0f} ms wall "
          f"({peer[1]*1000:.0f} ms cpu); ratio {ratio:.2f} wall, {ours[1]/peer[1]:.2f} cpu; "
          f"goal 1.3: {verdict(ratio <= 1.3)}")
print(f"image-save peak memory: {peak:.0f} MiB ({peak/decoded:.2f} x the decoded {decoded:.0f} MiB; "
      f"the same process on a 1 x 1 picture: {dot:.0f} MiB); goal 3 x: {verdict(peak <= 3 * decoded)}")
PY
