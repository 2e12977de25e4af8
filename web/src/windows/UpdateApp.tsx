import { textKey } from "../i18n/translate";
import { WindowTitleRoot } from "./WindowTitleRoot";

export default function UpdateApp() {
  return <WindowTitleRoot title={textKey("Update")} />;
}
