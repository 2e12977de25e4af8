import { textKey } from "../i18n/translate";
import { WindowTitleRoot } from "./WindowTitleRoot";

export default function LogApp() {
  return <WindowTitleRoot title={textKey("Log")} />;
}
