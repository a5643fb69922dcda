// AI keys are shared by every model of a provider group: writing a key for one
// model sets all of the group's storage keys, reading follows a fixed order.

export const OLDER_GEMINI_MODEL = 'gemini-1.5-flash'
export const DEFAULT_GEMINI_MODEL = 'gemini-3-flash-preview'

const SILICONFLOW_MODELS = ['Qwen/Qwen3-VL-30B-A3B-Instruct', 'Pro/deepseek-ai/DeepSeek-R1', 'deepseek-ai/DeepSeek-V3']
const SILICONFLOW_PREFIXES = ['Qwen/', 'Pro/', 'deepseek-ai/']
const DEEPSEEK_MODELS = ['deepseek-v4-pro', 'deepseek-v4-flash']
const DEEPSEEK_OLDER = ['deepseek-chat', 'deepseek-reasoner']

export type KeyGroup = 'siliconflow' | 'deepseek' | 'model'

export function keyGroupOf(model: string): KeyGroup {
  if (SILICONFLOW_PREFIXES.some((prefix) => model.startsWith(prefix))) return 'siliconflow'
  if ([...DEEPSEEK_MODELS, ...DEEPSEEK_OLDER].includes(model)) return 'deepseek'
  return 'model'
}

function storageKeys(model: string): string[] {
  switch (keyGroupOf(model)) {
    case 'siliconflow':
      return ['siliconflow', ...SILICONFLOW_MODELS]
    case 'deepseek':
      return ['deepseek', ...DEEPSEEK_MODELS]
    default:
      return [model]
  }
}

/** A copy of `keys` with the key written under every storage key of the model's group. */
export function writeApiKey(keys: Record<string, string>, model: string, key: string): Record<string, string> {
  const next = { ...keys }
  for (const name of storageKeys(model)) next[name] = key
  return next
}

const firstNonEmpty = (keys: Record<string, unknown>, names: string[]): string => {
  for (const name of names) {
    const value = keys[name]
    if (typeof value === 'string' && value !== '') return value
  }
  return ''
}

/**
 * The model's key by its group's read order. `forKeyField` adds the page's
 * fallback of a Gemini model to the older Gemini model's key.
 */
export function readApiKey(keys: Record<string, unknown>, model: string, forKeyField = false): string {
  switch (keyGroupOf(model)) {
    case 'siliconflow':
      return firstNonEmpty(keys, ['siliconflow', ...SILICONFLOW_MODELS])
    case 'deepseek':
      return firstNonEmpty(keys, ['deepseek', ...DEEPSEEK_MODELS, ...DEEPSEEK_OLDER])
    default:
      return firstNonEmpty(keys, forKeyField ? [model, OLDER_GEMINI_MODEL] : [model])
  }
}

/** The key field's placeholder for the selected model. */
export function apiKeyPlaceholder(model: string): string {
  switch (keyGroupOf(model)) {
    case 'siliconflow':
      return '请输入硅基流动 API 密钥（所有硅基模型共用）'
    case 'deepseek':
      return '请输入 DeepSeek API 密钥（Pro / Flash 共用）'
    default:
      if (model === 'gemini-3-flash-preview') return '请输入 Gemini 3 Flash (预览) API 密钥'
      if (model === 'gemini-2.5-flash-lite') return '请输入 Gemini 2.5 Flash-Lite API 密钥'
      return '请输入 API 密钥'
  }
}
