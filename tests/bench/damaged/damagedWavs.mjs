// A corpus of damaged WAV files, made by a seeded generator from WAV files that sox and FFmpeg
// write: damaged headers and chunk sizes, compressed WAV encodings cut short, data sizes that are
// not a whole number of blocks, and the FFmpeg-written WAV whose only damage is a LIST chunk size
// of 2. The same seed makes the same files. The damaged-files benchmark opens hundreds of them; the
// end-to-end test a handful.
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

/** A small, fast, seeded generator of numbers from 0 (inclusive) to 1. */
function seeded(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function run(command, args) {
  const done = spawnSync(command, args, { stdio: ["ignore", "ignore", "pipe"] });
  if (done.status !== 0) throw new Error(`${command} failed: ${done.stderr}`);
}

/** The chunks of a RIFF file: code, where its size field is, its body's start and size. */
function chunks(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const found = [];
  for (let at = 12; at + 8 <= bytes.length;) {
    const code = String.fromCharCode(...bytes.subarray(at, at + 4));
    const size = view.getUint32(at + 4, true);
    found.push({ code, sizeAt: at + 4, body: at + 8, size });
    at += 8 + size + (size % 2);
  }
  return found;
}

function setU32(bytes, at, value) {
  new DataView(bytes.buffer, bytes.byteOffset).setUint32(at, value >>> 0, true);
}

function setU16(bytes, at, value) {
  new DataView(bytes.buffer, bytes.byteOffset).setUint16(at, value & 0xffff, true);
}

/**
 * The undamaged files, made in `folder`: PCM as FFmpeg writes it (with a LIST chunk), IMA and
 * Microsoft ADPCM, A-law, 24-bit PCM, and a minute of CD-quality PCM (about 10 MiB).
 */
function makeBases(folder) {
  const source = join(folder, "source.wav");
  const long = join(folder, "source-long.wav");
  run("sox", [
    "-n",
    "-r",
    "22050",
    "-c",
    "2",
    "-b",
    "16",
    source,
    "synth",
    "2",
    "sine",
    "330",
    "pinknoise",
  ]);
  run("sox", [
    "-n",
    "-r",
    "44100",
    "-c",
    "2",
    "-b",
    "16",
    long,
    "synth",
    "60",
    "sine",
    "330",
    "pinknoise",
  ]);
  const bases = {};
  const encode = (name, input, args) => {
    const path = join(folder, `base-${name}.wav`);
    run("ffmpeg", ["-v", "error", "-y", "-i", input, ...args, path]);
    bases[name] = new Uint8Array(readFileSync(path));
  };
  encode("pcm", source, ["-c:a", "pcm_s16le"]);
  encode("ima", source, ["-c:a", "adpcm_ima_wav"]);
  encode("msadpcm", source, ["-c:a", "adpcm_ms"]);
  encode("alaw", source, ["-c:a", "pcm_alaw"]);
  encode("pcm24", source, ["-c:a", "pcm_s24le"]);
  encode("long", long, ["-c:a", "pcm_s16le"]);
  return bases;
}

/** Damages once seen to keep an open waiting for minutes, one file each in every corpus. */
const namedDamage = {
  /** FFmpeg's minute of PCM whose LIST chunk claims 2 bytes. */
  listSizeTwo(bases) {
    const bytes = bases.long.slice();
    const list = chunks(bytes).find((chunk) => chunk.code === "LIST");
    setU32(bytes, list.sizeAt, 2);
    return bytes;
  },
  /** IMA ADPCM cut off in the middle of a block. */
  truncatedIma(bases) {
    const bytes = bases.ima;
    return bytes.slice(0, Math.floor(bytes.length * 0.61) + 3);
  },
  /** Microsoft ADPCM whose data size is not a whole number of blocks. */
  partBlockData(bases) {
    const bytes = bases.msadpcm.slice();
    const data = chunks(bytes).find((chunk) => chunk.code === "data");
    setU32(bytes, data.sizeAt, data.size - 37);
    return bytes;
  },
};

/** One random damage of a copy of a random base. */
function damage(bases, random) {
  const names = Object.keys(bases).filter((name) => name !== "long");
  const base = bases[names[Math.floor(random() * names.length)]];
  const bytes = base.slice();
  const found = chunks(bytes);
  const fmt = found.find((chunk) => chunk.code === "fmt ");
  const data = found.find((chunk) => chunk.code === "data");
  const pick = (values) => values[Math.floor(random() * values.length)];
  const u32 = () => pick([0, 1, 2, 3, 0xffffffff, 0x7fffffff, Math.floor(random() * 2 ** 32)]);
  const kind = Math.floor(random() * 8);
  switch (kind) {
    case 0: // a chunk's size
      setU32(bytes, pick(found).sizeAt, u32());
      return { kind: "chunk size", bytes };
    case 1: // the data size: a part block, too long, too short
      setU32(bytes, data.sizeAt, pick([data.size - 1, data.size + 4096, 1, 0, u32()]));
      return { kind: "data size", bytes };
    case 2: // cut short anywhere
      return { kind: "cut short", bytes: bytes.slice(0, Math.floor(random() * bytes.length)) };
    case 3: // the format's fields
      setU16(bytes, fmt.body + 2, pick([0, 1, 2, 9, 255, Math.floor(random() * 65536)]));
      setU16(bytes, fmt.body + 12, pick([0, 1, 3, 1024, Math.floor(random() * 65536)]));
      return { kind: "format fields", bytes };
    case 4: // the rate and the bits
      setU32(bytes, fmt.body + 4, pick([0, 1, 8000, 0xffffffff, u32()]));
      setU16(bytes, fmt.body + 14, pick([0, 1, 4, 12, 64, 65535]));
      return { kind: "rate and bits", bytes };
    case 5: // the format code
      setU16(bytes, fmt.body, pick([0, 2, 3, 6, 7, 17, 85, 0xfffe, Math.floor(random() * 65536)]));
      return { kind: "format code", bytes };
    case 6: // random bytes in the header
      for (let n = 1 + Math.floor(random() * 4); n > 0; n--) {
        bytes[Math.floor(random() * Math.min(bytes.length, data.body))] = Math.floor(
          random() * 256,
        );
      }
      return { kind: "header bytes", bytes };
    default: // bytes lost from the header
      return {
        kind: "header shifted",
        bytes: Uint8Array.from([
          ...bytes.subarray(0, 20),
          ...bytes.subarray(20 + 1 + Math.floor(random() * 8)),
        ]),
      };
  }
}

/**
 * Writes the named damages and `count` random ones (seed `seed`) into `folder`; answers each
 * file's path and what was done to it.
 */
export function makeDamagedWavs(folder, count, seed = 20) {
  const bases = makeBases(folder);
  const made = [];
  const write = (name, kind, bytes) => {
    const path = join(folder, `${name}.wav`);
    writeFileSync(path, bytes);
    made.push({ path, kind, bytes: bytes.length });
  };
  for (const [name, make] of Object.entries(namedDamage)) write(name, name, make(bases));
  const random = seeded(seed);
  for (let i = 0; i < count; i++) {
    const { kind, bytes } = damage(bases, random);
    write(`damaged-${String(i).padStart(3, "0")}`, kind, bytes);
  }
  return made;
}
