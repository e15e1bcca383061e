import { describe, expect, it } from "vitest";
import type { Layer } from "../engine/layer";
import { Sound } from "../engine/sound";
import type { ProjectContents } from "./projectFormat";
import { readProject } from "./projectReader";
import { fitsInProject, writeProject } from "./projectWriter";
import { damagedProjectText, projectTooLargeText } from "./texts";
import {
  ascii,
  atOffset,
  bitsOf,
  channelFromBits,
  concat,
  randomSound,
  seededRandom,
  u32,
} from "./testFixtures";

const utf8 = (text: string) => new TextEncoder().encode(text);

/** A project file spelled out: magic, a length field, the header bytes, padding and plane bytes. */
function projectFile(
  header: string | Uint8Array,
  planes: Uint8Array = new Uint8Array(0),
  options: { magic?: string; declaredLength?: number; padByte?: number } = {},
): Uint8Array {
  const headerBytes = typeof header === "string" ? utf8(header) : header;
  const pad = new Uint8Array((4 - (headerBytes.length % 4)) % 4).fill(options.padByte ?? 0);
  return concat([
    ascii(options.magic ?? "WUGS0001"),
    u32(options.declaredLength ?? headerBytes.length),
    headerBytes,
    pad,
    planes,
  ]);
}

interface LayerFields {
  name?: unknown;
  enabled?: unknown;
  sampleRate?: unknown;
  channelCount?: unknown;
  frames?: unknown;
}

const goodLayer = { name: "Audio", enabled: true, sampleRate: 44100, channelCount: 1, frames: 2 };

/** A header of one good layer of 2 mono frames, with fields replaced or added. */
function header(top: Record<string, unknown> = {}, layer: LayerFields = {}): string {
  return JSON.stringify({
    layers: [{ ...goodLayer, ...layer }],
    activeIndex: 0,
    bitDepth: 16,
    ...top,
  });
}

const twoFrames = new Uint8Array(Float32Array.of(0.5, -0.25).buffer);

function layer(sound: Sound, name = "Audio", enabled = true): Layer {
  return { name, enabled, sound };
}

describe("writeProject", () => {
  it("writes the magic, the header length, the compact header and the planes", () => {
    const sound = new Sound(44100, [Float32Array.of(1, 2, 3), Float32Array.of(-1, -2, -3)]);
    const bytes = writeProject({ layers: [layer(sound, "a")], activeIndex: 0, bitDepth: 24 });
    const text =
      '{"layers":[{"name":"a","enabled":true,"sampleRate":44100,"channelCount":2,"frames":3}],' +
      '"activeIndex":0,"bitDepth":24}';
    expect(text.length).toBe(117);
    // 117 header bytes take 3 padding bytes, so the planes start at 132 and the file is 156 bytes.
    expect(bytes.length).toBe(156);
    expect(Buffer.from(bytes.subarray(0, 12)).toString("latin1")).toBe("WUGS0001u\0\0\0");
    expect(new TextDecoder().decode(bytes.subarray(12, 129))).toBe(text);
    expect(Array.from(bytes.subarray(129, 132))).toEqual([0, 0, 0]);
    expect(Array.from(new Float32Array(bytes.slice(132).buffer))).toEqual([1, 2, 3, -1, -2, -3]);
  });

  it("adds no padding to a header whose length is a multiple of 4", () => {
    const sound = new Sound(44100, [Float32Array.of(7)]);
    const bytes = writeProject({ layers: [layer(sound, "abcd")], activeIndex: 0, bitDepth: 16 });
    const length = new DataView(bytes.buffer).getUint32(8, true);
    expect(length % 4).toBe(0);
    expect(bytes.length).toBe(12 + length + 4);
    expect(new Float32Array(bytes.slice(12 + length).buffer)[0]).toBe(7);
  });

  it("escapes only quotes, backslashes and control characters and writes the rest as UTF-8", () => {
    const name = 'say "hi"\\ \n\t\u0001 é ✓ 🎵 \u007f';
    const bytes = writeProject({
      layers: [layer(Sound.empty(8000, 1), name)],
      activeIndex: 0,
      bitDepth: 16,
    });
    const length = new DataView(bytes.buffer).getUint32(8, true);
    const text = new TextDecoder().decode(bytes.subarray(12, 12 + length));
    expect(text).toContain('"name":"say \\"hi\\"\\\\ \\n\\t\\u0001 é ✓ 🎵 \u007f"');
    expect(readProject(bytes).layers[0].name).toBe(name);
  });

  it("writes an unpaired surrogate in a name as U+FFFD, never as an escape", () => {
    const name = "a\ud800b\udc00c\ud83c\udfb5";
    const bytes = writeProject({
      layers: [layer(Sound.empty(8000, 1), name)],
      activeIndex: 0,
      bitDepth: 16,
    });
    const length = new DataView(bytes.buffer).getUint32(8, true);
    const text = new TextDecoder("utf-8", { fatal: true }).decode(bytes.subarray(12, 12 + length));
    expect(text).not.toContain("\\u");
    expect(readProject(bytes).layers[0].name).toBe("a\ufffdb\ufffdc\ud83c\udfb5");
  });

  it("refuses a header above 1 MiB and accepts one of exactly 1 MiB", () => {
    const sound = new Sound(44100, [Float32Array.of(1, 2, 3), Float32Array.of(4, 5, 6)]);
    const emptyName = 116; // the header's length with an empty name
    const exact = {
      layers: [layer(sound, "x".repeat(1_048_576 - emptyName))],
      activeIndex: 0,
      bitDepth: 16,
    } as const;
    const bytes = writeProject(exact);
    expect(new DataView(bytes.buffer).getUint32(8, true)).toBe(1_048_576);
    expect(readProject(bytes).layers[0].name.length).toBe(1_048_576 - emptyName);
    const over = { ...exact, layers: [layer(sound, "x".repeat(1_048_577 - emptyName))] };
    expect(() => writeProject(over)).toThrowError(new Error(projectTooLargeText));
    expect([fitsInProject(exact), fitsInProject(over)]).toEqual([true, false]);
    // The reader refuses the same header length: a trailing blank keeps the JSON valid.
    const text = new TextDecoder().decode(bytes.subarray(12, 12 + 1_048_576)) + " ";
    expect(() => readProject(projectFile(text, bytes.slice(12 + 1_048_576)))).toThrowError(
      damagedProjectText,
    );
  });

  it("accepts a file of exactly 512 MiB and refuses one frame more", () => {
    // 8 channels share one buffer; the name brings the planes' offset to a multiple of 32.
    const name = "n".repeat(22);
    const frames = (536_870_912 - 160) / 32;
    const sound = new Sound(44100, new Array(8).fill(new Float32Array(frames)));
    const exact = { layers: [layer(sound, name)], activeIndex: 0, bitDepth: 16 } as const;
    const bytes = writeProject(exact);
    expect(new DataView(bytes.buffer).getUint32(8, true)).toBe(145);
    expect(bytes.length).toBe(536_870_912);
    const longer = new Sound(44100, new Array(8).fill(new Float32Array(frames + 1)));
    const over = { ...exact, layers: [layer(longer, name)] };
    expect(() => writeProject(over)).toThrowError(new Error(projectTooLargeText));
    expect([fitsInProject(exact), fitsInProject(over)]).toEqual([true, false]);
  });
});

describe("readProject refusals", () => {
  const good = projectFile(header(), twoFrames);
  const withLength = (delta: number) =>
    delta < 0 ? good.subarray(0, good.length + delta) : concat([good, new Uint8Array(delta)]);

  it.each([
    ["a file of 11 bytes", ascii("WUGS0001\0\0\0")],
    [
      "a magic that differs in its last character",
      projectFile(header(), twoFrames, { magic: "WUGS0002" }),
    ],
    ["a magic in lower case", projectFile(header(), twoFrames, { magic: "wugs0001" })],
    ["a header length of 0", projectFile(header(), twoFrames, { declaredLength: 0 })],
    ["a header length past the end", projectFile(header(), twoFrames, { declaredLength: 5000 })],
    [
      "a header length of 4,294,967,295",
      projectFile(header(), twoFrames, { declaredLength: 0xffffffff }),
    ],
    [
      "a header length of 1 MiB + 1",
      projectFile(header(), twoFrames, { declaredLength: 1_048_577 }),
    ],
    ["a JSON syntax error", projectFile(header().slice(0, -1), twoFrames)],
    ["a header that is an array", projectFile("[" + header() + "]", twoFrames)],
    ["a header that is null", projectFile("null", twoFrames)],
    ["a header nested 500,000 deep", projectFile("[".repeat(500_000) + "]".repeat(500_000))],
    ["layers that are not a list", projectFile(header({ layers: { 0: goodLayer } }), twoFrames)],
    ["an empty layers list", projectFile(header({ layers: [] }))],
    [
      "129 layers",
      projectFile(header({ layers: new Array(129).fill({ ...goodLayer, frames: 0 }) })),
    ],
    [
      "activeIndex equal to the number of layers",
      projectFile(header({ activeIndex: 1 }), twoFrames),
    ],
    ["activeIndex −1", projectFile(header({ activeIndex: -1 }), twoFrames)],
    ["activeIndex 0.5", projectFile(header({ activeIndex: 0.5 }), twoFrames)],
    ["activeIndex as a string", projectFile(header({ activeIndex: "0" }), twoFrames)],
    ["no activeIndex", projectFile(header({ activeIndex: undefined }), twoFrames)],
    ["bitDepth 8", projectFile(header({ bitDepth: 8 }), twoFrames)],
    ["bitDepth 16 as a string", projectFile(header({ bitDepth: "16" }), twoFrames)],
    ["a layer that is a list", projectFile(header({ layers: [[1]] }), twoFrames)],
    ["a layer that is null", projectFile(header({ layers: [null] }), twoFrames)],
    ["a name that is a number", projectFile(header({}, { name: 5 }), twoFrames)],
    ["no name", projectFile(header({}, { name: undefined }), twoFrames)],
    ["enabled as a string", projectFile(header({}, { enabled: "true" }), twoFrames)],
    ["enabled as 1", projectFile(header({}, { enabled: 1 }), twoFrames)],
    ["sampleRate 0", projectFile(header({}, { sampleRate: 0 }), twoFrames)],
    ["sampleRate 44100.5", projectFile(header({}, { sampleRate: 44100.5 }), twoFrames)],
    ["sampleRate 4,294,967,296", projectFile(header({}, { sampleRate: 4294967296 }), twoFrames)],
    ["channelCount 0", projectFile(header({}, { channelCount: 0 }))],
    ["channelCount 9", projectFile(header({}, { channelCount: 9, frames: 0 }))],
    ["frames −1", projectFile(header({}, { frames: -1 }))],
    ["frames 134,217,729", projectFile(header({}, { frames: 134217729 }))],
    ["frames as a string", projectFile(header({}, { frames: "2" }), twoFrames)],
    [
      "a bad second layer",
      projectFile(header({ layers: [goodLayer, { ...goodLayer, frames: null }] }), twoFrames),
    ],
    ["one byte more than the total", withLength(1)],
    ["one byte less than the total", withLength(-1)],
    ["planes for a layer that is not declared", withLength(8)],
  ])("%s", (_name, bytes) => {
    expect(() => readProject(bytes)).toThrowError(new Error(damagedProjectText));
  });

  it("refuses every cut of a valid file", () => {
    const sound = new Sound(22050, [Float32Array.of(1, 2), Float32Array.of(3, 4)]);
    const whole = writeProject({ layers: [layer(sound)], activeIndex: 0, bitDepth: 16 });
    expect(readProject(whole).layers[0].sound.length).toBe(2);
    for (let cut = 0; cut < whole.length; cut++) {
      expect(() => readProject(whole.subarray(0, cut))).toThrowError(new Error(damagedProjectText));
    }
  });

  it("refuses a file above 512 MiB before looking at anything else", () => {
    const huge = new Uint8Array(536_870_913);
    huge.set(good);
    expect(() => readProject(huge)).toThrowError(new Error(damagedProjectText));
  });

  it("refuses sizes whose sum would only fit with overflow in 32 bits", () => {
    // 8 channels of 134,217,728 frames claim 4 GiB of planes; the file is small.
    const text = header({}, { channelCount: 8, frames: 134_217_728 });
    expect(() => readProject(projectFile(text, twoFrames))).toThrowError(
      new Error(damagedProjectText),
    );
  });
});

describe("readProject leniency", () => {
  const read = (bytes: Uint8Array) => readProject(bytes);

  it("accepts integers written with a fraction or an exponent", () => {
    const text =
      '{"layers":[{"name":"A","enabled":false,"sampleRate":4.41e4,"channelCount":1.0,"frames":2e0}],' +
      '"activeIndex":0.0,"bitDepth":1.6e1}';
    const contents = read(projectFile(text, twoFrames));
    expect(contents.bitDepth).toBe(16);
    expect(contents.layers[0].sound.sampleRate).toBe(44100);
    expect(Array.from(contents.layers[0].sound.channels[0])).toEqual([0.5, -0.25]);
  });

  it("drops unknown keys, ignores padding bytes and white space", () => {
    const text =
      ' { "extra": [1, {"deep": true}], "layers": [ {"name": "A", "enabled": true, "sampleRate": 8000, "channelCount": 1, "frames": 2, "gain": 3} ], "activeIndex": 0, "bitDepth": 32 } ';
    expect(utf8(text).length % 4).not.toBe(0);
    const contents = read(projectFile(text, twoFrames, { padByte: 0xab }));
    expect(contents).toMatchObject({ activeIndex: 0, bitDepth: 32 });
    expect(Object.keys(contents.layers[0])).toEqual(["name", "enabled", "sound"]);
    const again = writeProject(contents);
    expect(new TextDecoder().decode(again)).not.toContain("gain");
  });

  it("reads a header whose unknown key holds values nested 400,000 deep", () => {
    const deep = "[".repeat(400_000) + "]".repeat(400_000);
    const text = header({ deep: 0 }).replace('"deep":0', `"deep":${deep}`);
    expect(read(projectFile(text, twoFrames)).layers[0].sound.length).toBe(2);
  });

  it("reads invalid UTF-8 in a name as U+FFFD and drops a byte-order mark", () => {
    const text = utf8(header({}, { name: "A?B" }));
    text[text.indexOf(0x3f)] = 0xff;
    const withMark = concat([new Uint8Array([0xef, 0xbb, 0xbf]), text]);
    expect(read(projectFile(withMark, twoFrames)).layers[0].name).toBe("A\ufffdB");
  });

  it("accepts the largest rate and 0 frames, and the active layer need not be enabled", () => {
    const text = header({
      activeIndex: 1,
      layers: [
        goodLayer,
        { ...goodLayer, enabled: false, sampleRate: 4294967295, channelCount: 8, frames: 0 },
      ],
    });
    const contents = read(projectFile(text, twoFrames));
    const silent = contents.layers[1].sound;
    expect([silent.sampleRate, silent.channelCount, silent.length, contents.activeIndex]).toEqual([
      4294967295, 8, 0, 1,
    ]);
  });

  it("copies the planes out of the file's memory", () => {
    const bytes = projectFile(header(), twoFrames);
    const plane = read(bytes).layers[0].sound.channels[0];
    expect(plane.buffer).not.toBe(bytes.buffer);
    bytes.fill(0, bytes.length - 8);
    expect(Array.from(plane)).toEqual([0.5, -0.25]);
  });
});

describe("writeProject → readProject", () => {
  const specials = [
    0x7fc00001, 0xffc12345, 0x7f800000, 0xff800000, 0x80000000, 0x00000001, 0x3f800000,
  ];
  const rates = [8000, 11025, 22050, 44100, 48000, 96000, 192000, 1, 4294967295];

  function document(seed: number, layerCount: number): ProjectContents {
    const random = seededRandom(seed);
    const layers: Layer[] = [];
    for (let i = 0; i < layerCount; i++) {
      const channels = 1 + Math.floor(random() * 8);
      const frames = i % 9 === 0 ? 0 : Math.floor(random() * 400);
      const sound = randomSound(random, rates[i % rates.length], channels, frames);
      if (frames > specials.length) bitsOf(sound.channels[0]).set(specials);
      layers.push(
        layer(sound, `Layer ${i} "${String.fromCodePoint(0x1f3b5 + i)}"\n`, random() < 0.5),
      );
    }
    return { layers, activeIndex: layerCount - 1, bitDepth: 24 };
  }

  function expectSame(back: ProjectContents, contents: ProjectContents): void {
    expect(back.activeIndex).toBe(contents.activeIndex);
    expect(back.bitDepth).toBe(contents.bitDepth);
    expect(back.layers.length).toBe(contents.layers.length);
    back.layers.forEach((got, i) => {
      const want = contents.layers[i];
      expect([
        got.name,
        got.enabled,
        got.sound.sampleRate,
        got.sound.channelCount,
        got.sound.length,
      ]).toEqual([
        want.name,
        want.enabled,
        want.sound.sampleRate,
        want.sound.channelCount,
        want.sound.length,
      ]);
      got.sound.channels.forEach((c, k) =>
        expect(bitsOf(c)).toEqual(bitsOf(want.sound.channels[k])),
      );
    });
  }

  it.each([1, 2, 37, 128])("keeps %i layers bit for bit", (count) => {
    const contents = document(count, count);
    expectSame(readProject(writeProject(contents)), contents);
  });

  it.each([1, 2, 3])("reads a file placed %i bytes into memory", (offset) => {
    const contents = document(11, 12);
    expectSame(readProject(atOffset(writeProject(contents), offset)), contents);
  });

  it("keeps a channel buffer shared by several channels as separate copies", () => {
    const shared = channelFromBits([0x7fc00001, 0x3f000000]);
    const contents = {
      layers: [layer(new Sound(48000, [shared, shared, shared]))],
      activeIndex: 0,
      bitDepth: 32,
    } as const;
    const back = readProject(writeProject(contents)).layers[0].sound.channels;
    expect(back.map((c) => Array.from(bitsOf(c)))).toEqual(
      new Array(3).fill([0x7fc00001, 0x3f000000]),
    );
    expect(new Set(back).size).toBe(3);
  });
});
