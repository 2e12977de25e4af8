import { WindowTitleRoot } from "./WindowTitleRoot";

export default function QuickApp() {
  return <WindowTitleRoot title="Morvane" />;
}
