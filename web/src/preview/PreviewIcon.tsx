// The small line icons of the preview views.
import "./preview.css";

export type PreviewIconName =
  | "crop" | "trim" | "compare" | "cut" | "delete" | "undo" | "redo" | "play" | "pause" | "sound" | "muted";

const SPEAKER = "M4 9h4l5-4v14l-5-4H4z";

const PATHS: Readonly<Record<PreviewIconName, string>> = {
  crop: "M6 2v14a2 2 0 0 0 2 2h14M18 22V8a2 2 0 0 0-2-2H2",
  trim: "M8 4H5v16h3M16 4h3v16h-3M12 8v8",
  compare: "M12 3v18M4 5h16v14H4z",
  cut: "M6 3a3 3 0 1 0 0 6a3 3 0 1 0 0-6M6 15a3 3 0 1 0 0 6a3 3 0 1 0 0-6M20 4L8.1 15.9M14.5 14.5L20 20M8.1 8.1L12 12",
  delete: "M3 6h18M8 6V4h8v2M19 6l-1 14H6L5 6M10 11v5M14 11v5",
  undo: "M9 14L4 9l5-5M4 9h11a5 5 0 0 1 0 10h-3",
  redo: "M15 14l5-5-5-5M20 9H9a5 5 0 0 0 0 10h3",
  play: "M7 4l13 8-13 8z",
  pause: "M8 5v14M16 5v14",
  sound: `${SPEAKER}M16 9a4 4 0 0 1 0 6M19 6a8 8 0 0 1 0 12`,
  muted: `${SPEAKER}M16 9l5 6M21 9l-5 6`,
};

export function PreviewIcon({ name }: { name: PreviewIconName }) {
  const filled = name === "play";
  return (
    <svg
      className="portable-icon"
      width={16}
      height={16}
      viewBox="0 0 24 24"
      fill={filled ? "currentColor" : "none"}
      stroke="currentColor"
      strokeWidth={name === "pause" ? 3 : 1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      <path d={PATHS[name]} />
    </svg>
  );
}
