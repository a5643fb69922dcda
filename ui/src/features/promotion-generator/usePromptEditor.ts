// The prompt editor over the page's templates: open, save, reset, switch and
// create, asking before unsaved text is dropped.
import { watch } from 'vue'
import { confirmService } from '../../config/confirmService'
import { currentTemplate, FALLBACK_PROMPT } from '../../promotion/promptTemplates'
import type { PromotionSettings } from './usePromotionSettings'

export function usePromptEditor(page: PromotionSettings) {
  const { templates, saves } = page
  const ask = (message: string) => confirmService.confirm({ message })
  const current = () => currentTemplate(templates.list, templates.activeId)
  const promptUnsaved = () => templates.editing !== (current()?.content ?? '')
  function syncPromptEditorFromTemplate() {
    if (templates.editorVisible) return
    templates.editing = current()?.content || FALLBACK_PROMPT
    templates.customPrompt = current()?.content ?? ''
  }
  function applyEditingPromptToCurrentTemplate() {
    const template = current()
    if (!template) return
    template.content = templates.editing.trim()
    template.updatedAt = Date.now()
    templates.customPrompt = template.content
    saves.saveTemplateSettingsNow()
  }
  const prompts = {
    open() {
      templates.editing = current()?.content || FALLBACK_PROMPT
      templates.editorVisible = true
    },
    async close() {
      if (promptUnsaved() && (await ask('关闭前是否保存当前模板？\n确定：保存并关闭\n取消：不保存直接关闭'))) applyEditingPromptToCurrentTemplate()
      templates.editorVisible = false
      syncPromptEditorFromTemplate()
    },
    save() {
      applyEditingPromptToCurrentTemplate()
      templates.editorVisible = false
    },
    async reset() {
      if (await ask('确定重置为默认提示词吗？\n未保存的修改将丢失。')) templates.editing = FALLBACK_PROMPT
    },
    async switchTemplate(id: string) {
      if (id === templates.activeId) return
      if (templates.editorVisible && promptUnsaved() && (await ask('切换前是否保存当前模板？\n确定：保存并切换\n取消：不保存直接切换'))) {
        applyEditingPromptToCurrentTemplate()
      }
      templates.activeId = id
      templates.editing = current()?.content || FALLBACK_PROMPT
      templates.customPrompt = current()?.content ?? ''
    },
    create() {
      const name = window.prompt('请输入模板名称')?.trim()
      if (!name) return
      const now = Date.now()
      const content = templates.editing || current()?.content || FALLBACK_PROMPT
      templates.list.push({ id: `template_${now}`, name, content, createdAt: now, updatedAt: now })
      templates.activeId = `template_${now}`
      saves.saveTemplateSettingsNow()
    },
  }
  watch(() => [templates.list.length, templates.activeId], syncPromptEditorFromTemplate, { immediate: true })

  return { templates, prompts }
}

export type PromptEditor = ReturnType<typeof usePromptEditor>
