/**
 * The recent-files list's texts, byte for byte; a {} marks where a value goes.
 */

export const indexedDbUnavailableText = "IndexedDB unavailable";
export const noRecentSoundsText = "No recent sounds";
export const ageNowText = "now";
export const ageMinutesText = "{}m ago";
export const ageHoursText = "{}h ago";
export const ageDaysText = "{}d ago";
export const couldNotReopenText = "Could not reopen the file: {}";
export const noLongerAvailableText = "{} is no longer available";
export const openedKeptCopyText = "Opened the copy of {} kept when it was last used";
