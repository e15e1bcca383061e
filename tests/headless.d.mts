// The types of headless.mjs, for the tests and benchmarks written in TypeScript.
export const root: string;
export const program: string;
export const probe: string;
export function probeWithoutExtension(folder: string): string;
export function headlessEnv(extra?: Record<string, string | undefined>): NodeJS.ProcessEnv;
