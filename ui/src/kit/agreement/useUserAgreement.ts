// Whether this machine has accepted the current terms of use.
import { getCurrentInstance, ref, type Ref } from 'vue'

export const AGREEMENT_STORAGE_KEY = 'user_agreement_accepted'
/** Raising it voids every earlier acceptance. */
export const AGREEMENT_VERSION = '1.0.0'

export interface AgreementRecord {
  accepted: true
  version: string
  /** ISO 8601 UTC; written, never read. */
  timestamp: string
}

export interface UserAgreement {
  showAgreement: Ref<boolean>
  agreementAccepted: Ref<boolean>
  checkAgreementStatus: () => boolean
  acceptAgreement: () => void
  rejectAgreement: () => void
}

type AgreementStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>

/**
 * Checks the stored acceptance when a view creates it, so that view's first
 * render already holds the dialog (shown with the page, with no entrance
 * after it).
 */
export function useUserAgreement(storage: () => AgreementStorage = () => localStorage): UserAgreement {
  const showAgreement = ref(false)
  const agreementAccepted = ref(false)

  function checkAgreementStatus(): boolean {
    try {
      const text = storage().getItem(AGREEMENT_STORAGE_KEY)
      if (text !== null) {
        const record = JSON.parse(text) as Partial<AgreementRecord> | null
        if (record?.version === AGREEMENT_VERSION && record.accepted === true) {
          agreementAccepted.value = true
          showAgreement.value = false
          return true
        }
      }
    } catch (error) {
      console.error('读取协议状态失败:', error)
    }
    agreementAccepted.value = false
    showAgreement.value = true
    return false
  }

  function acceptAgreement(): void {
    const record: AgreementRecord = { accepted: true, version: AGREEMENT_VERSION, timestamp: new Date().toISOString() }
    try {
      storage().setItem(AGREEMENT_STORAGE_KEY, JSON.stringify(record))
    } catch (error) {
      console.error('保存协议状态失败:', error)
      return
    }
    agreementAccepted.value = true
    showAgreement.value = false
  }

  function rejectAgreement(): void {
    agreementAccepted.value = false
    showAgreement.value = false
    try {
      storage().removeItem(AGREEMENT_STORAGE_KEY)
    } catch (error) {
      console.error('清除协议状态失败:', error)
    }
  }

  if (getCurrentInstance()) checkAgreementStatus()

  return { showAgreement, agreementAccepted, checkAgreementStatus, acceptAgreement, rejectAgreement }
}
