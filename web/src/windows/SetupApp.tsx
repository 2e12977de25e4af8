import { textKey } from "../i18n/translate";
import { WindowTitleRoot } from "./WindowTitleRoot";

export default function SetupApp() {
  return <WindowTitleRoot title={textKey("Tool setup")} />;
}
