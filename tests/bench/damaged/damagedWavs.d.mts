// The types of damagedWavs.mjs, for the tests written in TypeScript.
export interface DamagedFile {
  path: string;
  kind: string;
  bytes: number;
}
export function makeDamagedWavs(folder: string, count: number, seed?: number): DamagedFile[];
