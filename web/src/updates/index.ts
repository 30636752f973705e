export { inboxBadgeCount, pendingAppUpdate, watchAppUpdates, type PendingAppUpdate } from "./appUpdates";
export { AppUpdateCard, type AppUpdateCardProps, type AppUpdateItem } from "./AppUpdateCard";
export { AboutSection, type AboutSectionProps } from "./AboutSection";
export { AppUpdateRow, ReleaseBuildRow, ReleaseBuildRows, type AppUpdateRowProps, type ReleaseBuildRowProps, type ReleaseBuildRowsProps } from "./AppUpdateRow";
export { LICENSE_TITLES, RELEASE_BUILD_PATTERN, lastCheckedText, licenseTitle, releaseProgressText, shortAge, updateFailureText } from "./updateText";
