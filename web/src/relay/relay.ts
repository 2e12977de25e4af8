// The reading side of a snapshot relay: the native core keeps one owner's
// latest payload with a revision and sends every new revision as an event; a
// reader subscribes first, then reads, and applies a copy only when its
// revision is newer than the last one it applied. So the read's reply and
// the events may come in any order, any number of times.

export interface Revisioned {
  revision: number;
}

/** Admits each revision greater than the last admitted one; none at first. */
export class RevisionGate {
  private last = -1;

  get lastApplied(): number {
    return this.last;
  }

  admit(revision: unknown): boolean {
    if (typeof revision !== "number" || !Number.isFinite(revision) || revision <= this.last) return false;
    this.last = revision;
    return true;
  }
}

export interface FollowOptions<T extends Revisioned> {
  /** Subscribes to the relay's event; resolves with the function that ends it. */
  listen: (handler: (snapshot: T) => void) => Promise<() => void>;
  /** The relay's read command. */
  read: () => Promise<T>;
  /** Called with each snapshot the gate admits, in the order they were admitted. */
  apply: (snapshot: T) => void;
  /** Subscribing or reading failed (not called once stopped). */
  onError: (error: unknown) => void;
  gate?: RevisionGate;
}

/** Follows a relay until the returned function is called. */
export function followSnapshots<T extends Revisioned>({ listen, read, apply, onError, gate = new RevisionGate() }: FollowOptions<T>): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  const take = (snapshot: T) => {
    if (!stopped && snapshot && gate.admit(snapshot.revision)) apply(snapshot);
  };
  void (async () => {
    try {
      const stop = await listen(take);
      if (stopped) {
        stop();
        return;
      }
      unlisten = stop;
      take(await read());
    } catch (error) {
      if (!stopped) onError(error);
    }
  })();
  return () => {
    stopped = true;
    unlisten?.();
    unlisten = null;
  };
}
