// The captcha a Baidu run may meet: the run waits on the page's input
// dialog, which answers with the typed code, or with nothing on cancel.
import { ref } from 'vue'

export interface CaptchaDemand {
  captchaImgUrl: string
}

export function useCaptchaPrompt() {
  /** The picture of the captcha being asked for; null while none is. */
  const imageUrl = ref<string | null>(null)
  let answer: ((code: string | undefined) => void) | null = null

  function settle(code: string | undefined): void {
    const done = answer
    answer = null
    imageUrl.value = null
    done?.(code)
  }

  /** The handler runs call; a demand while one is open cancels the earlier one. */
  function handler(demand: CaptchaDemand): Promise<string | undefined> {
    settle(undefined)
    imageUrl.value = demand.captchaImgUrl
    return new Promise((done) => {
      answer = done
    })
  }

  return {
    imageUrl,
    handler,
    confirm: (code: string) => settle(code.trim() || undefined),
    cancel: () => settle(undefined),
  }
}
