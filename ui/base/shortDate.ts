// The short local date of the frame's dialogs and the statistics: "03/07 09:05:00" (month/day
// hour:minute:second, 24-hour clock, local time). A missing value reads "-"; a value that is not a
// date is shown as it came, so nothing the player should see is hidden.
export function formatShortDate(value: string | null | undefined): string {
  if (value === null || value === undefined || value.trim() === "") return "-";
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return value;
  const two = (n: number) => String(n).padStart(2, "0");
  return (
    `${two(date.getMonth() + 1)}/${two(date.getDate())} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
  );
}
