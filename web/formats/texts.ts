/** The sound formats' error sentences, shown to the user or returned to an agent as they stand. */

export const notWavText = "Not a WAV file";
export const wavMissingChunkText = "The WAV file is missing its format or sound data";
export const wavEncodingUnsupportedText = "This WAV encoding is not supported";
export const unsupportedBitDepthText = "Unsupported bit depth";
export const wavTooLongText = "The sound is too long for a WAV file";
export const projectTooLargeText = "The Wug Sound project is too large.";
export const damagedProjectText =
  "This Wug Sound project is damaged or uses an unsupported version.";
export const notASoundText = "This file is not a sound WugSound can read";
/** The native decoder said nothing for the time the native side allows, and was ended. */
export const decoderStoppedText = "The sound's decoder stopped answering and was ended.";
