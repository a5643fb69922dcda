// The one registry of drive modules. Modules register once at start-up
// (./index.ts); shared code looks them up by drive id, or asks the registry
// a question every module answers for itself.
import type { Component } from 'vue'
import { COMMANDS, type CommandTable } from '../bridge/commands'
import type { AccountUserInfo } from '../config/diskTypes'
import { requestIdentityFor as requestIdentityOf, setRequestIdentities } from '../bridge/http/requestIdentity'
import { provideDriveConfigDefaults } from '../config/defaults'
import { installDriveAccounts, type SlotRef } from '../config/driveAccounts'
import { provideTaskDrive } from '../tasks/driveFacts'
import { missingCookies, sameAccount } from './common/cookies'
import { DISK_TYPES, isDiskType, type DiskType } from '../config/driveIds'
import { IMPLEMENTATION_KEYS, type DriveDescriptor, type DriveImplementation } from './types'
import { PROCESSOR_KINDS } from '../tasks/processors/unifiedServiceFactory'
import type {
  DriveCapability,
  DriveConfigSection,
  DriveModule,
  DriveModuleDeclaration,
  DriveNotices,
  DriveRanks,
  FolderStoringPage,
  LinkCountPlace,
  RequestIdentity,
  UserLookup,
} from './types'
import type { LinkConvertClients } from './linkConvert'

const modules = new Map<DiskType, DriveModule>()
/** The loader of each lazy module's implementation (`lazyDriveModule`), by the module object. */
const implementationLoaders = new WeakMap<object, () => Promise<void>>()

/** Each section of the default configuration holding a drive's folder, and the ending of its key ("<drive>FolderPath"). */
export const DRIVE_CONFIG_SECTIONS: Readonly<Record<DriveConfigSection, 'FolderPath' | 'TargetPath'>> = Object.freeze({
  rename: 'FolderPath',
  adCleaner: 'FolderPath',
  fileTransfer: 'TargetPath',
  autoSync: 'TargetPath',
  linkConvert: 'TargetPath',
})

/** The page notices in the common wording, with the drive's name. */
function commonNotices(name: string): DriveNotices {
  return {
    renameSignInFirst: `请先配置${name}Cookie`,
    signInFirst: `请先登录${name}账号`,
    shareGroupStart: (count: number) => `开始处理 ${count} 个${name}文件...`,
  }
}

/** The module with what follows from its catalogue filled in: notices, configuration defaults, processor kinds. */
function completeModule(declared: DriveModuleDeclaration): DriveModule {
  const sections = declared.configSections ?? (Object.keys(DRIVE_CONFIG_SECTIONS) as DriveConfigSection[])
  // Member by member, so a lazy module's implementation members stay its getters.
  const module = Object.defineProperties({}, Object.getOwnPropertyDescriptors(declared)) as Record<string, unknown>
  delete module.configSections
  Object.assign(module, {
    notices: Object.freeze({ ...commonNotices(declared.catalogue.name), ...declared.notices }),
    configDefaults: Object.freeze(
      Object.fromEntries(sections.map((section) => [section, { [`${declared.id}${DRIVE_CONFIG_SECTIONS[section]}`]: '/' }])),
    ),
    processorKinds: declared.processorKinds ?? PROCESSOR_KINDS,
  })
  const load = implementationLoaders.get(declared)
  if (load) implementationLoaders.set(module, load)
  return module as unknown as DriveModule
}

/** Registers a declared module; answers the module as registered. */
export function registerDriveModule(declared: DriveModuleDeclaration): DriveModule {
  const module = completeModule(declared)
  modules.set(module.id, module)
  provideTaskDrive(module)
  provideDriveConfigDefaults(module.id, module.configDefaults)
  return module
}

/**
 * A drive module from its descriptor and the loader of its implementation
 * (a dynamic import of the drive's own file): the implementation's members
 * read through once `loadDriveImplementations` has loaded it, and throw
 * before.
 */
export function lazyDriveModule(descriptor: DriveDescriptor, load: () => Promise<DriveImplementation>): DriveModuleDeclaration {
  let implementation: DriveImplementation | undefined
  let loading: Promise<void> | undefined
  const module = { ...descriptor } as DriveModuleDeclaration
  for (const key of IMPLEMENTATION_KEYS) {
    Object.defineProperty(module, key, {
      enumerable: true,
      get() {
        if (!implementation) throw new Error(`${descriptor.catalogue.name}的模块尚未加载: ${key}`)
        return implementation[key]
      },
    })
  }
  implementationLoaders.set(module, () => {
    // A failed fetch is tried again by the next caller.
    loading ??= load().then(
      (loaded) => {
        implementation = loaded
      },
      (error: unknown) => {
        loading = undefined
        throw error
      },
    )
    return loading
  })
  return module
}

/** Loads every registered drive's implementation (once); pages and runs wait on it before their first use. */
export async function loadDriveImplementations(): Promise<void> {
  await Promise.all(driveModules().map((module) => implementationLoaders.get(module)?.()))
}

/** The module of a drive; throws when none is registered. */
export function driveModule(id: DiskType): DriveModule {
  const module = modules.get(id)
  if (!module) throw new Error(`未注册的网盘类型: ${id}`)
  return module
}

/** The module of a value that may name a drive, or undefined. */
export function findDriveModule(id: unknown): DriveModule | undefined {
  return isDiskType(id) ? modules.get(id) : undefined
}

/** Registered modules in display order. */
export function driveModules(): DriveModule[] {
  return DISK_TYPES.flatMap((id) => {
    const module = modules.get(id)
    return module ? [module] : []
  })
}

/** Whether the drive's module lists the capability; false for a value that names no drive. */
export function hasCapability(drive: unknown, capability: DriveCapability): boolean {
  return findDriveModule(drive)?.capabilities.includes(capability) ?? false
}

/** The program's command map: its own commands and every registered drive module's. */
export function programCommands(): CommandTable {
  return Object.freeze(Object.assign({}, COMMANDS, ...driveModules().map((module) => module.commands)))
}

/** Registered modules in one of their ranked orders. */
export function driveModulesBy(rank: keyof DriveRanks): DriveModule[] {
  return driveModules().sort((a, b) => a.ranks[rank] - b.ranks[rank])
}

/** The drives whose folder `page` keeps in its settings. */
/** The drives whose links are counted at `place`, in display order. */
export function linkCountingDrives(place: LinkCountPlace): DriveModule[] {
  return driveModules().filter((module) => module.shareLinks.counted?.includes(place) ?? false)
}

export function folderStoringDrives(page: FolderStoringPage): DiskType[] {
  return driveModules().filter((module) => module.pageFolders.stored.includes(page)).map((module) => module.id)
}

/** The drive whose share address a link names, drives taken in their group order; null when none. */
export function shareLinkOwner(link: string): DriveModule | null {
  return driveModulesBy('groups').find((module) => module.shareLinks.names(link)) ?? null
}

// ---- accounts ---------------------------------------------------------

/** Fills (or, with null, empties) the drive's user lookup; the drive's account service calls it. */
export function registerUserLookup(disk: DiskType, lookup: UserLookup | null): void {
  driveModule(disk).account.lookup.current = lookup
}

export function hasUserLookup(disk: DiskType): boolean {
  return driveModule(disk).account.lookup.current !== null
}

/**
 * The user details to store with a credential: the lookup's user with its
 * name filled in and kept as the drive keeps it, or null when the drive has
 * no lookup or it finds nobody. A refusing lookup throws.
 */
export async function lookUpUser(disk: DiskType, credential: string): Promise<AccountUserInfo | null> {
  const { account } = driveModule(disk)
  const lookup = account.lookup.current
  if (!lookup) return null
  const user = await lookup(credential)
  if (!user) return null
  const named: AccountUserInfo = { ...user, name: user.name || account.defaultUserName }
  return account.storedUser ? account.storedUser(named) : named
}

/**
 * Why a credential cannot be taken as an account of the drive: the text
 * naming the identifying cookies it lacks, or null when it carries them all
 * (or the drive's credential is no cookie).
 */
export function unrecognisedCredential(disk: DiskType, credential: string): string | null {
  const missing = missingCookies(credential, driveModule(disk).identifyingCookies)
  return missing.length > 0 ? `Cookie无效：缺少 ${missing.join('、')}，无法识别账号` : null
}

export type { SlotRef } from '../config/driveAccounts'

/**
 * The slot a renewed cookie belongs to: the first slot, drive by drive in
 * display order, whose cookie has the same identifying values.
 */
export function findCookieOwner(
  cookie: string,
  slotsOf: (disk: DiskType) => readonly { slotId: number; cookie: string | null }[],
): SlotRef | null {
  for (const module of driveModules()) {
    const names = module.identifyingCookies
    if (names.length === 0) continue
    const slot = slotsOf(module.id).find((s) => sameAccount(cookie, s.cookie, names))
    if (slot) return { disk: module.id, slotId: slot.slotId }
  }
  return null
}

/** Whether a renewed cookie still belongs to the account stored in a slot of `disk`. */
export function belongsToSlot(disk: DiskType, cookie: string, stored: string | null): boolean {
  return sameAccount(cookie, stored, driveModule(disk).identifyingCookies)
}

// ---- requests and prompts ---------------------------------------------

// The HTTP client finds each drive's request identity here.
setRequestIdentities(() => driveModules().flatMap((module) => (module.requestIdentity ? [module.requestIdentity] : [])))

/** The request identity that applies to `url`, if any drive claims it. */
export function requestIdentityFor(url: string): RequestIdentity | null {
  return requestIdentityOf(url)
}

/** Every dialog the drives need mounted, in display order. */
export function signInDialogs(): Component[] {
  return driveModules().flatMap((module) => [...(module.signIn?.dialogs ?? [])])
}

/** Runs each drive's once-per-layout sign-in step; never rejects. */
export async function runLayoutSignInSteps(): Promise<void> {
  await Promise.all(
    driveModules().map(async (module) => {
      try {
        await module.signIn?.onLayoutMounted?.()
      } catch (error) {
        console.warn(`[drives] ${module.catalogue.name} 登录引导失败:`, error)
      }
    }),
  )
}

// The configuration store asks its account questions here.
installDriveAccounts({
  unrecognisedCredential,
  hasUserLookup,
  lookUpUser,
  loginCredential: (disk, credential) => driveModule(disk).account.loginCredential?.(credential) ?? credential,
  findCookieOwner,
  belongsToSlot,
  keptAfterSignOut: (disk) => findDriveModule(disk)?.account.slotKeys?.device ?? [],
  searchModeDrives: () => driveModules().filter((module) => module.capabilities.includes('searchMode')).map((module) => module.id),
  renameRuleDrives: () => driveModules().filter((module) => module.capabilities.includes('driveRenameRules')).map((module) => module.id),
})

// ---- link conversion -------------------------------------------------------

/** The drive that converts a link: the one claiming it by host, else the one taking other links; null when none converts. */
export function linkConvertDrive(link: string): DriveModule | null {
  const converting = driveModules().filter((module) => module.linkConvert)
  return converting.find((module) => module.linkConvert!.claims(link)) ?? converting.find((module) => module.linkConvert!.takesOtherLinks) ?? null
}

/** The converting drives' own clients, together. */
export function linkConvertClients(): LinkConvertClients {
  return Object.assign({}, ...driveModules().map((module) => module.linkConvert?.clients ?? {})) as LinkConvertClients
}
