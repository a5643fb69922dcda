// A promotion workspace for tests: nothing generating or publishing, no
// platform chosen, every other field empty unless `fields` sets it.
import { emptyPlatforms, type PromotionWorkspace } from '../workspace'

export function workspaceState(fields: Partial<PromotionWorkspace> = {}): PromotionWorkspace {
  return {
    shareLink: '',
    enableShareLink: false,
    enableWatermark: true,
    watermarkText: '',
    selectedTheme: 'win10',
    enableAiContent: false,
    selectedModel: '',
    apiKey: '',
    generatedContent: '',
    generatedAiContent: '',
    aiFallbackText: '',
    generationResult: null,
    imageBase64: '',
    isGenerating: false,
    isGeneratingAiContent: false,
    isImageExpanded: false,
    publishPlatforms: emptyPlatforms(),
    enableAutoPublish: false,
    isPublishing: false,
    publishNote: '',
    ...fields,
  }
}
