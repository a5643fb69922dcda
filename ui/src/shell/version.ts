// The application's version: one source, ui/package.json, which the native build reads too.
import pkg from '../../package.json'

export const PACKAGE_VERSION: string = pkg.version
