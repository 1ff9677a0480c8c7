#!/usr/bin/env bash
# Writes the audio import's seed corpus with sox and ffmpeg: small files of every layout the import
# meets, and a few damaged ones. The corpus is kept in the repository (the fuzzer starts from it and
# the test suite decodes it); run this only to rebuild it. Expected outcomes are in seeds/expected.txt.
set -euo pipefail
cd "$(dirname "$0")/seeds"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 400 frames at 8 kHz, a different tone on each side.
sox -n -r 8000 -c 2 -b 16 "$tmp/base.wav" synth 0.05 sine 440 sine 1000 vol 0.8
sox -n -r 8000 -c 1 -b 16 "$tmp/mono.wav" synth 0.05 sine 300 vol 0.8
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=500:sample_rate=8000:duration=0.02" -ac 6 "$tmp/six.wav"

sox "$tmp/base.wav" -b 16 sox-16.wav
sox "$tmp/mono.wav" -b 8 sox-8-mono.wav
sox "$tmp/base.wav" -b 24 sox-24.wav
sox "$tmp/base.wav" -b 32 sox-32.wav
sox "$tmp/base.wav" -e floating-point -b 32 sox-float.wav
sox "$tmp/base.wav" -e floating-point -b 64 sox-double.wav
sox "$tmp/base.wav" -e u-law sox-ulaw.wav
sox "$tmp/base.wav" -e ima-adpcm sox-ima-adpcm.wav
sox "$tmp/mono.wav" -e ms-adpcm sox-ms-adpcm-mono.wav
sox "$tmp/base.wav" sox-16.aiff
sox "$tmp/mono.wav" -b 24 sox-24-mono.aiff
ffmpeg -loglevel error -y -i "$tmp/base.wav" -c:a pcm_s24le ffmpeg-24-extensible.wav
ffmpeg -loglevel error -y -i "$tmp/base.wav" -c:a pcm_f64le ffmpeg-double.wav
ffmpeg -loglevel error -y -i "$tmp/base.wav" -rf64 always ffmpeg-rf64.wav
ffmpeg -loglevel error -y -i "$tmp/base.wav" -write_bext 1 -metadata title=Seed -metadata artist=Irad ffmpeg-bext-list.wav
ffmpeg -loglevel error -y -i "$tmp/six.wav" -c:a pcm_s16le ffmpeg-six.wav
ffmpeg -loglevel error -i "$tmp/base.wav" -f wav pipe:1 | cat > ffmpeg-pipe.wav
ffmpeg -loglevel error -i "$tmp/base.wav" -f aiff pipe:1 | cat > ffmpeg-pipe.aiff
ffmpeg -loglevel error -y -i "$tmp/base.wav" ffmpeg-16.aiff
ffmpeg -loglevel error -y -i "$tmp/base.wav" -c:a pcm_s16le -f aiff ffmpeg-sowt.aifc
ffmpeg -loglevel error -y -i "$tmp/base.wav" -c:a pcm_f32be -f aiff ffmpeg-float.aifc
ffmpeg -loglevel error -y -i "$tmp/base.wav" -c:a pcm_f64be -f aiff ffmpeg-double.aifc

# Widths between whole bytes, held left-justified in 16 or 24 bits: a 12-bit WAV and AIFF and a
# 20-bit WAV (made by rewriting the width field). Damaged: an AIFF whose SSND chunk was renamed,
# a WAV and a 64-bit float WAV cut short.
cp sox-16.wav width-12-bit.wav
printf '\x0c\x00' | dd of=width-12-bit.wav bs=1 seek=34 conv=notrunc status=none
cp sox-24.wav width-20-bit.wav
printf '\x14\x00' | dd of=width-20-bit.wav bs=1 seek=34 conv=notrunc status=none
cp ffmpeg-16.aiff width-12-bit.aiff
comm=$(grep -obUaP "COMM" width-12-bit.aiff | head -1 | cut -d: -f1)
printf '\x00\x0c' | dd of=width-12-bit.aiff bs=1 seek=$((comm + 14)) conv=notrunc status=none
cp ffmpeg-16.aiff damaged-no-ssnd.aiff
ssnd=$(grep -obUaP "SSND" damaged-no-ssnd.aiff | head -1 | cut -d: -f1)
printf 'XXXX' | dd of=damaged-no-ssnd.aiff bs=1 seek="$ssnd" conv=notrunc status=none
head -c 1000 sox-16.wav > damaged-cut.wav
head -c 3000 ffmpeg-double.wav > damaged-cut-double.wav

# Metadata that claims more than the file holds: a LIST chunk running past the end of the file
# after the audio, and COMT chunks counting 65535 comments in two bytes.
python3 - <<'PY'
import struct
wav = open("sox-16.wav", "rb").read()
tail = b"LIST" + struct.pack("<I", 0x7ffffff0) + b"adtl" + b"labl" + struct.pack("<I", 0)
body = wav[8:] + tail
open("damaged-list-past-end.wav", "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
aiff = open("ffmpeg-16.aiff", "rb").read()
body = b"AIFF" + (b"COMT" + struct.pack(">IH", 2, 65535)) * 100 + aiff[12:]
open("damaged-comt-count.aiff", "wb").write(b"FORM" + struct.pack(">I", len(body)) + body)
PY
