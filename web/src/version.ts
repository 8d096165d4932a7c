// The interface's version; the backend's application version must be the same.
export const APP_VERSION = "3.0.11";
