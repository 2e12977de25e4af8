import { WindowTitleRoot } from "./WindowTitleRoot";

export default function App() {
  return <WindowTitleRoot title="Morvane" />;
}
