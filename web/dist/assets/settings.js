// What the desktop settings show; null until the host reports a state.
export const desktopSettings = { launchAtLogin: null, launchAtLoginFailed: false };
