/** The front end's own version, fixed at build time from the program's version. */
export const APP_VERSION: string = __APP_VERSION__;
