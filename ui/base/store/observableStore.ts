// The state container behind every store of the UI layer. Stores live outside React; screens
// bind them through `useStoreSelector`.

export type StateUpdate<S> = S | ((current: S) => S);
export type StoreListener<S> = (state: S, previous: S) => void;

export class ObservableStore<S> {
  private state: S;
  // An array of wrappers rather than a Set: the same function may subscribe twice and each
  // subscription is removed on its own.
  private listeners: Array<{ listener: StoreListener<S> }> = [];

  constructor(initial: S) {
    this.state = initial;
  }

  getState = (): S => this.state;

  setState = (update: StateUpdate<S>): void => {
    const previous = this.state;
    this.state = typeof update === "function" ? (update as (current: S) => S)(previous) : update;
    // A copy, so that a listener that subscribes or unsubscribes does not disturb this round.
    for (const entry of [...this.listeners]) entry.listener(this.state, previous);
  };

  subscribe = (listener: StoreListener<S>): (() => void) => {
    const entry = { listener };
    this.listeners.push(entry);
    return () => {
      this.listeners = this.listeners.filter((candidate) => candidate !== entry);
    };
  };
}

// The minimal read side a screen needs; every ObservableStore satisfies it.
export interface ReadableStore<S> {
  getState(): S;
  subscribe(listener: StoreListener<S>): () => void;
}
