// Opens the set-up window once while the menus stay disconnected, and once
// more each time they disconnect again after being connected or switched off.
import type { ShellMenuStatus } from "./menuVisibility";

export interface ShellMenuNudge {
  refresh(): Promise<void>;
  stop(): void;
}

export function createShellMenuNudge({
  check,
  notify,
  changed = () => {},
}: {
  check: () => Promise<ShellMenuStatus>;
  notify: (status: ShellMenuStatus) => Promise<unknown> | unknown;
  changed?: (status: ShellMenuStatus) => void;
}): ShellMenuNudge {
  let running = false;
  let stopped = false;
  let lastReason: string | null = null;
  return {
    async refresh() {
      if (running || stopped) return;
      running = true;
      try {
        const status = await check();
        if (stopped) return;
        changed(status);
        if (status.enabled || status.switchedOff) {
          lastReason = null;
          return;
        }
        if (!status.supported) return;
        const reason = status.reason ?? "not_registered";
        if (reason !== lastReason) {
          await notify(status);
          lastReason = reason;
        }
      } finally {
        running = false;
      }
    },
    stop() {
      stopped = true;
    },
  };
}
