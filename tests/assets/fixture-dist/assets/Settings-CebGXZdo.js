export const Settings="upper";
