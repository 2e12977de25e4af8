// The settings window's own work, without React: actions sent one at a time
// in the user's order, and the close that waits until they, the preference
// saves and the language save have settled.
import type { CloseRequest } from "../bridge/window";
import type { SettingsAction } from "./payload";

export interface WindowFlowDeps {
  sendAction(action: SettingsAction): Promise<unknown>;
  pendingPreferenceSaves(): Promise<void>;
  flushLanguage(): Promise<void>;
  /** Asks the shell to close this window (a close request that reaches onCloseRequested). */
  closeWindow(): Promise<void>;
  /** The sync error line is shown while true. */
  setSyncError(shown: boolean): void;
}

export class SettingsWindowFlow {
  private actions: Promise<boolean> = Promise.resolve(true);  // the last action's outcome
  private closing = false;
  private flushFailed = false;
  private flushing: Promise<void> | null = null;

  constructor(private readonly deps: WindowFlowDeps) {}

  /** Queues an action behind the previous one, whatever became of it. */
  send(action: SettingsAction): Promise<boolean> {
    this.deps.setSyncError(false);
    const run = this.actions.then(() =>
      this.deps.sendAction(action).then(
        () => true,
        (error) => {
          console.error("Could not send the settings change:", error);
          this.deps.setSyncError(true);
          return false;
        },
      ),
    );
    this.actions = run;
    return run;
  }

  /** Done, "Support more formats" and refused close requests: close once the pending work settled. */
  flush(): Promise<void> {
    this.flushing ??= this.runFlush().finally(() => {
      this.flushing = null;
    });
    return this.flushing;
  }

  /**
   * The page's handler of its window's close requests. The close that
   * follows a successful flush goes through; so does one the page may not
   * refuse (the main window is gone) and one after a flush that failed, once
   * the pending work settled, so the window can always be closed.
   */
  async onCloseRequested(request: CloseRequest): Promise<void> {
    if (this.closing) return;
    if (!request.preventable || this.flushFailed) {
      await this.settle();
      this.closing = true;
      return;
    }
    request.preventDefault();
    void this.flush();
  }

  private async runFlush(): Promise<void> {
    try {
      if (!(await this.actions)) throw new Error("The last settings change was not delivered");
      await this.deps.pendingPreferenceSaves();
      await this.deps.flushLanguage();
      this.closing = true;
      await this.deps.closeWindow();
    } catch (error) {
      console.error("Could not finish the settings before closing:", error);
      this.closing = false;
      this.flushFailed = true;
      this.deps.setSyncError(true);
    }
  }

  // The same waits as a flush, with their failures already shown.
  private async settle(): Promise<void> {
    await this.actions;
    await this.deps.pendingPreferenceSaves().catch(() => {});
    await this.deps.flushLanguage().catch(() => {});
  }
}
