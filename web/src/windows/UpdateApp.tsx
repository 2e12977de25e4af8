import { WindowTitleRoot } from "./WindowTitleRoot";

export default function UpdateApp() {
  return <WindowTitleRoot title="Update" />;
}
