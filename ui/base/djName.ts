// The DJ NAME a player goes by in rooms: checked where it is entered (the settings) and again
// before a room is joined with it.
export const DJ_NAME_MAX_CHARACTERS = 6;

export const DJ_NAME_REQUIRED = "DJ NAME は必須です。";
export const DJ_NAME_TOO_LONG = "DJ NAME は6文字以内で入力してください。";
export const DJ_NAME_BAD_CHARACTER = "使用可能文字はa-z A-Z 0-9 .- *&!?#$です";

// The error message for a DJ NAME, or null when it is valid. Length counts code points.
export function displayNameError(name: string): string | null {
  const value = name.trim();
  if (value === "") return DJ_NAME_REQUIRED;
  if ([...value].length > DJ_NAME_MAX_CHARACTERS) return DJ_NAME_TOO_LONG;
  if (!/^[A-Za-z0-9.\-*&!?#$]+$/.test(value)) return DJ_NAME_BAD_CHARACTER;
  return null;
}
