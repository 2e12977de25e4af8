import { WindowTitleRoot } from "./WindowTitleRoot";

export default function RightClickApp() {
  return <WindowTitleRoot title="Right-click menu" />;
}
