/**
 * The update check's and the donation link's texts, byte for byte; a {} marks where a value goes.
 */

// The program's name in the page's identity for the update check.
export const appName = "Wug Sound";

// Failures of the feed checks; they never reach the user.
export const invalidReleaseVersionText = "Invalid release version";
export const invalidUpdateFeedText = "Invalid update feed";
export const invalidReleaseText = "Invalid release";
export const invalidInstallerDetailsText = "Invalid installer details";
export const invalidDonationAddressText = "Invalid donation address";

// The Check for Updates dialog.
export const installedText = "Installed: {} {} ({})";
export const checkingText = "Checking the Wug Sound developers’ server for updates…";
export const unsupportedPlatformText = "Update checks are available in the Windows desktop app.";
export const availableText = "{} {} ({}) is available.";
export const downloadSizeText =
  "Download size: {} MB. The installer downloads in your browser. Save your work and close the app before installing.";
export const upToDateText = "You’re up to date.";
export const upToDateDetailsText =
  "You already have the latest published release or a newer build.";
export const noReleaseText = "No Windows update is published for this edition yet.";
export const checkFailedText = "Could not check for updates.";
export const checkFailedDetailsText = "Check your internet connection and try again.";
export const downloadOpenedText =
  "The download has opened in your browser. Save your work and close the app before running the installer.";
export const downloadFailedText = "Could not open your browser. Try Download Update again.";

// The donation link, in the status line.
export const donationFailedText =
  "Could not open the donation page. Check your internet connection and try again.";
