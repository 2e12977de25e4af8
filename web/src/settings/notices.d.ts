declare module "virtual:morvane-notices" {
  export const appVersion: string;
  export const pageNotices: { name: string; version: string; license: string; text: string }[];
  export const nativeNotices: { name: string; version: string }[];
}
