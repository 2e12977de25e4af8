import { WindowRoot } from "../components/WindowRoot";
import { ConverterView } from "../converter/ConverterView";
import { useShellMenuNudge } from "../shellMenu/useShellMenuNudge";

function ShellMenuCare() {
  useShellMenuNudge();
  return null;
}

export default function App() {
  return (
    <WindowRoot>
      <ShellMenuCare />
      <ConverterView />
    </WindowRoot>
  );
}
