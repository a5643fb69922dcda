import type { InjectionKey } from 'vue'

/** Lets an option close the menu it sits in. */
export const DROPDOWN_CLOSE: InjectionKey<() => void> = Symbol('dropdown-close')
