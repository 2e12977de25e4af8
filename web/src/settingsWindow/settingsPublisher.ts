// The main window's side of the settings relay, without React: publications
// queued one behind the other, and the settings window's actions handed on
// only while they belong to the payload last published.
import { isSettingsAction, type SettingsAction, type SettingsPayload } from "./payload";

export const SETTINGS_ACTION_EVENT = "settings://action";

export interface SettingsChannel {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: { payload: unknown }) => void): Promise<() => void>;
}

export class SettingsPublisher {
  private chain: Promise<unknown> = Promise.resolve();
  private payload: SettingsPayload | null = null;
  private onAction: (action: SettingsAction) => void = () => {};
  private onRefused: (action: SettingsAction) => void = () => {};

  constructor(private readonly channel: SettingsChannel) {}

  /** The latest payload and handlers; replaced on every render. `onRefused` hears the actions made for an older context. */
  update(payload: SettingsPayload, onAction: (action: SettingsAction) => void, onRefused: (action: SettingsAction) => void = () => {}): void {
    this.payload = payload;
    this.onAction = onAction;
    this.onRefused = onRefused;
  }

  /** Queues one publication behind the others; a failed one does not stop later ones. */
  publish(payload: SettingsPayload | null = this.payload): Promise<void> {
    const run = this.chain.catch(() => {}).then(() => this.channel.invoke("publish_settings_snapshot", { data: payload }));
    this.chain = run;
    return run.then(() => undefined);
  }

  /** Publishes the latest payload, waits for it, then opens the settings window. */
  async open(): Promise<void> {
    await this.publish();
    await this.channel.invoke("open_settings_window", {});
  }

  /** Hands on actions for the latest payload's context, and reports the others as refused, until the returned function is called. */
  listenForActions(): () => void {
    let live = true;
    let stop: (() => void) | null = null;
    void this.channel
      .listen(SETTINGS_ACTION_EVENT, ({ payload }) => {
        if (!live || !isSettingsAction(payload)) return;
        if (!this.payload) return;
        if (payload.context !== this.payload.context) this.onRefused(payload);
        else this.onAction(payload);
      })
      .then(
        (unlisten) => {
          if (live) stop = unlisten;
          else unlisten();
        },
        (error) => console.error("Could not follow the settings window:", error),
      );
    return () => {
      live = false;
      stop?.();
    };
  }
}
