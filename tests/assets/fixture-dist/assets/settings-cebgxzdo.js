export const s="lower";
