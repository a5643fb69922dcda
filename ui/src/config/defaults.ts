// The built-in configuration document that every loaded file is merged over.
import { UI_VERSION } from '../bridge/app'
import { DISK_TYPES, type DiskType } from './driveIds'

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json }
export type JsonObject = { [key: string]: Json }

export const CONFIG_VERSION = UI_VERSION

export const VALID_CONTENT_BLOCKS = Object.freeze(['title', 'aiContent', 'image', 'resourceList', 'resourceLink'])

export const DEFAULT_PROMPT = [
  '请写一段资源分享文案，要求：',
  '1. 开头自然引入，像在和朋友推荐资源',
  '2. 文案长度控制在 80-120 字',
  '3. 不要使用“家人们”“宝子们”这类口语化套话',
  '4. 可以直接从“这次分享一个资源...”开始',
  '5. 适当使用 1 个 emoji，放在结尾附近',
  '6. 重点突出资源价值与适用人群',
  '7. 风格真实克制，不要像广告文案',
  '以下是资源信息：',
  '资源标题：{资源标题}',
  '资源目录：{资源文件列表}',
  '资源链接：{资源链接}',
  '请输出可直接发布的文案。',
].join('\n')

/** Default content blocks of each publishing site. */
export const SITE_BLOCKS: Readonly<Record<string, readonly string[]>> = Object.freeze({
  twitterConfig: ['aiContent', 'image'],
  xiaohongshuConfig: ['title', 'aiContent', 'image'],
  weiboConfig: ['title', 'aiContent', 'image'],
  tiebaConfig: ['title', 'aiContent'],
  bilibiliConfig: ['title', 'aiContent', 'image'],
})

/** The time the UI started, stamped on the default prompt template. */
const UI_START_TIME = Date.now()

export function defaultAiMaterial(startTime = UI_START_TIME): JsonObject {
  return {
    enableWatermark: true,
    watermarkLine1: '',
    watermarkLine2: '',
    customPrompt: '',
    shareLink: '',
    selectedCategoryId: '',
    selectedTheme: 'default',
    enableAiContent: false,
    enableShareLink: false,
    enableWordPressPublish: false,
    selectedModel: 'gemini-3-flash-preview',
    apiKeys: {},
    promptTemplates: [
      { id: 'default', name: '默认模板', content: DEFAULT_PROMPT, createdAt: startTime, updatedAt: startTime, isDefault: true },
    ],
    activeTemplateId: 'default',
    wordpressConfig: {
      enablePublish: false,
      siteUrl: '',
      username: '',
      appPassword: '',
      publishType: 'article',
      categories: [],
      forumTags: [],
      forumPlates: [],
      selectedForumPlateId: '',
      selectedForumTagIds: [],
    },
    browserAutomation: {
      browserType: 'edge',
      edgeExecutablePath: '',
      userDataDir: '',
      profile: 'Default',
      windowVisible: false,
    },
    twitterConfig: { enablePublish: false, contentBlocks: ['aiContent', 'image'] },
    xiaohongshuConfig: { enablePublish: false, contentBlocks: ['title', 'aiContent', 'image'] },
    weiboConfig: { enablePublish: false, contentBlocks: ['title', 'aiContent', 'image'], enableShareLink: false },
    tiebaConfig: { enablePublish: false, forumName: '', contentBlocks: ['title', 'aiContent'] },
    bilibiliConfig: { enablePublish: false, contentBlocks: ['title', 'aiContent', 'image'], tags: [] },
    previewContent: { shareLink: '', generatedContent: '', generatedImagePath: '' },
  }
}

/** The settings a drive adds to feature sections of the default document, by section: `{ rename: { quarkFolderPath: '/' } }`. */
export type DriveConfigDefaults = Readonly<Record<string, Readonly<JsonObject>>>

const driveDefaults = new Map<DiskType, DriveConfigDefaults>()

/** Each drive's settings, given as its module registers. */
export function provideDriveConfigDefaults(id: DiskType, defaults: DriveConfigDefaults): void {
  driveDefaults.set(id, defaults)
}

/** The drives' settings of one section, drives in display order. */
function driveSettings(section: string): JsonObject {
  const settings: JsonObject = {}
  for (const id of DISK_TYPES) Object.assign(settings, structuredClone(driveDefaults.get(id)?.[section] ?? {}))
  return settings
}

/** A fresh copy of the default document. */
export function createDefaultConfig(): JsonObject {
  return {
    version: CONFIG_VERSION,
    renameRules: [],
    cleanKeywords: [],
    scheduledTasks: [],
    globalSettings: { randomDelay: { min: 1000, max: 3000 } },
    userPreferences: {
      theme: 'default',
      language: 'zh-CN',
      autoSave: true,
      confirmActions: true,
      logLevel: 'info',
      maxLogEntries: 1000,
      defaultFolderPath: '/',
      exportTreeSaveFolderPath: '',
      autoRefreshInterval: 30000,
    },
    featureSettings: {
      rename: {
        recursive: false,
        includeFolders: false,
        defaultFolderPath: '/',
        ...driveSettings('rename'),
        operationDelayMin: 3000,
        operationDelayMax: 10000,
      },
      adCleaner: {
        recursive: false,
        defaultFolderPath: '/',
        ...driveSettings('adCleaner'),
        enableDuplicateRetention: false,
        duplicateDetectionMode: 'similar',
        retentionStrategy: 'newest',
        enableSmallFileCleanup: false,
        enableDuplicatePrefixCleanup: false,
        enableLongNameCleanup: false,
        fileSizeUnit: 'MB',
        fileType: '',
      },
      fileTransfer: {
        skipExisting: false,
        enableRename: false,
        enableCleanAds: false,
        defaultTargetPath: '/',
        ...driveSettings('fileTransfer'),
        operationDelayMin: 3000,
        operationDelayMax: 10000,
      },
      autoSync: {
        skipExisting: true,
        cleanAds: true,
        defaultTargetPath: '/',
        ...driveSettings('autoSync'),
      },
      batchShare: { needPasscode: false, useCustomExpiry: false, expiredType: 1, recursive: false },
      linkConvert: driveSettings('linkConvert'),
      aiMaterial: defaultAiMaterial(),
      adInsert: {
        insertMode: 'random',
        randomMode: 'simple',
        multiFileStrategy: 'rotate',
        targetedKeywords: [],
        sourceFilePath: '',
        targetFolderPath: '',
        recursiveMode: false,
        batchInsertMode: false,
        fullTraverseMode: false,
        insertCount: 5,
        insertInterval: 3,
        insertDensity: 10,
        weightConfig: { folderSize: 50, fileCount: 30, randomness: 20 },
        burstConfig: { burstSize: 3, burstInterval: 5 },
      },
    },
  }
}
