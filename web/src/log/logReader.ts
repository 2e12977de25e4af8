// The log window's copy of the main window's log. A snapshot is the whole
// text ({revision, text}) or an addition to the text of an earlier revision
// ({revision, after, append}); only newer revisions apply. An addition that
// does not follow what is shown waits until the text it extends arrives (the
// read's reply, which may come after the events), then applies in order.

export type LogSnapshot = { revision: number; text: string } | { revision: number; after: number; append: string };

interface Addition {
  revision: number;
  after: number;
  append: string;
}

const MAX_WAITING = 10_000;

/** What changed in the text since the view last asked: all of it, or pieces added at its end. */
export interface LogChanges {
  replaced: boolean;
  added: string[];
}

export class LogReader {
  private shown = "";
  private last = -1;
  private waiting: Addition[] = [];
  private changes: LogChanges = { replaced: true, added: [] };

  /** Hands over the changes since the last call, so a view never compares or copies the whole text. */
  takeChanges(): LogChanges {
    const taken = this.changes;
    this.changes = { replaced: false, added: [] };
    return taken;
  }

  get text(): string {
    return this.shown;
  }

  get revision(): number {
    return this.last;
  }

  /** Whether additions wait for a text they follow: a read should bring it. */
  get behind(): boolean {
    return this.waiting.length > 0;
  }

  /** Applies a reply or an event; answers whether the text changed. */
  apply(snapshot: unknown): boolean {
    if (!snapshot || typeof snapshot !== "object") return false;
    const s = snapshot as Record<string, unknown>;
    if (typeof s.revision !== "number" || s.revision <= this.last) return false;
    if (typeof s.text === "string") {
      this.shown = s.text;
      this.changes = { replaced: true, added: [] };
      this.last = s.revision;
      this.catchUp();
      return true;
    }
    if (typeof s.append !== "string" || typeof s.after !== "number") return false;
    if (s.after !== this.last) {
      if (this.waiting.length >= MAX_WAITING) this.waiting.shift();
      this.waiting.push({ revision: s.revision, after: s.after, append: s.append });
      return false;
    }
    this.add(s.append);
    this.last = s.revision;
    this.catchUp();
    return true;
  }

  private add(piece: string): void {
    this.shown += piece;
    if (!this.changes.replaced) this.changes.added.push(piece);
  }

  private catchUp(): void {
    this.waiting = this.waiting.filter((a) => a.revision > this.last);
    for (let next = this.waiting.find((a) => a.after === this.last); next; next = this.waiting.find((a) => a.after === this.last)) {
      this.add(next.append);
      this.last = next.revision;
      this.waiting = this.waiting.filter((a) => a.revision > this.last);
    }
  }
}
