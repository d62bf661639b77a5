// Replaced at build time with the version in config/app.json.
declare const __APP_VERSION__: string;
