import { act, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ObservableStore } from "./observableStore";
import { useStoreSelector } from "./useStoreSelector";

describe("ObservableStore", () => {
  it("calls every listener in subscription order after each setState, value or updater", () => {
    const store = new ObservableStore({ count: 0 });
    const calls: string[] = [];
    store.subscribe((state, previous) => calls.push(`a:${previous.count}->${state.count}`));
    store.subscribe((state) => calls.push(`b:${state.count}`));
    store.setState({ count: 1 });
    store.setState((state) => ({ count: state.count + 10 }));
    expect(calls).toEqual(["a:0->1", "b:1", "a:1->11", "b:11"]);
    expect(store.getState()).toEqual({ count: 11 });
  });

  it("removes exactly the subscription whose remover is called, even for the same function twice", () => {
    const store = new ObservableStore(0);
    const seen: number[] = [];
    const listener = (state: number) => seen.push(state);
    const first = store.subscribe(listener);
    store.subscribe(listener);
    first();
    store.setState(1);
    expect(seen).toEqual([1]);
  });

  it("finishes a round of notifications when a listener unsubscribes another", () => {
    const store = new ObservableStore(0);
    const seen: string[] = [];
    let removeB = () => {};
    store.subscribe(() => {
      seen.push("a");
      removeB();
    });
    removeB = store.subscribe(() => seen.push("b"));
    store.setState(1);
    store.setState(2);
    expect(seen).toEqual(["a", "b", "a"]);
  });
});

describe("useStoreSelector", () => {
  it("redraws only when the selected value changes", () => {
    const store = new ObservableStore({ name: "DJ", volume: 80 });
    let renders = 0;
    function Name() {
      renders += 1;
      const name = useStoreSelector(store, (state) => state.name);
      return <span data-testid="name">{name}</span>;
    }
    const view = render(<Name />);
    const before = renders;
    act(() => store.setState((state) => ({ ...state, volume: 10 })));
    expect(renders).toBe(before);
    act(() => store.setState((state) => ({ ...state, name: "ACE" })));
    expect(view.getByTestId("name").textContent).toBe("ACE");
    expect(renders).toBe(before + 1);
  });
});
