// Prompt templates of the promotion text and the filling of their parameters.

export interface PromptTemplate {
  id: string
  name: string
  content: string
  createdAt: number
  updatedAt: number
  isDefault?: boolean
}

export const FALLBACK_PROMPT = [
  '请基于分享链接内容生成一段适合推广发布的中文文案：',
  '1. 突出资源主题',
  '2. 控制在 80 到 120 字',
  '3. 语气自然且有吸引力',
  '4. 可适度使用 1 个 emoji',
  '5. 避免夸大和虚假承诺',
  '资源标题：{资源标题}',
  '资源描述：{资源文件列表}',
  '请只返回最终文案内容，不要附加解释。',
].join('\n')

export const FILE_LIST_LIMIT = 50

export function freshTemplateList(now: number): PromptTemplate[] {
  return [{ id: 'default', name: '默认模板', content: FALLBACK_PROMPT, createdAt: now, updatedAt: now, isDefault: true }]
}

/** The template with the active id, else the first. */
export function currentTemplate(list: readonly PromptTemplate[], activeId: string): PromptTemplate | undefined {
  return list.find((template) => template.id === activeId) ?? list[0]
}

/** The prompt a run sends: the current template's trimmed content, else the fallback. */
export function effectivePrompt(list: readonly PromptTemplate[], activeId: string): string {
  const content = (currentTemplate(list, activeId)?.content ?? '').trim()
  return content === '' ? FALLBACK_PROMPT : content
}

/** The first fifty names, numbered "1.name", one a line. */
export function fileListText(names: readonly string[]): string {
  return names
    .slice(0, FILE_LIST_LIMIT)
    .map((name, index) => `${index + 1}.${name}`)
    .join('\n')
}

export interface PromptParameters {
  title: string
  fileList: readonly string[]
  link?: string
}

/** Replaces every parameter, the Chinese forms first, then the English ones. */
export function fillPrompt(prompt: string, parameters: PromptParameters): string {
  const list = fileListText(parameters.fileList)
  const link = (parameters.link ?? '').trim()
  const pairs: [string, string][] = [
    ['{资源标题}', parameters.title],
    ['{资源文件列表}', list],
    ['{资源链接}', link],
    ['{resourceTitle}', parameters.title],
    ['{fileList}', list],
    ['{resourceLink}', link],
  ]
  // Split and join replace every occurrence and keep a "$" in a value literal.
  return pairs.reduce((text, [name, value]) => text.split(name).join(value), prompt)
}
