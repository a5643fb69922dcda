// The application's version, from its one source: ui/package.json, which
// the native build reads as well.
import { version } from '../../package.json'

/** The version this build of the application carries. */
export const BUILD_VERSION: string = version
