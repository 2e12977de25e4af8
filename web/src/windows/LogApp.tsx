import { WindowTitleRoot } from "./WindowTitleRoot";

export default function LogApp() {
  return <WindowTitleRoot title="Log" />;
}
