/**
 * The one formatter of times in the interface: [−][h:]mm:ss[.fraction], or m:ss[.fraction] under an
 * hour. Negative times carry the minus sign U+2212.
 */
export function formatTime(seconds: number, digits = 3): string {
  const negative = seconds < 0;
  const scale = 10 ** digits;
  // Halves round up, as everywhere in the page.
  const n = Math.floor(Math.abs(seconds) * scale + 0.5);
  const fraction = n % scale;
  const whole = (n - fraction) / scale;
  const secs = whole % 60;
  const minutes = Math.floor(whole / 60) % 60;
  const hours = Math.floor(whole / 3600);
  let text = negative ? "\u2212" : "";
  text += hours > 0 ? `${hours}:${pad(minutes, 2)}` : String(minutes);
  text += `:${pad(secs, 2)}`;
  if (digits > 0) text += `.${pad(fraction, digits)}`;
  return text;
}

function pad(value: number, width: number): string {
  return String(value).padStart(width, "0");
}
