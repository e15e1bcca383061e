/**
 * Whether this machine stores numbers least significant byte first, decided once at start.
 * The codecs copy samples as blocks or through typed-array views only when it does; on a
 * big-endian host they go sample by sample with explicit little-endian loads and stores.
 */
export const hostIsLittleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

/** A little-endian view of `bytes`, sharing their memory. */
export function dataViewOf(bytes: Uint8Array): DataView {
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}
