/// <reference types="vite/client" />

/** The program's version, fixed when the front end is built. */
declare const __APP_VERSION__: string;

/** True only in the preview suite's own build: preview answers may then be held back. */
declare const __ANSWER_DELAY_SWITCH__: boolean;
