import { WindowTitleRoot } from "./WindowTitleRoot";

export default function SetupApp() {
  return <WindowTitleRoot title="Tool setup" />;
}
