// The types of damagedWavs.mjs, for the tests written in TypeScript.
export interface DamagedFile {
  path: string;
  kind: string;
  bytes: number;
}
export function makeBases(folder: string): Record<string, Uint8Array>;
export const namedDamage: Record<string, (bases: Record<string, Uint8Array>) => Uint8Array>;
export function makeDamagedWavs(folder: string, count: number, seed?: number): DamagedFile[];
