import { Eye, EyeOff } from "lucide-react";
import { JOIN_CODE_LENGTH, normalizeJoinCode } from "../../arena/roomVocabulary";

export const SHOW_CODE_LABEL = "合言葉を表示";
export const HIDE_CODE_LABEL = "合言葉を隠す";

export interface JoinCodeFieldProps {
  id: string;
  value: string;
  // Receives the normalised code.
  onChange: (code: string) => void;
  shown: boolean;
  onToggleShown: () => void;
  placeholder: string;
  invalid: boolean;
  large?: boolean;
  autoFocus?: boolean;
  testId: string;
}

// A join code input, masked unless shown. Each keystroke is normalised (upper case, no blanks)
// before the length cap, so a code pasted as "abcd efgh" still fits as ABCDEFGH; a native
// maxLength would cut such a paste before its blank is removed.
export function JoinCodeField({
  id,
  value,
  onChange,
  shown,
  onToggleShown,
  placeholder,
  invalid,
  large = false,
  autoFocus = false,
  testId,
}: JoinCodeFieldProps) {
  return (
    <div className={`join-code-field${large ? " join-code-field-large" : ""}`}>
      <input
        id={id}
        data-testid={testId}
        type={shown ? "text" : "password"}
        value={value}
        placeholder={placeholder}
        autoComplete="off"
        autoCapitalize="characters"
        spellCheck={false}
        aria-invalid={invalid}
        data-autofocus={autoFocus ? "" : undefined}
        onChange={(event) => onChange([...normalizeJoinCode(event.target.value)].slice(0, JOIN_CODE_LENGTH).join(""))}
      />
      <button
        type="button"
        className="join-code-eye"
        aria-label={shown ? HIDE_CODE_LABEL : SHOW_CODE_LABEL}
        title={shown ? HIDE_CODE_LABEL : SHOW_CODE_LABEL}
        onClick={onToggleShown}
      >
        {shown ? <EyeOff size={16} aria-hidden /> : <Eye size={16} aria-hidden />}
      </button>
    </div>
  );
}
