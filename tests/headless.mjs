// What the end-to-end tests and the benchmarks that start the program share: where it is, and
// the environment of a headless desktop session without D-Bus or a sound card to run it in.
import { chmodSync, copyFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

/** The repository's root folder. */
export const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");

/** The program the benchmarks measure: $WUGSOUND, or the one built into build/. */
export const program = process.env.WUGSOUND ?? join(root, "build/wugsound");

/** The shell probe built into build/. */
export const probe = join(root, "build/wug_shell_probe");

/**
 * Copies the probe into `folder`, which has no web-extensions/ beside it, so that WebKit loads no
 * extension and every body takes the scheme; answers the copy's path.
 * @param {string} folder
 * @returns {string}
 */
export function probeWithoutExtension(folder) {
  const copy = join(folder, "wug_shell_probe");
  copyFileSync(probe, copy);
  chmodSync(copy, 0o755);
  return copy;
}

/**
 * This process's environment with the headless session's settings and `extra` on top.
 * @param {Record<string, string | undefined>} [extra]
 * @returns {NodeJS.ProcessEnv}
 */
export function headlessEnv(extra = {}) {
  return {
    ...process.env,
    DBUS_SESSION_BUS_ADDRESS: "disabled:",
    GSETTINGS_BACKEND: "memory",
    NO_AT_BRIDGE: "1",
    GST_PLUGIN_FEATURE_RANK: "fakeaudiosink:max",
    ...extra,
  };
}
