// The preview's text and picture: the picture stored last shown again, the
// copy actions, a replacement picture and the text's save.
import { computed } from 'vue'
import { command } from '../../bridge/commands'
import { messageOf } from '../../bridge/errors'
import { showMessage } from '../../kit/notices'
import { readDataAddress, replacementProblem, storeReplacement, withReplacement } from '../../promotion/replacePicture'
import { copyTextOf } from '../../promotion/workspace'
import { scopeSignal } from './scopeSignal'
import type { PromotionSettings } from './usePromotionSettings'

export interface PicturePreviewDeps {
  /** A publish or a run is under way: the publish buttons wait. */
  executing(): boolean
  /** The stored result is shown again instead of the board. */
  showPreview(): void
}

export function usePicturePreview(page: PromotionSettings, deps: PicturePreviewDeps) {
  const { state, settings, saves, storedPreview } = page
  const gone = scopeSignal()

  const previewAddress = computed(() => (state.imageBase64 ? `data:image/png;base64,${state.imageBase64}` : ''))
  /** The text box shows the core's canned copy, unedited. */
  const isFallbackText = computed(() => state.aiFallbackText !== '' && state.generatedContent === state.aiFallbackText)
  const executing = computed(() => deps.executing())

  /** Shows the last result again until a new run starts or the board is opened; a reply after the scope's end is dropped. */
  async function restore() {
    const path = storedPreview.imagePath
    if (path || storedPreview.content) deps.showPreview()
    if (!path) return
    state.generationResult = { success: true, imagePath: path, message: 'Loaded saved preview image' }
    try {
      const data = await command('read_image_as_base64', { imagePath: path })
      if (!gone.aborted) state.imageBase64 = data
    } catch (error) {
      if (gone.aborted) return
      console.warn('[Promotion] saved preview image unreadable', error)
      settings.clearInvalidPreviewImage()
      if (state.generationResult) state.generationResult = { ...state.generationResult, imagePath: '' }
    }
  }

  async function copyText(text: string, empty = '没有可复制的内容') {
    if (!text) return showMessage.warning(empty)
    try {
      if (navigator.clipboard?.writeText) await navigator.clipboard.writeText(text)
      else copyWithTextArea(text)
      showMessage.success('已复制')
    } catch {
      showMessage.error('复制失败，请手动复制')
    }
  }

  function copyWithTextArea(text: string) {
    const area = document.createElement('textarea')
    area.value = text
    area.style.position = 'fixed'
    area.style.opacity = '0'
    document.body.appendChild(area)
    area.select()
    document.execCommand('copy')
    area.remove()
  }

  // Decoded here: the page's content policy refuses a fetch of a data address.
  async function pictureBlob(): Promise<Blob> {
    const bytes = Uint8Array.from(atob(state.imageBase64), (char) => char.charCodeAt(0))
    return new Blob([bytes], { type: 'image/png' })
  }

  async function copyPicture() {
    if (!previewAddress.value) return showMessage.warning('图片尚未生成，请稍后再试')
    if (typeof ClipboardItem === 'undefined' || !navigator.clipboard?.write) return showMessage.warning('当前浏览器不支持图片复制')
    try {
      const blob = await pictureBlob()
      await navigator.clipboard.write([new ClipboardItem({ [blob.type || 'image/png']: blob })])
      showMessage.success('图片已复制')
    } catch {
      showMessage.error('复制图片失败')
    }
  }

  async function copyPictureAndText() {
    if (!state.generationResult?.success) return showMessage.warning('暂无可复制图文')
    if (!state.imageBase64) return showMessage.warning('图片尚未生成，请稍后再试')
    const text = copyTextOf(state)
    try {
      if (typeof ClipboardItem !== 'undefined' && navigator.clipboard?.write) {
        window.focus()
        await new Promise((resolve) => setTimeout(resolve, 100))
        try {
          const blob = await pictureBlob()
          await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob, 'text/plain': new Blob([text], { type: 'text/plain' }) })])
        } catch {
          await navigator.clipboard.writeText(text)
        }
      } else {
        copyWithTextArea(text)
      }
      showMessage.success('图文已复制')
    } catch {
      showMessage.error('复制失败，请手动复制')
    }
  }

  async function replacePicture(file: File | null) {
    if (!file) return
    const problem = replacementProblem(file)
    if (problem) return showMessage.error(problem)
    try {
      const address = await readDataAddress(file)
      const path = await storeReplacement(address, file.type)
      const comma = address.indexOf(',')
      state.imageBase64 = comma >= 0 ? address.slice(comma + 1) : address
      if (state.generationResult) state.generationResult = withReplacement(state.generationResult, address, path)
      showMessage.success('图片已更新')
    } catch (error) {
      showMessage.error(`替换图片失败: ${messageOf(error)}`)
    }
  }

  function pictureFailed() {
    showMessage.warning('图片加载失败，请重新生成或替换图片。')
  }

  function flushContent() {
    saves.flushConfigSave()
    showMessage.success('Content saved')
  }

  return {
    state,
    previewAddress,
    isFallbackText,
    anyPlatform: page.anyPlatform,
    executing,
    restore,
    copyText,
    copyPicture,
    copyPictureAndText,
    replacePicture,
    pictureFailed,
    flushContent,
  }
}

export type PicturePreview = ReturnType<typeof usePicturePreview>
