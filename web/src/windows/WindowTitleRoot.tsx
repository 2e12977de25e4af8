import { translate } from "../i18n/translate";

/** The root of a window whose interface is not part of this build yet: its title only. */
export function WindowTitleRoot({ title }: { title: string }) {
  return (
    <main className="flex min-h-screen items-center justify-center bg-base-100 text-base-content">
      <h1 className="text-xl font-semibold">{translate(title)}</h1>
    </main>
  );
}
