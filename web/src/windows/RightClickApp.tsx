import { textKey } from "../i18n/translate";
import { WindowTitleRoot } from "./WindowTitleRoot";

export default function RightClickApp() {
  return <WindowTitleRoot title={textKey("Right-click menu")} />;
}
