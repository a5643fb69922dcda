// What a drive module tells the shared code about its drive. Shared code
// asks the registry for these instead of naming a drive.
import type { Component } from 'vue'
import type { CommandTable } from '../bridge/commands'
import type { RequestIdentity } from '../bridge/http/requestIdentity'
import type { DriveConfigDefaults } from '../config/defaults'
import type { AccountSlot, AccountUserInfo, SlotCredentialUpdate } from '../config/diskTypes'
import type { DriveBrowsing } from './browsing'
import type { DiskType } from '../config/driveIds'
import type { DriveItemMapping, NativeItem, SlotCredential } from '../tasks/driveFacts'
import type { DrivePostProcessing } from './postProcessing'
import type { DriveLinkConvert } from './linkConvert'
import type { DriveLinkCheck } from './common/linkCheck'
import type { DriveShare } from './common/shareDrive'
import type {
  DownloadService,
  ExportTreeService,
  FileBrowserService,
  FileCopyCapability,
  FileOperationsCapability,
  IncrementalSyncService,
  SearchCapability,
  ShareCreationCapability,
  ShareListService,
  ShareRecordTransferService,
  ShareTransferService,
  UploadService,
} from './contract'
import type { ProcessorContext, ProcessorKind } from '../tasks/processors/unifiedServiceFactory'
import type { BaseBusinessService } from '../tasks/processors/baseBusinessService'
import type { CrossDriveAccess, SourceAdapter } from './crossDrive'
import type { DriveGroups } from './groupContract'
import type { DriveAutoSync } from './autoSync'
import type { DrivePromotion } from './promotionContract'

/** Catalogue entry: how pages show the drive. */
export interface DriveCatalogueEntry {
  id: DiskType
  name: string
  shortName: string
  icon: string
  color: string
  order: number
  enabled?: boolean
  /** The drive's web host, cut with its scheme from names the task list shows. */
  webHost?: string
  /** The icon's text alternative (the short name's first character when absent). */
  iconAlt?: string
  /** Colour of the account slot badge beside the icon (the theme's primary colour when absent). */
  slotBadgeColor?: string
}

export type { DriveItemMapping, NativeItem, SlotCredential } from '../tasks/driveFacts'

/**
 * What a drive offers beyond what every drive does, in one vocabulary:
 * a module lists the capabilities it has; callers ask `hasCapability`
 * instead of comparing the drive id.
 */
export type DriveCapability =
  /** The start-up drive choice prefers this drive when it alone is signed in. */
  | 'preferredAtStart'
  /** Rename rules of this drive are kept under `diskConfigs.<id>.renameRules`. */
  | 'driveRenameRules'
  /** The drive's search mode is kept under `userPreferences.searchMode` from its first use. */
  | 'searchMode'
  /** A share run builds the drive's share processor anew, so it starts from the account's current tokens. */
  | 'freshShareProcessor'
  /**
   * The drive saves shares through its "recordTransfer" service, in the
   * drive's own records (verifyShareLink, transferFiles into a path), rather
   * than through "transfer" and the contract's share info.
   */
  | 'ownShareRecords'
  /** A folder listing answers the whole folder on page 1 (later pages are empty) rather than page by page. */
  | 'wholeFolderListing'
  /** The file browser searches by keyword (carried by the "fileBrowser" client). */
  | 'search'
  /** The file browser creates, renames, deletes and moves (carried by the "fileBrowser" client). */
  | 'fileOps'
  /** Auto-sync saves only what is new in a share (carried by the "sync" client). */
  | 'incrementalSync'
  /** The directory-tree export page takes the drive. */
  | 'exportTree'
  /** The promotion page takes the drive's links. */
  | 'promotion'

/** The contract's kinds, plus "share" (share creation). */
export type ServiceKind = 'download' | 'upload' | 'transfer' | 'recordTransfer' | 'sync' | 'fileBrowser' | 'exportTree' | 'share' | 'shareList'

/** What each kind answers. */
export interface ServiceKinds {
  download: DownloadService
  upload: UploadService
  transfer: ShareTransferService
  recordTransfer: ShareRecordTransferService
  sync: IncrementalSyncService
  /** Every drive's file browser copies into a folder of its own. */
  fileBrowser: FileBrowserService & FileCopyCapability
  exportTree: ExportTreeService
  share: ShareCreationCapability
  shareList: ShareListService
}

/** A service class: built with exactly one text, the slot's credential. */
export type ServiceConstructor = new (credential: string) => object

/** The drive's client classes, one per service kind it offers. */
export type DriveServices = Readonly<Partial<Record<ServiceKind, ServiceConstructor>>>

/** The capabilities carried by a client, and what that client then answers. */
export interface Capabilities {
  search: SearchCapability
  fileOps: FileOperationsCapability
  incrementalSync: IncrementalSyncService
}

export type CarriedCapability = keyof Capabilities

/** Builds one of the drive's folder-walking processors for a run. */
export type ProcessorBuild = (context: ProcessorContext) => BaseBusinessService

/** The drive's advertising cleaner and batch renamer. */
export interface DriveProcessors {
  readonly cleaner: ProcessorBuild
  readonly rename: ProcessorBuild
}

/** Which of a picked folder's path or id a processor of the drive starts from. */
export type FolderRoot = 'path' | 'id'

/** The folder root of each of the drive's folder-walking processors. */
export interface DriveProcessorRoots {
  readonly rename: FolderRoot
  readonly cleaner: FolderRoot
  readonly randomInsert: FolderRoot
  /** How transfers (saving, migration) name the drive's folders: by path, or by id (empty for the root). */
  readonly transfer: FolderRoot
}

/** Finds the user behind a credential; null when the drive knows none; throws for one it refuses. */
export type UserLookup = (credential: string) => Promise<AccountUserInfo | null>

/** The one lookup of a drive: empty until the drive's account service fills it. */
export interface UserLookupSlot {
  current: UserLookup | null
}

/** What the drive says about the accounts behind its slots. */
export interface DriveAccountInfo {
  /** Name stored and shown for a user without one. */
  readonly defaultUserName: string
  /** E-mail shown for a user without one. */
  readonly placeholderEmail: string
  readonly lookup: UserLookupSlot
  /** What the drive keeps of a found user (e.g. an id as text); the name is already filled in. */
  readonly storedUser?: (user: AccountUserInfo) => AccountUserInfo
  /** What a sign-in through the older one-account form keeps of a credential. */
  readonly loginCredential?: (credential: string) => string
  /** The ways the account manager offers to fill an empty slot, in the order shown. */
  readonly signInMethods: readonly AccountSignInMethod[]
  /** Badges a signed-in card of the drive shows; none when absent. */
  readonly cardBadges?: (slot: AccountSlot) => CardBadge[]
  /** The keys of the drive's own credentials a slot keeps beside its cookie; absent: none. */
  readonly slotKeys?: DriveSlotKeys
  /**
   * The token the drive's clients of a slot also take beside the cookie
   * (`setOfficialToken`), "" when the slot holds none; a slot signed in by
   * that token alone is usable. Absent: clients take the cookie alone.
   */
  readonly slotToken?: (slot: SlotCredential) => string
  /** The user's id in the drive's own user record; absent: its `userId`. */
  readonly userId?: (user: AccountUserInfo) => string | number | undefined
}

/** The keys under which a slot keeps the drive's own credentials (`AccountSlot.credentials`). */
export interface DriveSlotKeys {
  /** The account's credentials; a sign-out drops them. */
  readonly account: readonly string[]
  /** What names the device the account signed in from; a sign-out keeps it. */
  readonly device?: readonly string[]
}

/** A small lit-or-dim mark on a signed-in account card. */
export interface CardBadge {
  readonly key: string
  readonly icon: string
  readonly lit: boolean
  readonly title: string
}

/** A sign-in command's reply record, read field by field. */
export type SignInRecord = Record<string, unknown>

/** A started code sign-in: the session to poll with and the code to show, or why there is none. */
export type CodeStart = { ok: true; session: string; code: string } | { ok: false; error: string }

/** Where a confirmed sign-in went, or why it was not stored. */
export type SignInSaved =
  | {
      ok: true
      slotId: number
      /** The notice and its title. */
      text: string
      title: string
      /** A scanned sign-in that stored a cookie also says "扫码登录成功！". */
      scanned: boolean
    }
  | { ok: false; error: string }

/** Pasting a cookie into the first free slot. */
export interface CookieSignInMethod {
  readonly kind: 'cookie'
  readonly label: string
  readonly icon: string
  readonly placeholder: string
  /** Lines of the help dialog after its first line. */
  readonly helpLines: readonly string[]
}

/** A code the user confirms on a phone (a QR sign-in or a device authorisation), polled until it ends. */
export interface CodeSignInMethod {
  readonly kind: 'code'
  readonly label: string
  readonly icon: string
  /** Milliseconds between status checks. */
  readonly pollMs: number
  /** "qr": the code is a text drawn as a QR code; "image": the address of a QR image. */
  readonly display: 'qr' | 'image'
  readonly imageAlt: string
  /** The notice once a code is shown. */
  readonly startedText: string
  /** Runs the start command; rejects only when the command does. */
  start(): Promise<CodeStart>
  /** One status check of the session. */
  check(session: string): Promise<SignInRecord>
  /** True when a waiting reply asks for one period's pause. */
  slowsDown?(reply: SignInRecord): boolean
  /** Stores the credential of a success reply; `slotToFill` is the empty slot the user clicked. Never rejects. */
  save(reply: SignInRecord, slotToFill: number | null): Promise<SignInSaved>
}

export type AccountSignInMethod = CookieSignInMethod | CodeSignInMethod

/** The part of the configuration store that drive code reads and writes slots through. */
export interface SlotStore {
  waitForInitialization(): Promise<void>
  getAllSlots(disk: DiskType): AccountSlot[]
  getSlotCredentials(disk: DiskType, slotId: number): AccountSlot | null
  getActiveSlotId(disk: DiskType): number
  saveSlotCredentials(
    disk: DiskType,
    slotId: number,
    cookie: string,
    userInfo?: AccountUserInfo | null,
    credentials?: SlotCredentialUpdate | null,
  ): Promise<void>
}

/** A periodic renewal of the drive's stored credentials, started by the boot. */
export interface CredentialRenewal {
  /** Period between runs, counted from the end of the first run. */
  readonly periodMs: number
  /** Renews every signed-in slot of the drive; never rejects on its own. */
  run(): Promise<void>
  /** Logged with the error when the first run fails. */
  readonly failure: string
}

/** The sign-in prompts a drive needs mounted, and what runs once they are. */
export interface DriveSignIn {
  /** Dialogs the main layout mounts once. */
  readonly dialogs: readonly Component[]
  /** Run once by each mounted main layout; never rejects. */
  readonly onLayoutMounted?: () => Promise<void>
  /**
   * Asks for the sign-in a run on the drive needs (`reason` says which run),
   * when it is missing; resolves whether the drive can be used. Absent: the
   * drive needs no such step.
   */
  readonly ensureSignedIn?: (reason: string) => Promise<boolean>
  /**
   * Asks for the API authorisation (beyond the sign-in) that runs reading
   * or writing whole folders need, when it is missing; resolves whether it
   * is there. Absent: the sign-in is enough.
   */
  readonly ensureApiAccess?: (reason: string) => Promise<boolean>
}

/** Headers a drive's API wants on some requests (a desktop client's identity). */
export type { RequestIdentity } from '../bridge/http/requestIdentity'

/** How the drive's shares take a pass-code and a validity. */
export interface DriveShareRules {
  /** The validity goes as the page's choice (1–4); else as days (0: permanent). */
  readonly validityAsChoice: boolean
  /** A share always carries a code, asked for or not. */
  readonly alwaysCoded: boolean
  /** The page's code box is forced on for the drive's items. */
  readonly forcedCode: boolean
  /** The drive's own expiration text for a validity in days (0: permanent); absent when it takes none. */
  readonly expirationDays?: (days: number) => string
}

/** One page of a path-addressed folder, entries as the drive gives them. */
export interface PagedListing {
  list(dir: string, page?: number, pageSize?: number, order?: string, desc?: string, abortSignal?: AbortSignal): Promise<Record<string, unknown>[]>
}

export interface DriveNotices {
  /** The rename page's drive button pressed with no account signed in. */
  readonly renameSignInFirst: string
  /** The cleaner's and the insertion page's drive button pressed with no account signed in. */
  readonly signInFirst: string
  /** The batch-share log line as the drive's group of `count` items starts. */
  readonly shareGroupStart: (count: number) => string
}

/** The feature sections of the default configuration that hold a drive's folder setting (see `DRIVE_CONFIG_SECTIONS`). */
export type DriveConfigSection = 'rename' | 'adCleaner' | 'fileTransfer' | 'autoSync' | 'linkConvert'

export interface DriveRanks {
  /** Where the drive's links come when a text is read link by link and when batch shares run. */
  readonly links: number
  /** Where the drive's group comes in per-drive runs and their counts. */
  readonly groups: number
}

/** Pages that keep a chosen folder in their settings, under "<drive>FolderPath" or "<drive>TargetPath". */
export type FolderStoringPage = 'rename' | 'fileTransfer'

export interface DrivePageFolders {
  /** The pages storing the drive's folder; the others keep it for the visit. */
  readonly stored: readonly FolderStoringPage[]
  /** Where a page keeping the drive's folder for the visit starts. */
  readonly visitStart: string
}

/**
 * The members only pages and runs use: a drive's clients, engines and page
 * parts. They come with the first page that is not the home page (the
 * router waits for `loadDriveImplementations`), so the first screen loads
 * none of them; read before then, they throw.
 */
export const IMPLEMENTATION_KEYS = Object.freeze([
  'services',
  'processors',
  'crossDrive',
  'browsing',
  'postProcessing',
  'tokenShareSave',
  'pagedListing',
  'linkCheck',
  'linkConvert',
  'groups',
  'autoSync',
  'promotion',
] as const)

export type ImplementationKey = (typeof IMPLEMENTATION_KEYS)[number]

/** A drive module's members that load on first use (see IMPLEMENTATION_KEYS). */
export type DriveImplementation = Pick<DriveModule, ImplementationKey>

/** What a drive module registers at start: everything but its implementation. */
export type DriveDescriptor = Omit<DriveModuleDeclaration, ImplementationKey>

export interface DriveModule {
  readonly id: DiskType
  readonly catalogue: Readonly<DriveCatalogueEntry>
  /** What it offers beyond what every drive does. */
  readonly capabilities: readonly DriveCapability[]
  readonly account: DriveAccountInfo
  /** Credential renewal on a timer; null when the drive needs none. */
  readonly renewal: CredentialRenewal | null
  /** Sign-in prompts; null when the drive mounts none. */
  readonly signIn: DriveSignIn | null
  /** Request identity; null when requests go out as the caller shaped them. */
  readonly requestIdentity: RequestIdentity | null
  /**
   * Cookie names whose values identify an account behind a cookie (a
   * renewed cookie finds its slot by them). Empty when the drive's
   * credential is not a cookie.
   */
  readonly identifyingCookies: readonly string[]
  readonly items: DriveItemMapping
  /** A folder as the drive's listing returns it, and the id and name `items` reads from it (the conformance table checks it). */
  readonly sampleFolder: { readonly native: NativeItem; readonly id: string; readonly name: string }
  /** The drive's clients by service kind. */
  readonly services: DriveServices
  /** The core's commands the drive's code calls beyond the program's own, as declared in its folder. */
  readonly commands: CommandTable
  /** The drive's own wording in page notices and log lines (its name in the common wording, but for the module's own). */
  readonly notices: DriveNotices
  /** The drive's place (lowest first) in the orders drives are taken in. */
  readonly ranks: DriveRanks
  /** How pages keep a folder chosen on the drive. */
  readonly pageFolders: DrivePageFolders
  /** The drive's settings in feature sections of the default configuration (its folder path in each of its sections). */
  readonly configDefaults: DriveConfigDefaults
  /** The cleaner and rename processors; absent: the drive has none. */
  readonly processors?: DriveProcessors
  /**
   * Every processor kind the drive serves: its own (`processors`) and those
   * whose builders the pages hand to the registry at boot (drives/index.ts).
   */
  readonly processorKinds: readonly ProcessorKind[]
  /** The drive as a cross-drive source and target; absent: it takes no part in cross-drive runs. */
  readonly crossDrive?: (access: CrossDriveAccess) => SourceAdapter
  readonly processorRoots: DriveProcessorRoots
  /** The share links that are this drive's, in free text and one by one. */
  readonly shareLinks: DriveShareLinks
  readonly shareRules: DriveShareRules
  /** How a batch share reads, lists and shares the drive's items; absent: it creates no shares there. */
  readonly share?: DriveShare
  /** How the file browser lists and changes the drive's files; absent when it cannot. */
  readonly browsing?: DriveBrowsing
  /** How post-processing treats newly saved content on the drive; absent: all rules, no new-file steps. */
  readonly postProcessing?: DrivePostProcessing
  /**
   * The tokens a drive whose credential is a token record signs its calls
   * with; empty texts when the credential carries none. Absent: the
   * credential is a cookie.
   */
  readonly tokenSession?: (credential: string) => { accessToken: string; deviceId: string }
  /**
   * Saves a share link into a folder (by id, "" the root) through the core,
   * for a drive with a `tokenSession`; answers the core's reply record.
   */
  readonly tokenShareSave?: (args: { accessToken: string; deviceId: string; shareUrl: string; passCode: string; parentId: string }) => Promise<Record<string, unknown>>
  /** Whether a typed folder path looks like one of the drive's (a guess for a path no drive is given for); absent: never. */
  readonly claimsFolderPath?: (path: string) => boolean
  /** A paged listing of a path-addressed drive's folders (of the given slot, else the active one); absent when the drive has none. */
  readonly pagedListing?: (slotId?: number) => PagedListing
  /** The drive's check of one of its share links without signing in; absent: not checked ("不支持的网盘"). */
  readonly linkCheck?: DriveLinkCheck
  /** How the drive's share links become the user's own; absent: the drive converts none. */
  readonly linkConvert?: DriveLinkConvert
  /** The drive's groups, chats and bots' access; absent: the drive has no groups. */
  readonly groups?: DriveGroups
  /** How auto-sync keeps a folder of the drive in step with a share; absent: its tasks never run. */
  readonly autoSync?: DriveAutoSync
  /** How the promotion page makes the picture and text of the drive's shares; absent: its links are not promoted. */
  readonly promotion?: DrivePromotion
  /**
   * The credential a business processor of this drive is built with from an
   * account slot, or null when the slot holds none.
   */
  processorCredential(slot: SlotCredential): string | null
}


/** The validation status of a share link. */
export type ShareLinkStatus =
  | 'valid'
  | 'expired'
  | 'cancelled'
  | 'not_found'
  | 'password_required'
  | 'password_wrong'
  | 'violation'
  | 'empty'
  | 'network_error'
  | 'unknown'

/** What a drive answers about one of its links: a status, the share when it works, the text for "unknown". */
export interface ShareLinkVerdict {
  status: ShareLinkStatus
  /** The detailed text of an "unknown" verdict; other statuses carry their table text. */
  message?: string
  shareInfo?: unknown
}

/** Asks the drive whether its share links still work, with one account's cookie. */
export interface ShareLinkChecker {
  /** Never rejects for a refused share: the refusal is a verdict. */
  check(url: string, password: string): Promise<ShareLinkVerdict>
}

/**
 * How a drive's share links are found in text. The lists keep the first of
 * equal entries; nothing here throws.
 */
/** A share link as it stands in a text. */
export interface LinkOccurrence {
  link: string
  index: number
}

export interface DriveShareLinks {
  /** The drive's links in a text, each "<link>", "<link>?pwd=<code>" (or the drive's own way of adding a code). */
  list(text: string): string[]
  /** What a link analysis takes of a text as the drive's links (the drive's strictest reading). */
  analysed(text: string): string[]
  /** Every "http(s)://<host>/s/<id>" of the drive in a text, as written, with where it starts. */
  occurrences(text: string): LinkOccurrence[]
  /** Whether a link names the drive's share address (its web host and a share path). */
  names(link: string): boolean
  /** The short form telling two links of one share apart; null when the link is not the drive's. */
  shareKey(link: string): string | null
  /** Whether a text mentions a link of the drive for the text's link type; absent: the drive does not count there. */
  mentions?(text: string): boolean
  /** Whether one link is of a form the drive can check; absent: the drive's links are not validated. */
  validates?(url: string): boolean
  /** A checker using `cookie`; present exactly when `validates` is. */
  checker?(cookie: string): ShareLinkChecker
  /** The drive whose auto-sync takes the drive's links as its own tasks; absent: the drive itself. */
  readonly syncedBy?: DiskType
  /** Where the drive's links are counted on their own; absent: nowhere. */
  readonly counted?: readonly LinkCountPlace[]
}

/**
 * "convert": the link-conversion box and run take the drive's links;
 * "named": summaries (pasted text, imported lists, the transfer page) give
 * the drive's own figure.
 */
export type LinkCountPlace = 'convert' | 'named'

/**
 * A drive module as its folder declares it. What follows from its catalogue
 * is filled in by the registry (`registerDriveModule`); a module names only
 * where it differs.
 */
export interface DriveModuleDeclaration extends Omit<DriveModule, 'notices' | 'configDefaults' | 'processorKinds'> {
  /** The notices whose wording is the drive's own; the others put its name in the common one. */
  readonly notices?: Partial<DriveNotices>
  /** The sections holding the drive's folder setting; absent: every one. */
  readonly configSections?: readonly DriveConfigSection[]
  /** The processor kinds the drive serves; absent: every kind. */
  readonly processorKinds?: readonly ProcessorKind[]
}
