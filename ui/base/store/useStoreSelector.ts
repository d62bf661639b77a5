import { useCallback, useRef, useSyncExternalStore } from "react";
import type { ReadableStore } from "./observableStore";

// Reads one value of a store and redraws only when that value changes (by `equals`). The last
// selected value is kept so that an unchanged selection returns the same reference, which is
// what useSyncExternalStore requires of its snapshot.
export function useStoreSelector<S, T>(
  store: ReadableStore<S>,
  selector: (state: S) => T,
  equals: (a: T, b: T) => boolean = Object.is,
): T {
  const memo = useRef<{ state: S; selector: (state: S) => T; value: T } | null>(null);

  const getSnapshot = (): T => {
    const state = store.getState();
    const last = memo.current;
    if (last && last.state === state && last.selector === selector) return last.value;
    const value = selector(state);
    if (last && equals(last.value, value)) {
      memo.current = { state, selector, value: last.value };
      return last.value;
    }
    memo.current = { state, selector, value };
    return value;
  };

  const subscribe = useCallback((onChange: () => void) => store.subscribe(() => onChange()), [store]);
  return useSyncExternalStore(subscribe, getSnapshot, getSnapshot);
}
