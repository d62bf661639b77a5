// Length limits of text fields, counted in characters (code points) as a player counts them.

export function characterCount(text: string): number {
  return [...text].length;
}

// The text a field takes after an edit: an edit that would make it longer than `limit` is
// refused (the field keeps its text), but a text already over the limit can still be shortened.
export function limitedEdit(current: string, next: string, limit: number): string {
  const length = characterCount(next);
  return length > limit && length > characterCount(current) ? current : next;
}

