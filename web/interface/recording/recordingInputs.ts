/** The list of audio inputs that the recording strip offers. */
import { needsSecureInputText, systemDefaultInputText, unnamedInputPrefix } from "./texts";

export interface InputOption {
  value: string;
  label: string;
}

type Device = Pick<MediaDeviceInfo, "deviceId" | "label" | "kind">;

/** The audio inputs that the platform lists; throws when it cannot list devices. */
export async function listAudioInputs(media: MediaDevices | undefined): Promise<Device[]> {
  if (!media?.enumerateDevices) throw new Error(needsSecureInputText);
  const devices = await media.enumerateDevices();
  return devices.filter((device) => device.kind === "audioinput");
}

/**
 * The options of the input list: the system default first, then every input but the platform's
 * own "default" entry; an input without a label is named by its position among those listed.
 */
export function inputOptions(inputs: readonly Device[]): InputOption[] {
  const listed = inputs.filter((device) => device.deviceId !== "default");
  return [
    { value: "", label: systemDefaultInputText },
    ...listed.map((device, i) => ({
      value: device.deviceId,
      label: device.label || unnamedInputPrefix + String(i + 1),
    })),
  ];
}
