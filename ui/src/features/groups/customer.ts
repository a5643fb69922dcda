// The bot data store's view of one chat customer: the member found by
// drive and uid (else by name), its tier and newest orders, and the points
// adjustment both panels offer.
import { botDataStore } from '../../groups/botDataStore'
import type { BotMember } from '../../groups/botDataStore'
import { showMessage } from '../../kit/notices'
import { signed } from './selection'

export function findCustomer(disk: string, uid: string, name: string): BotMember | null {
  const store = botDataStore()
  const members = Object.values(store.data.members)
  if (uid) {
    const byUid = store.data.members[`${disk}:${uid}`]
    if (byUid) return byUid
  }
  if (!name) return null
  return members.find((member) => member.disk === disk && member.nickname === name) ?? null
}

export function customerOrders(member: BotMember, count = 10) {
  return botDataStore()
    .data.orders.filter((order) => order.memberId === member.id)
    .slice(0, count)
}

export function tierName(member: BotMember): string {
  return botDataStore().tierOf(member).name
}

/** Adds the points (when not 0) and confirms it. */
export function adjustPoints(member: BotMember, n: number): boolean {
  if (!Number.isFinite(n) || n === 0) return false
  botDataStore().addPoints(member, n)
  showMessage.success(`已调整 ${member.nickname} ${signed(n)} 积分`)
  return true
}
