// Texts that name how the running copy was installed. On Linux the shell answers "deb" or
// "portable", which both read as a standalone application.

export function packageTypeDescription(packageType: string): string {
  switch (packageType) {
    case 'msi':
      return 'Windows Installer (.msi) — Manual download required';
    case 'nsis':
      return 'Windows Executable — In-app update supported';
    default:
      return 'Standalone Application';
  }
}

export function packageKindLabel(packageType: string): string {
  switch (packageType) {
    case 'nsis':
      return 'Windows NSIS Installer';
    case 'msi':
      return 'Windows MSI Installer';
    case 'dev':
      return 'Development Build';
    default:
      return 'Standalone Application';
  }
}

export const installButtonLabel = (supportsInAppUpdate: boolean) => (supportsInAppUpdate ? 'Update Now' : 'Download Update');

export const CHECK_FAILED_TEXT = 'Unable to check for updates. Check your connection and try again.';
