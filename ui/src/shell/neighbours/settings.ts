// The app-settings store the frame reads (built in src/config).
export { useAppSettingsStore, APP_SETTINGS_KEY } from '../../config/appSettingsStore'
