// Interaction with an hour-long sound in the real program under Xvfb, against a one-second
// sound in the same run: get_state, cursor moves and selections (MCP round trips, and the
// longest stall of the page's main thread they cause, the peak readout included), switching
// tabs, and an effect over the whole hour with the next call after it.
// Run: xvfb-run -a -s "-screen 0 1600x1000x24" npx vite-node tests/bench/longSoundInteraction.ts
import {
  makeSoundScript,
  median,
  percentile,
  report,
  round2,
  sleep,
  startWindowSession,
  type WindowSession,
} from "./window/windowSession";

const rate = 48000;

/** Starts a heartbeat in the page that records the gaps between its turns. */
const startBeat = `
  const beat = { on: true, last: performance.now(), gaps: [] };
  window.__benchBeat = beat;
  const tick = () => {
    const now = performance.now();
    beat.gaps.push(now - beat.last);
    beat.last = now;
    if (beat.on) setTimeout(tick, 4);
  };
  setTimeout(tick, 4);
  return true;`;
const stopBeat = `
  const beat = window.__benchBeat;
  beat.on = false;
  return Math.max(...beat.gaps);`;

/** Runs `work` with the heartbeat on, waiting out the peak readout's debounce; the longest stall. */
async function longestStall(session: WindowSession, work: () => Promise<void>): Promise<number> {
  await session.evaluate(startBeat);
  await work();
  await sleep(400);
  return session.evaluate<number>(stopBeat);
}

interface Figures {
  getState: number[];
  cursor: number[];
  selection: number[];
  cursorStall: number;
  selectionStall: number;
}

async function measure(session: WindowSession, index: number, seconds: number): Promise<Figures> {
  await session.tool("activate_sound", { index });
  await sleep(500);
  const getState: number[] = [];
  for (let i = 0; i < 30; i++) getState.push((await session.tool("get_state")).ms);
  const cursor: number[] = [];
  const cursorStall = await longestStall(session, async () => {
    for (let i = 0; i < 20; i++) {
      cursor.push((await session.tool("select", { start: ((i * 0.37) % 1) * seconds })).ms);
      await sleep(150);
    }
  });
  const selection: number[] = [];
  const selectionStall = await longestStall(session, async () => {
    for (let i = 0; i < 20; i++) {
      const start = ((i * 0.29) % 0.5) * seconds;
      selection.push((await session.tool("select", { start, end: start + seconds / 3 })).ms);
      await sleep(150);
    }
  });
  await session.tool("select", { start: 0 });
  return { getState, cursor, selection, cursorStall, selectionStall };
}

async function main(): Promise<void> {
  const session = await startWindowSession();
  try {
    await session.evaluate(makeSoundScript(1, rate, "second") + "return true;");
    const opened = performance.now();
    await session.evaluate(makeSoundScript(3600, rate, "hour") + "return true;");
    const madeMs = performance.now() - opened;
    const firstState = (await session.tool("get_state")).ms;
    console.log(
      `interaction, 1 h stereo ${rate} Hz (made in the page in ${Math.round(madeMs)} ms) vs 1 s, real window`,
    );
    report("first get_state after the hour opened", `${round2(firstState)} ms`, "", null);

    const second = await measure(session, 1, 1);
    const hour = await measure(session, 2, 3600);
    const stateSecond = median(second.getState);
    const stateHour = median(hour.getState);
    const limit = 3 * stateSecond + 10;
    report(
      "get_state, median of 30",
      `hour ${round2(stateHour)} ms (p95 ${round2(percentile(hour.getState, 95))}), 1 s ${round2(stateSecond)} ms`,
      `≤ 3 × 1 s + 10 = ${round2(limit)} ms`,
      stateHour <= limit,
    );
    report(
      "cursor move (select), median of 20",
      `hour ${round2(median(hour.cursor))} ms, 1 s ${round2(median(second.cursor))} ms`,
      "",
      null,
    );
    report(
      "  longest page stall over the moves",
      `hour ${round2(hour.cursorStall)} ms, 1 s ${round2(second.cursorStall)} ms`,
      "",
      null,
    );
    report(
      "selection change (select), median of 20",
      `hour ${round2(median(hour.selection))} ms, 1 s ${round2(median(second.selection))} ms`,
      "",
      null,
    );
    report(
      "  longest page stall over the changes",
      `hour ${round2(hour.selectionStall)} ms, 1 s ${round2(second.selectionStall)} ms`,
      "",
      null,
    );

    // Switching tabs between the hour and the second, and back.
    const toHour: number[] = [];
    const toSecond: number[] = [];
    const switchStall = await longestStall(session, async () => {
      for (let i = 0; i < 10; i++) {
        toHour.push((await session.tool("activate_sound", { index: 2 })).ms);
        await sleep(150);
        toSecond.push((await session.tool("activate_sound", { index: 1 })).ms);
        await sleep(150);
      }
    });
    report(
      "tab switch (activate_sound), median of 10",
      `to the hour ${round2(median(toHour))} ms, to the 1 s ${round2(median(toSecond))} ms; longest stall ${round2(switchStall)} ms`,
      "",
      null,
    );

    // An effect over the whole hour, and the calls after it.
    await session.tool("activate_sound", { index: 2 });
    await sleep(500);
    const effect = (await session.tool("effect", { action: "amplify", db: -1 })).ms;
    const next = (await session.tool("get_state")).ms;
    await sleep(1000);
    const settled = (await session.tool("get_state")).ms;
    // Reference: the same gain in place over arrays of the hour's size, one channel at a time.
    const inPlace = await session.evaluate<number>(`
      const frames = window.__wugsound.sound.length;
      let total = 0;
      for (let c = 0; c < 2; c++) {
        const data = new Float32Array(frames);
        data.fill(0.25);
        const started = performance.now();
        for (let i = frames - 1; i >= 0; i--) data[i] = data[i] * 0.891;
        total += performance.now() - started;
      }
      return total;`);
    report(
      "effect amplify on the whole hour (MCP)",
      `${round2(effect)} ms; the same gain in place in the page ${round2(inPlace)} ms`,
      "",
      null,
    );
    report(
      "  get_state right after it / 1 s later",
      `${round2(next)} ms / ${round2(settled)} ms`,
      "",
      null,
    );
  } finally {
    await session.close();
  }
}

await main();
