// What the pages read off a share link: the drive converting it, the share
// options that drive is sent, and which drive a link to save belongs to.
import type { DiskType } from '../../config/driveIds'
import { driveModules, findDriveModule, linkConvertDrive, shareLinkOwner } from '../../drives/registry'
import {
  plainShareOptionValues,
  type PasscodeMode,
  type ShareOptionsInput,
  type ShareOptionValues,
} from '../../drives/common/linkForms'

export { escapeRegExp } from '../../drives/common/linkForms'
export type { PasscodeMode, ShareOptionsInput, ShareOptionValues } from '../../drives/common/linkForms'

/** The drive converting a link: the one whose web host it names, else the drive taking other links. */
export function convertLinkType(link: string): DiskType {
  return linkConvertDrive(link)?.id as DiskType
}

/** What a share of `drive` is sent for the page's options (the drive's own rules; plain for a drive that converts none). */
export function shareOptionValues(drive: string, options: ShareOptionsInput = {}, modeOverride?: PasscodeMode): ShareOptionValues {
  return findDriveModule(drive)?.linkConvert?.shareOptionValues(options, modeOverride) ?? plainShareOptionValues(options)
}

/** The drive a share link belongs to by its host and share path, or null. */
export function shareLinkDrive(link: string): DiskType | null {
  return shareLinkOwner(link)?.id ?? null
}

// "<host>/s/<id>" standing alone: not after a scheme, a path or a word.
const WITHOUT_SCHEME = /(^|[^A-Za-z0-9_.:/@-])((?:[A-Za-z0-9-]+\.)+[A-Za-z0-9-]+(?::\d+)?\/s\/[A-Za-z0-9_-]+)/g

/**
 * The text with "https://" put before every share link of a drive written
 * without a scheme ("<host>/s/<id>"), which the link readers do not see;
 * `added` counts them. Other "/s/" addresses stay as they are.
 */
export function withMissingSchemes(text: string): { text: string; added: number } {
  let added = 0
  const fixed = text.replace(WITHOUT_SCHEME, (whole: string, lead: string, link: string) => {
    const full = `https://${link}`
    if (!driveModules().some((module) => module.shareLinks.occurrences(full).length > 0)) return whole
    added++
    return `${lead}${full}`
  })
  return { text: fixed, added }
}
